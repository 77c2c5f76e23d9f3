#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A tree shaped like the program's: a root without handler, two subcommands, a
// persistent text flag and a root-only truth flag. Handlers and the hook record calls.
struct Tree {
  std::string config;
  bool toggle = false;
  std::vector<std::string> calls;

  cli::Command root{"quillon", "A brief description of your application", "Root text.\n\nMore root text.\n"};
  cli::Command add{"add", "A brief description of your command", "Sub text.",
                   [this](cli::Command& c, const std::vector<std::string>& args) { record(c, args); }};
  cli::Command load{"load", "A brief description of your command", "Sub text.",
                    [this](cli::Command& c, const std::vector<std::string>& args) { record(c, args); }};

  Tree() {
    root.addCommand(add);
    root.addCommand(load);
    root.onInitialize([this] { calls.push_back("init config=" + config); });
    root.textFlag("config", 0, &config, "", "config file (default is $HOME/.quillon.toml)", true);
    root.truthFlag("toggle", 't', &toggle, false, "Help message for toggle");
  }

  void record(cli::Command& c, const std::vector<std::string>& args) {
    std::string call = c.name();
    for (const auto& a : args) call += " " + a;
    calls.push_back(call);
  }

  struct Run {
    bool ok;
    std::string message, out, err;
  };
  Run run(const std::vector<std::string>& args) {
    cli::StringWriter out, err;
    auto status = cli::execute(root, args, out, err);
    return {status.has_value(), status ? "" : status.error().message, out.text(), err.text()};
  }
};

const std::string rootHelp =
    "Root text.\n"
    "\n"
    "More root text.\n"
    "\n"
    "Usage:\n"
    "  quillon [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         A brief description of your command\n"
    "  help        Help about any command\n"
    "  load        A brief description of your command\n"
    "\n"
    "Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n"
    "  -h, --help            help for quillon\n"
    "  -t, --toggle          Help message for toggle\n"
    "\n"
    "Use \"quillon [command] --help\" for more information about a command.\n";

const std::string addUsage =
    "Usage:\n"
    "  quillon add [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for add\n"
    "\n"
    "Global Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n";

const std::string addHelp = "Sub text.\n\n" + addUsage;

// The root's usage as the help subcommand shows it for an unknown topic: the root has
// not run, so it has no help flag of its own.
const std::string rootUsageWithoutHelpFlag =
    "Usage:\n"
    "  quillon [command]\n"
    "\n"
    "Available Commands:\n"
    "  add         A brief description of your command\n"
    "  help        Help about any command\n"
    "  load        A brief description of your command\n"
    "\n"
    "Flags:\n"
    "      --config string   config file (default is $HOME/.quillon.toml)\n"
    "  -t, --toggle          Help message for toggle\n"
    "\n"
    "Use \"quillon [command] --help\" for more information about a command.\n";

