// The program's own command tree, its handlers and start-up replaced by recorders: which
// command runs with which words, and the exact help, usage and error texts.
#include "cmd/tree.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "support/help_texts.h"

namespace {

namespace help = testsupport::help;

// Runs the real command tree in memory, with the start-up and the handlers replaced by recorders
// that append to one list of calls. A test passes words to run, which executes them from the root
// and returns success, message and both output texts; the list then tells what ran and in which
// order. The recorders stay bound to their Program and its list grows over runs, so a test takes a
// new Program or clears the list. The tests cover command choice, help, error texts and the
// independence of two trees.
struct Program {
  cmd::Tree tree;
  std::vector<std::string> calls;

  Program() {
    // The value of --config is read when the hook runs, not here, so the entry shows that parsing
    // was done by then. With "--config a.toml load" the list becomes "init config=a.toml", "load".
    tree.replaceActions([this] { calls.push_back("init config=" + tree.configFile()); },
                        [this](cli::Command& c, const std::vector<std::string>& args) {
                          std::string call = c.name();
                          for (const auto& a : args) call += " " + a;
                          calls.push_back(call);
                          return 0;
                        });
  }

  struct Run {
    bool ok;
    std::string message, out, err;
  };
  Run run(const std::vector<std::string>& args) {
    cli::StringWriter out, err;
    auto status = cli::execute(tree.root(), args, out, err);
    // The message is empty on success, so a failed EXPECT_TRUE on ok can print it without a check.
    return {status.has_value(), status ? "" : status.error().message, out.text(), err.text()};
  }
};

TEST(CommandTree, SelectsCommandAndRunsHookBeforeHandler) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    std::string out;
  };
  // Empty calls mean that neither the start-up nor a handler ran: so it is for the bare root and
  // the help flags, while the help command does run the start-up. A flag that needs a value takes
  // the next word whatever it is: in "--config load add", load is the value and add is the
  // command. After "--" nothing is a flag, so add gets "-t" and "--help" as plain words.
  const std::vector<Case> cases = {
      {{}, {}, help::root},
      {{"-t"}, {}, help::root},
      {{"--toggle=false"}, {}, help::root},
      {{"--help"}, {}, help::root},
      {{"-h"}, {}, help::root},
      {{"add", "--help"}, {}, help::command("add")},
      {{"-h", "add"}, {}, help::command("add")},
      {{"add", "-h=true"}, {}, help::command("add")},
      {{"add"}, {"init config=", "add"}, ""},
      {{"add", "extra", "words"}, {"init config=", "add extra words"}, ""},
      {{"add", "--help=false"}, {"init config=", "add"}, ""},
      {{"add", "--", "-t", "--help"}, {"init config=", "add -t --help"}, ""},
      {{"--", "load"}, {"init config=", "load"}, ""},
      {{"--config", "a.toml", "load"}, {"init config=a.toml", "load"}, ""},
      {{"load", "--config", "b.toml"}, {"init config=b.toml", "load"}, ""},
      {{"--config=c=d", "load", "x"}, {"init config=c=d", "load x"}, ""},
      {{"--config", "load", "add"}, {"init config=load", "add"}, ""},
      {{"--config", "", "load"}, {"init config=", "load"}, ""},
      {{"help"}, {"init config="}, help::root},
      {{"help", "add"}, {"init config="}, help::command("add")},
      {{"help", "add", "more"}, {"init config="}, help::command("add")},
      {{"--config", "x", "help", "add"}, {"init config=x"}, help::command("add")},
      // A lone "-" is a flag word, never a command name; a subcommand keeps it.
      {{"-"}, {}, help::root},
      {{"-", "add"}, {"init config=", "add -"}, ""},
      {{"help", "-"}, {"init config="}, help::root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new tree for each case, since parsed flag values and recorded calls would otherwise carry
    // over into the next one.
    Program t;
    auto r = t.run(c.args);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(t.calls, c.calls);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandTree, UnknownCommandWithSuggestions) {
  struct Case {
    std::string word;
    std::string message;
  };
  // Suggestions ignore case and may name several commands: "lod" is one edit from load and two
  // from add, so both are listed. "hel" gets none, though help is one letter away. The last case
  // pins the escaping of quotes, backslashes, control bytes and bytes that are not UTF-8.
  const std::vector<Case> cases = {
      {"lod", "unknown command \"lod\" for \"quillon\"\n\nDid you mean this?\n\tadd\n\tload\n"},
      {"loa", "unknown command \"loa\" for \"quillon\"\n\nDid you mean this?\n\tload\n"},
      {"ADD", "unknown command \"ADD\" for \"quillon\"\n\nDid you mean this?\n\tadd\n"},
      {"LoAdEr", "unknown command \"LoAdEr\" for \"quillon\"\n\nDid you mean this?\n\tload\n"},
      {"xyz", "unknown command \"xyz\" for \"quillon\""},
      {"hel", "unknown command \"hel\" for \"quillon\""},
      {"a\"b\\c\x1b\n\xff", "unknown command \"a\\\"b\\\\c\\x1b\\n\\xff\" for \"quillon\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    Program t;
    // A flag before the word and one after it do not change the outcome.
    auto r = t.run({"-t", c.word, "--nosuch"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    // An unknown command is answered with a one-line hint, where a flag error prints the full
    // usage.
    EXPECT_EQ(r.err, "Error: " + c.message + "\nRun 'quillon --help' for usage.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST(CommandTree, FlagErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool onAdd;  // which command's usage follows
  };
  // The command that is selected decides which flags exist, even for those written before its
  // name: "-t add" fails because add has no -t, though the root has. In "-hx" the bad x wins over
  // the h before it, so no help is printed.
  const std::vector<Case> cases = {
      {{"add", "-t"}, "unknown shorthand flag: 't' in -t", true},
      {{"-t", "add"}, "unknown shorthand flag: 't' in -t", true},
      {{"add", "-hx"}, "unknown shorthand flag: 'x' in -hx", true},
      {{"--config"}, "flag needs an argument: --config", false},
      {{"add", "--config"}, "flag needs an argument: --config", true},
      {{"--version"}, "unknown flag: --version", false},
      {{"add", "--toggle=1"}, "unknown flag: --toggle", true},
      {{"---x"}, "bad flag syntax: ---x", false},
      {{"--=x"}, "bad flag syntax: --=x", false},
      {{"-t=maybe"}, "invalid argument \"maybe\" for \"-t, --toggle\" flag: not a truth value", false},
      {{"--toggle="}, "invalid argument \"\" for \"-t, --toggle\" flag: not a truth value", false},
      {{"add", "--help=yes"}, "invalid argument \"yes\" for \"-h, --help\" flag: not a truth value", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Program t;
    auto r = t.run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    const std::string usage = c.onAdd ? help::commandUsage("add") : help::rootUsage;
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + usage + "\n");
    EXPECT_EQ(r.out, "");
    // Flags are checked before the start-up, so a bad one leaves no trace of a run.
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST(CommandTree, HelpWithUnknownTopic) {
  Program t;
  auto r = t.run({"help", "nosuch"});
  // An unknown topic still counts as success; only the error stream tells of it.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + help::rootUsageWithoutHelpFlag);
  EXPECT_EQ(t.calls, std::vector<std::string>{"init config="});

  // Each word is quoted on its own: in backticks, or in double quotes when it holds a backtick
  // itself, as "b`q" does.
  Program u;
  r = u.run({"help", "no such", "b`q"});
  EXPECT_EQ(r.err, "Unknown help topic [`no such` \"b`q\"]\n" + help::rootUsageWithoutHelpFlag);
}

TEST(CommandTree, HelpOfTheHelpCommand) {
  Program t;
  auto r = t.run({"help", "help"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, help::helpCommand);
  // Both ways to ask give the same text, but the --help flag gets there without running the
  // start-up.
  Program u;
  EXPECT_EQ(u.run({"help", "--help"}).out, r.out);
  EXPECT_TRUE(u.calls.empty());
}

}  // namespace

// Two trees in one process are independent: each runs its own handlers, and every
// command, hidden ones too, is a child of its own root only.
TEST(CommandTree, TwoTreesShareNoCommand) {
  // Both trees are alive at once, so a command or handler held in common would show up in the
  // other's list.
  Program first, second;
  const std::vector<std::vector<std::string>> runs = {
      {"add"},           {"load"},           {"list"},         {"show", "db"}, {"url", "db"},
      {"remove", "db"},  {"import", "db"},   {"edit", "db"},   {"open", "db"}, {"check", "db"},
      {"browse", "db"}};
  for (const auto& words : runs) {
    std::string call = words[0];
    for (size_t i = 1; i < words.size(); ++i) call += " " + words[i];
    // Both programs serve every round, so the lists are emptied to hold this round's calls alone.
    first.calls.clear();
    second.calls.clear();
    ASSERT_TRUE(first.run(words).ok) << call;
    EXPECT_EQ(first.calls, (std::vector<std::string>{"init config=", call}));
    EXPECT_TRUE(second.calls.empty()) << call;
    ASSERT_TRUE(second.run(words).ok) << call;
    EXPECT_EQ(second.calls, (std::vector<std::string>{"init config=", call}));
  }
  for (Program* p : {&first, &second}) {
    for (const cli::Command* command : p->tree.root().commands()) {
      EXPECT_EQ(command->parent(), &p->tree.root()) << command->name();
    }
  }
}

// A flag's value belongs to the tree that parsed it: building and running a second tree
// leaves the first one's values as they were parsed.
TEST(CommandTree, TwoTreesShareNoFlagValue) {
  struct Case {
    std::vector<std::string> args;
    std::string flag;
    std::string value;  // as parsed by the first tree
  };
  const std::vector<Case> cases = {
      {{"list", "-l"}, "long", "true"},
      {{"show", "--password", "db"}, "password", "true"},
      {{"url", "--password", "db"}, "password", "true"},
      {{"import", "--dry-run", "--pgpass"}, "pgpass", "true"},
      {{"import", "--pg-service"}, "pg-service", "true"},
      {{"import", "--my-cnf"}, "my-cnf", "true"},
      {{"import", "--dry-run", "u"}, "dry-run", "true"},
      {{"import", "--secret-command", "pass db", "u"}, "secret-command", "pass db"},
  };
  // Finds the flag through the root's children, as parsing does, and gives its value as text. A
  // missing command or flag gives a text that equals no expected value, so a renamed one fails the
  // first comparison.
  auto valueOf = [](const cli::Command& root, const std::string& command, const std::string& flag) {
    for (const cli::Command* c : root.commands()) {
      if (c->name() != command) continue;
      const cli::Flag* f = c->lookup(flag);
      if (f == nullptr) return std::string("no flag");
      // A truth flag has its truth pointer set; for the others the value is read through text.
      if (f->truth != nullptr) return std::string(*f->truth ? "true" : "false");
      return *f->text;
    }
    return std::string("no command");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Program first;
    ASSERT_TRUE(first.run(c.args).ok);
    EXPECT_EQ(valueOf(first.tree.root(), c.args[0], c.flag), c.value);
    Program second;
    // The second tree runs the same command without the flag. The recorder takes words unchecked,
    // so "db" will do even for list.
    ASSERT_TRUE(second.run({c.args[0], "db"}).ok);
    EXPECT_NE(valueOf(second.tree.root(), c.args[0], c.flag), c.value);
    // Read again after the second tree was built and run: storage shared by the two would show the
    // second one's value here.
    EXPECT_EQ(valueOf(first.tree.root(), c.args[0], c.flag), c.value);
  }
}
