#pragma once
// What the hidden commands share: their registration, output and the checks of NAME.
#include <sys/stat.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "connect/definition.h"

namespace cli {
class Command;
}

namespace cmd {

struct HiddenCommand;

// Each makes a new hidden command with options of its own, for one tree.
HiddenCommand listCommand();    // list.cpp
HiddenCommand showCommand();    // show.cpp
HiddenCommand urlCommand();     // show.cpp
HiddenCommand removeCommand();  // remove.cpp
HiddenCommand importCommand();  // import.cpp
HiddenCommand editCommand();    // edit.cpp
HiddenCommand openCommand();    // open.cpp
HiddenCommand checkCommand();   // open.cpp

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

// "Error: MESSAGE" and the command's usage on standard error, status 1.
std::unexpected<Refusal> usageError(const cli::Command& command, const std::string& message);

// Exactly one NAME among args, following add's host name rule; refuses otherwise.
Outcome<std::string> nameArgument(const cli::Command& command, const std::vector<std::string>& args);

// The saved definition `name`; a missing, unreadable or invalid one is a line on standard
// error and status 1, and so is one others may change (checkDefinitionAccess).
Outcome<conn::Definition> savedDefinition(const std::string& name);

// What the permission bits mode of the definition file `name` let group and others do, as
// the line to tell of it: nothing (""), read it (a warning), or change it (a refusal).
struct DefinitionAccess {
  bool refused = false;
  std::string line;  // with its newline; empty when only the owner may read and write
};
DefinitionAccess definitionAccess(const std::string& name, unsigned mode);

// definitionAccess's line written on standard error; a refusal with status 1 (and the line
// already written) when others may change the file.
Outcome<void> checkDefinitionAccess(const std::string& name, unsigned mode);

// The path of the saved definition `name`, which must be a regular file itself (a link is
// not followed: the caller replaces or removes the entry). A missing entry is "no
// definition named NAME", any other is "VERB NAME: why"; either on standard error, status 1.
Outcome<std::string> regularDefinition(const char* verb, const std::string& name);

// The setting key (read through the config store; it has no default there, so it is never
// written into config.toml) as a number of seconds, fallback when it is not set. Any other
// value than a whole number from 1 to 999999999 is one line on standard error ("command:
// key must be ..."), status 1.
Outcome<std::chrono::seconds> secondsSetting(const char* command, const char* key,
                                             std::chrono::seconds fallback);

// A saved definition held for a change: its path, the file opened and locked, and that
// file's identity (st_dev, st_ino) when it was locked.
struct LockedDefinition {
  std::string path;
  base::Fd fd;
  struct stat st {};
};

// regularDefinition, then the file locked so that no other edit or remove works on it
// while the value holds it open (and the process lives). The lock is flock(2) on the file
// itself: it goes with the process however that ends, and a file that is renamed over
// keeps it with the old file. A file another process holds is "NAME is being edited" on
// standard error, status 1. Where the file system has no locks the file is returned
// unlocked.
Outcome<LockedDefinition> lockDefinition(const char* verb, const std::string& name);

// The password for a client of def: its secret, or the first line its secret command
// prints. A command that fails, or prints a password that def's client could not be
// handed (conn::clientFileProblem), is one line on standard error (prefixed "command: ")
// and status 1.
Outcome<std::string> clientPassword(const char* command, const conn::Definition& def);

// name as the menu shows it (control bytes escaped).
std::string shown(std::string_view name);

}  // namespace cmd