TEST(ParserRun, SelectsCommandAndRunsHookBeforeHandler) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
    std::string out;
  };
  const std::vector<Case> cases = {
      {{}, {}, rootHelp},
      {{"-t"}, {}, rootHelp},
      {{"--toggle=false"}, {}, rootHelp},
      {{"--help"}, {}, rootHelp},
      {{"-h"}, {}, rootHelp},
      {{"add", "--help"}, {}, addHelp},
      {{"-h", "add"}, {}, addHelp},
      {{"add", "-h=true"}, {}, addHelp},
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
      {{"help"}, {"init config="}, rootHelp},
      {{"help", "add"}, {"init config="}, addHelp},
      {{"help", "add", "more"}, {"init config="}, addHelp},
      {{"--config", "x", "help", "add"}, {"init config=x"}, addHelp},
      // A lone "-" is a flag word, never a command name; a subcommand keeps it.
      {{"-"}, {}, rootHelp},
      {{"-", "add"}, {"init config=", "add -"}, ""},
      {{"help", "-"}, {"init config="}, rootHelp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Tree t;
    auto r = t.run(c.args);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(t.calls, c.calls);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(ParserRun, UnknownCommandWithSuggestions) {
  struct Case {
    std::string word;
    std::string message;
  };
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
    Tree t;
    // A flag before the word and one after it do not change the outcome.
    auto r = t.run({"-t", c.word, "--nosuch"});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.err, "Error: " + c.message + "\nRun 'quillon --help' for usage.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST(ParserRun, FlagErrorsPrintMessageAndUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool onAdd;  // which command's usage follows
  };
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
    Tree t;
    auto r = t.run(c.args);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    std::string usage = c.onAdd ? addUsage : cli::usageText(t.root);
    EXPECT_EQ(r.err, "Error: " + c.message + "\n" + usage + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(t.calls.empty());
  }
}

TEST(ParserRun, HelpWithUnknownTopic) {
  Tree t;
  auto r = t.run({"help", "nosuch"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Unknown help topic [`nosuch`]\n" + rootUsageWithoutHelpFlag);
  EXPECT_EQ(t.calls, std::vector<std::string>{"init config="});

  Tree u;
  r = u.run({"help", "no such", "b`q"});
  EXPECT_EQ(r.err, "Unknown help topic [`no such` \"b`q\"]\n" + rootUsageWithoutHelpFlag);
}

TEST(ParserRun, HelpOfTheHelpCommand) {
  Tree t;
  auto r = t.run({"help", "help"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.out,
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
            "      --config string   config file (default is $HOME/.quillon.toml)\n");
  Tree u;
  EXPECT_EQ(u.run({"help", "--help"}).out, r.out);
  EXPECT_TRUE(u.calls.empty());
}

TEST(ParserRun, GroupedShortFlagsAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: success
    bool a, b;
    std::string name;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{"-ab", "w"}, "", true, true, "", {"w"}},
      {{"-abn", "v", "w"}, "", true, true, "v", {"w"}},
      {{"-anv"}, "", true, false, "v", {}},
      {{"-an=v"}, "", true, false, "v", {}},
      {{"-b=false", "-a=T"}, "", true, false, "", {}},
      {{"-n", "-a"}, "", false, false, "-a", {}},
      {{"--name", "--a"}, "", false, false, "--a", {}},
      {{"-", ""}, "", false, false, "", {"-", ""}},
      {{"-abn"}, "flag needs an argument: 'n' in -abn", false, false, "", {}},
      {{"-ax"}, "unknown shorthand flag: 'x' in -ax", false, false, "", {}},
      {{"-a\xc3\xa9"}, "unknown shorthand flag: '\xc3\xa9' in -a\xc3\xa9", false, false, "", {}},
      {{"-'"}, "unknown shorthand flag: '\\'' in -'", false, false, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    bool a = false, b = false;
    std::string name;
    std::vector<std::string> left;
    cli::Command root{"tool", "", "", [&](cli::Command&, const std::vector<std::string>& w) { left = w; }};
    root.truthFlag("all", 'a', &a, false, "");
    root.truthFlag("brief", 'b', &b, false, "");
    root.textFlag("name", 'n', &name, "", "");
    cli::StringWriter out, err;
    auto status = cli::execute(root, c.args, out, err);
    if (c.message.empty()) {
      ASSERT_TRUE(status.has_value()) << status.error().message;
      EXPECT_EQ(a, c.a);
      EXPECT_EQ(b, c.b);
      EXPECT_EQ(name, c.name);
      EXPECT_EQ(left, c.left);
    } else {
      ASSERT_FALSE(status.has_value());
      EXPECT_EQ(status.error().message, c.message);
    }
  }
}

TEST(ParserHelp, LayoutRules) {
  // Padding follows the longest name beyond 11; hidden commands and commands with
  // neither handler nor subcommands are not listed; defaults other than the zero value
  // are shown; a multi-line flag help keeps its column; nested paths carry every name.
  bool on = true;
  std::string text;
  auto noop = [](cli::Command&, const std::vector<std::string>&) {};
  cli::Command root{"tool", "", ""};
  cli::Command group{"averyveryverylongname", "Group", ""};
  cli::Command leaf{"leaf [words]", "Leaf", "", noop};
  cli::Command secret{"secret", "Secret", "", noop};
  cli::Command empty{"empty", "Empty", ""};
  secret.hidden = true;
  root.addCommand(group);
  root.addCommand(secret);
  root.addCommand(empty);
  group.addCommand(leaf);
  root.truthFlag("on", 'o', &on, true, "Two\nlines", true);
  group.textFlag("text", 0, &text, "x\"y", "Text");
  leaf.addHelpFlag();

  EXPECT_EQ(cli::helpText(root),
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  averyveryverylongname Group\n"
            "\n"
            "Flags:\n"
            "  -o, --on   Two\n"
            "             lines (default true)\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
  EXPECT_EQ(cli::helpText(leaf),
            "Leaf\n"
            "\n"
            "Usage:\n"
            "  tool averyveryverylongname leaf [words] [flags]\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for leaf\n"
            "\n"
            "Global Flags:\n"
            "  -o, --on   Two\n"
            "             lines (default true)\n");
  EXPECT_EQ(cli::usageText(group),
            "Usage:\n"
            "  tool averyveryverylongname [command]\n"
            "\n"
            "Available Commands:\n"
            "  leaf        Leaf\n"
            "\n"
            "Flags:\n"
            "      --text string   Text (default \"x\\\"y\")\n"
            "\n"
            "Global Flags:\n"
            "  -o, --on   Two\n"
            "             lines (default true)\n"
            "\n"
            "Use \"tool averyveryverylongname [command] --help\" for more information about a command.\n");
}

TEST(ParserText, EditDistance) {
  struct Case {
    std::string a, b;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {"", "", 0}, {"", "add", 3}, {"lod", "load", 1}, {"lod", "add", 2},
      {"kitten", "sitting", 3}, {"\xc3\xa9", "e", 2}, {"ab", "ba", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::editDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(cli::editDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST(ParserText, Quote) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\xa0\xc2\x85\xe2\x80\x8b", "\"\\u00a0\\u0085\\u200b\""},
      {"\xf3\xa0\x80\x81", "\"\\U000e0001\""},
      {"\xff\xc3(\xed\xa0\x80", "\"\\xff\\xc3(\\xed\\xa0\\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::quote(c.in), c.want);
}

TEST(ParserText, Truth) {
  for (const char* yes : {"1", "t", "T", "true", "TRUE", "True"}) EXPECT_EQ(cli::parseTruth(yes), true) << yes;
  for (const char* no : {"0", "f", "F", "false", "FALSE", "False"}) EXPECT_EQ(cli::parseTruth(no), false) << no;
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(cli::parseTruth(bad), std::nullopt) << bad;
}

TEST(ParserWriter, RemembersTheFirstFailure) {
  int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  cli::FdWriter w(fd);
  w.write("");
  EXPECT_FALSE(w.failed());
  w.write("help text\n");
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.errnum(), ENOSPC);
  ::close(fd);
}

}  // namespace
