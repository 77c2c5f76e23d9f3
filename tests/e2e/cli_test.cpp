// The built binary's command line: help texts to the byte, error messages on both
// streams, exit statuses, and whether start-up prepared the working directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/help_texts.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

namespace help = testsupport::help;

// Runs the built binary through run() in a temporary home and compares its exit status and both
// output streams with expected text, mostly byte for byte. GoogleTest builds a new fixture for
// every test, so no test sees what another left on disk. Runs inside one test share home_, which
// is why a single exists() check after a loop covers all the rows before it.
class CommandLine : public ::testing::Test {
 protected:
  // HOME, the working directory and LANG are fixed, so the output does not depend on who runs the
  // test. EXPECT_TRUE is used because an ASSERT cannot return from a function with a result; after
  // a timeout or a signal the failure is recorded and the caller still gets r.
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
  // lstat does not follow links, so a dangling symlink counts as present. Any lstat error reads as
  // absent.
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
  // The first row has no arguments at all. A lone "-t" or "-" names no command, so both end in the
  // root help with status 0.
  const std::vector<Case> cases = {
      {{}, help::root},
      {{"-t"}, help::root},
      {{"--help"}, help::root},
      {{"-h"}, help::root},
      {{"add", "--help"}, help::command("add")},
      {{"load", "-h"}, help::command("load")},
      {{"help", "-h"}, help::helpCommand},
      {{"-"}, help::root},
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
  // The expected words fit an edit distance of at most two: "lod" is one insertion from load and
  // two substitutions from add. They are not listed nearest first. "ADD" matches add only if case
  // is ignored, and "hel" gets nothing although help is one letter away.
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
  // The usage text belongs to the command that was being parsed. "-t" is accepted by the root but
  // unknown to add, while load does know --config and only misses its value.
  const std::vector<Case> cases = {
      {{"add", "-t"}, "unknown shorthand flag: 't' in -t", help::commandUsage("add")},
      {{"load", "--config"}, "flag needs an argument: --config", help::commandUsage("load")},
      {{"--version"}, "unknown flag: --version", help::rootUsage},
      {{"-t=maybe"}, "invalid argument \"maybe\" for \"-t, --toggle\" flag: not a truth value", help::rootUsage},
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

// The version is a hidden command, so that --version stays out of the help's flags.
TEST_F(CommandLine, VersionCommandPrintsTheProjectsVersion) {
  auto r = run({"version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "quillon " QUILLON_VERSION "\n");
  EXPECT_EQ(r.err, "");
  // Unlike an unknown command or a bad flag, a wrong argument count leaves standard output empty.
  r = run({"version", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("Error: accepts no arguments, received 1\nUsage:\n  quillon version")) << r.err;
  EXPECT_EQ(run({"help"}).out, help::root);
}

// The contrast is with HelpWithoutStartUp: the same root text comes out, but the help subcommand
// goes through start-up and "--help" does not.
TEST_F(CommandLine, HelpSubcommandPreparesTheWorkingDirectoriesFirst) {
  auto r = run({"help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, help::root);
  EXPECT_EQ(r.err, "");
  for (const char* dir : {".quillon/logs", ".quillon/hosts", ".quillon/config"}) EXPECT_TRUE(exists(dir)) << dir;
  EXPECT_TRUE(exists(".quillon/config/config.toml"));

  r = run({"help", "add"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, help::command("add"));
  EXPECT_EQ(r.err, "");

  // An unknown topic is still status 0; only standard error tells it apart from a success.
  r = run({"help", "nosuch"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + help::rootUsageWithoutHelpFlag);
}

TEST_F(CommandLine, ConfigFlagBeforeOrAfterTheSubcommandReachesStartUp) {
  const std::string file = home_.path() + "/settings.toml";
  {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // first run.
    std::ofstream(file) << "loglevel = \"info\"\n";
  }
  struct Case {
    std::vector<std::string> args;
    std::string help;
  };
  // In the second row the flag and its value stand between help and its topic, so the path must
  // not be taken for the topic.
  const std::vector<Case> cases = {
      {{"--config", file, "help"}, help::root},
      {{"help", "--config", file, "add"}, help::command("add")},
      {{"help", "load", "--config=" + file}, help::command("load")},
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
    // Only the start is compared, because the reason after the path is not fixed here.
    EXPECT_TRUE(r.out.starts_with("unable to read config file " + missing + ": ")) << r;
  }
}

}  // namespace
