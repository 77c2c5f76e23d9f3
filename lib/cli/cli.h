#pragma once
// A command tree: nested subcommands with persistent and local flags, a help flag and a
// help subcommand added by the tree itself, on-initialise hooks, and generated help,
// usage and error texts. Output goes through Writers, so tests can read it back.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace cli {

// Where the tree writes. write never throws; a failing writer remembers why.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view text) = 0;
};

// Writes straight to a file descriptor (no buffering); remembers the first failure's errno
// and writes nothing more after it.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  void write(std::string_view text) override;
  bool failed() const { return errnum_ != 0; }
  int errnum() const { return errnum_; }

 private:
  int fd_;
  int errnum_ = 0;
};

class StringWriter final : public Writer {
 public:
  void write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

enum class FlagKind { Text, Truth };

struct Flag {
  std::string name;     // long name, without "--"
  char shorthand = 0;   // 0: none
  FlagKind kind = FlagKind::Text;
  std::string usage;
  std::string defaultText;     // shown in help when it is not the zero value
  std::string* text = nullptr; // bound value (Text)
  bool* truth = nullptr;       // bound value (Truth)
  bool changed = false;        // set on the command line during this run
};

class Command;
// Runs the selected command with its words; returns the process's exit status.
using Handler = std::function<int(Command& command, const std::vector<std::string>& args)>;

class Command {
 public:
  Command(std::string use, std::string shortText, std::string longText, Handler run = {});
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Registers child under this command (stored order is kept for suggestions).
  void addCommand(Command& child);

  // Declare a flag bound to target. Persistent flags are also accepted by every
  // descendant; local ones by this command alone.
  Flag& textFlag(std::string name, char shorthand, std::string* target, std::string defaultText,
                 std::string usage, bool persistent = false);
  Flag& truthFlag(std::string name, char shorthand, bool* target, bool defaultValue,
                  std::string usage, bool persistent = false);

  // Hooks run, in order, before the handler of the selected command (set on the root). A
  // hook that returns a status other than 0 ends the run with it: neither the later hooks
  // nor the handler run.
  void onInitialize(std::function<int()> hook);

  std::string name() const;         // the first word of the usage pattern
  std::string commandPath() const;  // the names from the root down, space-separated
  const std::string& use() const { return use_; }
  const std::string& shortText() const { return short_; }
  const std::string& longText() const { return long_; }
  Command* parent() const { return parent_; }
  Command& root();
  const std::vector<Command*>& commands() const { return commands_; }
  bool runnable() const { return static_cast<bool>(run_); }
  void setHandler(Handler run) { run_ = std::move(run); }
  const Handler& handler() const { return run_; }
  // How many of the handler's words came before "--" on the command line; -1 without it.
  int argsLenAtDash() const { return argsLenAtDash_; }
  bool hidden = false;
  // Listed in help and suggested: not hidden, not the help subcommand, and either
  // runnable or the parent of an available command.
  bool isAvailable() const;
  bool hasAvailableSubcommands() const;

  // This command's own flags (local and persistent), and those it inherits.
  std::vector<Flag*> localFlags() const;
  std::vector<Flag*> inheritedFlags() const;
  Flag* lookup(std::string_view name) const;   // own first, then ancestors' persistent
  Flag* lookupShort(char letter) const;

  // Adds "-h, --help" ("help for " and the name) unless a help flag exists already.
  void addHelpFlag();

 private:
  friend base::Result<int> execute(Command&, const std::vector<std::string>&, Writer&, Writer&);
  Flag& addFlag(Flag flag, bool persistent);

  std::string use_, short_, long_;
  Handler run_;
  Command* parent_ = nullptr;
  std::vector<Command*> commands_;
  std::vector<std::unique_ptr<Flag>> flags_;  // stable addresses for bound values
  std::vector<bool> persistent_;              // parallel to flags_
  std::vector<std::function<int()>> hooks_;
  std::unique_ptr<Command> helpCommand_;
  bool helpValue_ = false;
  bool isHelpCommand_ = false;
  int argsLenAtDash_ = -1;
};

// Runs the tree once over args (the process's arguments without the program name):
// adds the help subcommand, selects a command, parses its flags, then shows help or runs
// the hooks and the handler. Help goes to out; parser errors and the usage that follows
// them go to err. The value is the exit status of the handler, or of the hook that ended
// the run, and 0 after help; the error's message is the one the caller prints on its own.
base::Result<int> execute(Command& root, const std::vector<std::string>& args, Writer& out, Writer& err);

// The help text (long text, an empty line, the usage text) and the usage text alone.
std::string helpText(const Command& command);
std::string usageText(const Command& command);

// Subcommands of parent worth suggesting for a mistyped name, in stored order: within
// edit distance 2 or starting with typed, both compared in lower case; never "help".
std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed);

// Levenshtein distance over bytes with unit costs.
std::size_t editDistance(std::string_view a, std::string_view b);

// text between double quotes, with '"', '\\' and non-printable characters escaped by a
// backslash (\n, \x1b, \u00a0, and \x.. for bytes that are not UTF-8).
std::string quote(std::string_view text);

// Accepts 1 0 t f T F true false TRUE FALSE True False.
std::optional<bool> parseTruth(std::string_view text);

}  // namespace cli
