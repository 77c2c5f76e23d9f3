// The built binary's command line: help texts to the byte, error messages on both
// streams, exit statuses, and whether start-up prepared the working directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

const std::string rootLong =
    "quillon keeps the connection details of your databases in one place:\n"
    "each definition is a small file in a folder under your home directory.\n"
    "\n"
    "Add a definition through a full-screen form, or pick a saved one\n"
    "from a short menu and open it on the main screen. Settings come from\n"
    "built-in defaults, environment variables and an optional config file.\n";

const std::string commandLong =
    "This command works on the database definitions that quillon keeps\n"
    "in the hosts folder under your home directory.\n"
    "\n"
    "It prepares the working folders and the settings first, then does its\n"
    "work on the whole terminal and reports the outcome in one plain line.\n"
    "Any words after the command's name are ignored.\n";

const std::string commandRows =
    "Available Commands:\n"
    "  add         A brief description of your command\n"
    "  help        Help about any command\n"
    "  load        A brief description of your command\n";

const std::string rootUsage =
    "Usage:\n"
    "  quillon [command]\n"
    "\n" +
    commandRows +
    "\n"
    "Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n"
    "  -h, --help            help for quillon\n"
    "  -t, --toggle          Help message for toggle\n"
    "\n"
    "Use \"quillon [command] --help\" for more information about a command.\n";

const std::string rootHelp = rootLong + "\n" + rootUsage;

std::string subcommandUsage(const std::string& name) {
  return "Usage:\n"
         "  quillon " + name + " [flags]\n"
         "\n"
         "Flags:\n"
         "  -h, --help   help for " + name + "\n"
         "\n"
         "Global Flags:\n"
         "      --config string   config file (default is $HOME/.quillon.toml)\n";
}

const std::string addHelp = commandLong + "\n" + subcommandUsage("add");
const std::string loadHelp = commandLong + "\n" + subcommandUsage("load");

const std::string helpHelp =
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

// The root has not run when the help subcommand prints its usage, so no -h row.
const std::string rootUsageForUnknownTopic =
    "Usage:\n"
    "  quillon [command]\n"
    "\n" +
    commandRows +
    "\n"
    "Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n"
    "  -t, --toggle          Help message for toggle\n"
    "\n"
    "Use \"quillon [command] --help\" for more information about a command.\n";

class CommandLine : public ::testing::Test {
 protected:
  testsupport::ProcessResult run(std::vector<std::string> args, std::string stdoutFile = "") {
    testsupport::ProcessOptions o = testsupport::quillonOptions(home_.path(), std::move(args));
    o.env["LANG"] = "C";
    o.workdir = home_.path();
    o.stdoutFile = std::move(stdoutFile);
    o.timeout = std::chrono::seconds(10);
    auto r = testsupport::runProcess(o);
    EXPECT_TRUE(r.exited()) << r;
    return r;
  }
  bool exists(const std::string& relative) const {
    struct stat st{};
    return ::lstat((home_.path() + "/" + relative).c_str(), &st) == 0;
  }

  testsupport::TempHome home_;
};

TEST_F(CommandLine, HelpWithoutStartUp) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, rootHelp},
      {{"-t"}, rootHelp},
      {{"--help"}, rootHelp},
      {{"-h"}, rootHelp},
      {{"add", "--help"}, addHelp},
      {{"load", "-h"}, loadHelp},
      {{"help", "-h"}, helpHelp},
      {{"-"}, rootHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Help alone never prepares the working directories.
  EXPECT_FALSE(exists(".quillon"));
}

TEST_F(CommandLine, UnknownCommand) {
  struct Case {
    std::string word;
    std::string suggestions;
  };
  const std::vector<Case> cases = {
      {"lod", "\n\nDid you mean this?\n\tadd\n\tload\n"},
      {"loa", "\n\nDid you mean this?\n\tload\n"},
      {"ADD", "\n\nDid you mean this?\n\tadd\n"},
      {"xyz", ""},
      {"hel", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string message = "unknown command \"" + c.word + "\" for \"quillon\"" + c.suggestions;
    auto r = run({c.word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, message + "\n");
    EXPECT_EQ(r.err, "Error: " + message + "\nRun 'quillon --help' for usage.\n");
  }
  EXPECT_FALSE(exists(".quillon"));
}

TEST_F(CommandLine, FlagErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string usage;
  };
  const std::vector<Case> cases = {
      {{"add", "-t"}, "unknown shorthand flag: 't' in -t", subcommandUsage("add")},
      {{"load", "--config"}, "flag needs an argument: --config", subcommandUsage("load")},
      {{"--version"}, "unknown flag: --version", rootUsage},
      {{"-t=maybe"}, "invalid argument \"maybe\" for \"-t, --toggle\" flag: not a truth value", rootUsage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.message + "\n");
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + c.usage + "\n");
  }
  EXPECT_FALSE(exists(".quillon"));
}

TEST_F(CommandLine, HelpSubcommandPreparesTheWorkingDirectoriesFirst) {
  auto r = run({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, rootHelp);
  EXPECT_EQ(r.err, "");
  for (const char* dir : {".quillon/logs", ".quillon/hosts", ".quillon/config"}) EXPECT_TRUE(exists(dir)) << dir;
  EXPECT_TRUE(exists(".quillon/config/config.toml"));

  r = run({"help", "add"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, addHelp);
  EXPECT_EQ(r.err, "");

  r = run({"help", "nosuch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + rootUsageForUnknownTopic);
}

TEST_F(CommandLine, ConfigFlagBeforeOrAfterTheSubcommandReachesStartUp) {
  const std::string file = home_.path() + "/settings.toml";
  {
    std::ofstream(file) << "loglevel = \"info\"\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string help;
  };
  const std::vector<Case> cases = {
      {{"--config", file, "help"}, rootHelp},
      {{"help", "--config", file, "add"}, addHelp},
      {{"help", "load", "--config=" + file}, loadHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Using config file: " + file + "\n" + c.help);
    EXPECT_EQ(r.err, "");
  }

  const std::string missing = home_.path() + "/missing.toml";
  for (const auto& args : {std::vector<std::string>{"--config", missing, "help"},
                           std::vector<std::string>{"help", "--config", missing}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with("unable to read config file " + missing + ": ")) << r;
  }
}

TEST_F(CommandLine, OutputThatCannotBeWrittenFails) {
  auto r = run({"--help"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "quillon: write error: no space left on device\n");

  r = run({"xyz"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"xyz\" for \"quillon\"\nRun 'quillon --help' for usage.\n"
            "quillon: write error: no space left on device\n");
}

}  // namespace
