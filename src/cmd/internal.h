#pragma once
// What the files of the command package share.
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/name_list.h"
#include "cmd/output.h"

namespace cli {
class Command;
}

namespace cmd {
// init.cpp: working directories and configuration; configFile is the value of --config.
// Returns 0, or the exit status after the line that says what failed.
int initConfig(const std::string& configFile);
int addHandler();   // add.cpp: the definition form and saving; the exit status
int loadHandler();  // load.cpp: chooser menu, host file, main screen; the exit status

// load.cpp: the hosts directory's names. A directory that cannot be opened is a refusal
// without text of status 0, after an "unable to access directory" event; one whose entries
// cannot be read is the fatal report.
Outcome<base::NameList> hostNames();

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

// Each makes a new hidden command with options of its own, for one tree.
HiddenCommand listCommand();    // list.cpp
HiddenCommand showCommand();    // show.cpp
HiddenCommand urlCommand();     // show.cpp
HiddenCommand removeCommand();  // remove.cpp
HiddenCommand importCommand();  // import.cpp
HiddenCommand editCommand();    // edit.cpp
HiddenCommand openCommand();    // open.cpp
HiddenCommand checkCommand();   // open.cpp
}  // namespace cmd
