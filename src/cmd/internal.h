#pragma once
// What the files of the command package share.
#include <string>

namespace cmd {
extern std::string cfgFile;  // the value of --config
void initConfig();           // init.cpp: working directories and configuration
void addHandler();           // add.cpp: the definition form and saving
void loadHandler();          // load.cpp: chooser menu, host file, main screen
}  // namespace cmd
