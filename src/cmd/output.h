#pragma once
// How a command writes on the standard streams, and how it ends early: a refusal, the
// text it leaves and the exit status, which the handler writes and returns.
#include <expected>
#include <string>
#include <string_view>

namespace cli {
class Command;
}

namespace cmd {

enum class Stream { Out, Err };

// What ends a command early: the text it leaves on a standard stream and its exit status.
struct Refusal {
  std::string text;  // written as it is, newline included; may be empty
  Stream stream = Stream::Err;
  int status = 1;
};

// A value, or the refusal that ends the command instead of it.
template <class T>
using Outcome = std::expected<T, Refusal>;

// The refusal of text on standard error with status (1 unless said).
std::unexpected<Refusal> refusal(std::string text, int status = 1);

// Writes refusal's text to its stream and returns its status (1 when the text cannot be
// written).
int refuse(const Refusal& refusal);
inline int refuse(const std::unexpected<Refusal>& refused) { return refuse(refused.error()); }
// 0 when done, else refuse(its refusal).
int statusOf(const Outcome<void>& done);

// Writes text to standard output or error at once (after what stdio holds). A failure is
// the one-line write error on standard error, told at once, and a refusal without text of
// status 1: output the user never saw is no success.
Outcome<void> writeOut(std::string_view text);
Outcome<void> writeErr(std::string_view text);
// text into standard output's buffer, written when the buffer fills or by the next
// writeOut or flushOut, for many lines in few writes; a failure is told as writeOut's.
Outcome<void> writeOutLater(std::string_view text);
Outcome<void> flushOut();

// "Error: MESSAGE" and the command's usage on standard error, status 1.
std::unexpected<Refusal> usageError(const cli::Command& command, const std::string& message);

// name as the menu shows it (control bytes escaped).
std::string shown(std::string_view name);

}  // namespace cmd
