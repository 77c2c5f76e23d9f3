#pragma once
// What the files of the command package share.
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/name_list.h"
#include "cmd/output.h"
#include "cmd/tree.h"

namespace cli {
class Command;
}

namespace cmd {
// init.cpp: working directories and configuration, and settings filled from them;
// configFile is the value of --config. Returns 0, or the exit status after the line that
// says what failed.
int initConfig(const std::string& configFile, Settings& settings);
int addHandler(const Settings& settings);   // add.cpp: the definition form and saving; the exit status
int loadHandler(const Settings& settings);  // load.cpp: chooser menu, host file, main screen; the exit status

// load.cpp: the names in hostsDirectory. A directory that cannot be opened is a refusal
// without text of status 0, after an "unable to access directory" event; one whose entries
// cannot be read is the fatal report.
Outcome<base::NameList> hostNames(const std::string& hostsDirectory);

// checks.cpp: the checks of names, at most eight at once, each a `quillon check` of its
// own, their output told in the order of names; 0, or 1 when any failed.
int checkSideBySide(const std::vector<std::string>& names, const Settings& settings);

// init.cpp: no core file and no ptrace by other processes of the user from here on, for
// a command that holds a password in memory.
void keepMemoryPrivate();

// root.cpp: whether an error is the process's running out of memory, descriptors or
// processes, which deserves a line even where a failure is otherwise silent.
bool ranOutOfResources(const base::Error& error);

// A hidden command and the options its flags are bound to. Its handler holds the options
// as well; the tree keeps them here too, so that the flags stay bound when a test replaces
// the handler.
struct HiddenCommand {
  std::unique_ptr<cli::Command> command;
  std::shared_ptr<void> options;  // null for a command without flags
};

// Each makes a new hidden command with options of its own, for the tree whose start-up
// fills settings.
HiddenCommand listCommand(const Settings& settings);    // list.cpp
HiddenCommand showCommand(const Settings& settings);    // show.cpp
HiddenCommand urlCommand(const Settings& settings);     // show.cpp
HiddenCommand removeCommand(const Settings& settings);  // remove.cpp
HiddenCommand renameCommand(const Settings& settings);  // rename.cpp
HiddenCommand keyringCommand(const Settings& settings); // keyring.cpp
HiddenCommand importCommand(const Settings& settings);  // import.cpp
HiddenCommand editCommand(const Settings& settings);    // edit.cpp
HiddenCommand openCommand(const Settings& settings);    // open.cpp
HiddenCommand checkCommand(const Settings& settings);   // open.cpp
HiddenCommand browseCommand(const Settings& settings);  // browse.cpp
HiddenCommand queryCommand(const Settings& settings);   // query.cpp
HiddenCommand versionCommand(const Settings& settings); // version.cpp
}  // namespace cmd
