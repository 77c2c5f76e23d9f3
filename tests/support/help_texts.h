#pragma once
// The help and usage texts of quillon's visible commands to the byte, for every test that
// checks them: the command tree's own test and the end-to-end and bad-input tests of the
// binary. They are written out here and never taken from the program, so that a changed
// text fails.
#include <string>

namespace testsupport::help {

inline const std::string rootLong =
    "quillon keeps the connection details of your databases in one place:\n"
    "each definition is a small file in a folder under your home directory.\n"
    "\n"
    "Add a definition through a full-screen form, or pick a saved one\n"
    "from a short menu and open it on the main screen. Settings come from\n"
    "built-in defaults, environment variables and an optional config file.\n";

// The long text of add and load alike.
inline const std::string commandLong =
    "This command works on the database definitions that quillon keeps\n"
    "in the hosts folder under your home directory.\n"
    "\n"
    "It prepares the working folders and the settings first, then does its\n"
    "work on the whole terminal and reports the outcome in one plain line.\n"
    "Any words after the command's name are ignored.\n";

// The root's usage; flagRows are its flags, which have a help row only once the root has
// run (not when the help command shows the root for an unknown topic).
inline std::string rootUsageWith(const std::string& flagRows) {
  return "Usage:\n"
         "  quillon [command]\n"
         "\n"
         "Available Commands:\n"
         "  add         A brief description of your command\n"
         "  help        Help about any command\n"
         "  load        A brief description of your command\n"
         "\n"
         "Flags:\n"
         "      --config string   config file (default is $HOME/.quillon.toml)\n" +
         flagRows +
         "  -t, --toggle          Help message for toggle\n"
         "\n"
         "Use \"quillon [command] --help\" for more information about a command.\n";
}

// After a flag error of the root, and in its help.
inline const std::string rootUsage = rootUsageWith("  -h, --help            help for quillon\n");
// After "Unknown help topic [...]".
inline const std::string rootUsageWithoutHelpFlag = rootUsageWith("");

// `quillon`, `quillon --help` and `quillon help`.
inline const std::string root = rootLong + "\n" + rootUsage;

// The usage of add or load, alone after a flag error of the command.
inline std::string commandUsage(const std::string& name) {
  return "Usage:\n"
         "  quillon " + name + " [flags]\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for " + name + "\n"
         "\n"
         "Global Flags:\n"
         "      --config string   config file (default is $HOME/.quillon.toml)\n";
}

// `quillon help add`, `quillon add --help`; the same for load.
inline std::string command(const std::string& name) { return commandLong + "\n" + commandUsage(name); }

// `quillon help help`.
inline const std::string helpCommand =
    "Help provides help for any command in the application.\n"
    "Simply type quillon help [path to command] for full details.\n"
    "\n"
    "Usage:\n"
    "  quillon help [command] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for help\n"
    "\n"
    "Global Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n";

}  // namespace testsupport::help
