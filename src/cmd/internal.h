#pragma once
// What the files of the command package share.
#include <string>

namespace cli {
class Command;
}

namespace cmd {
// init.cpp: working directories and configuration; configFile is the value of --config.
void initConfig(const std::string& configFile);
void addHandler();   // add.cpp: the definition form and saving
void loadHandler();  // load.cpp: chooser menu, host file, main screen

// more.cpp: registers the hidden commands (absent from the listing and the suggestions).
void addMoreCommands(cli::Command& root);
}  // namespace cmd
