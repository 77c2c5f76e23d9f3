/*
 * Exercises the command tree through its public interface. The parser tests build a small tree,
 * run it through execute with in-memory writers, and compare the returned status or error with
 * what the handlers and hooks recorded. The layout test asks for help and usage texts directly,
 * without a run, so whatever execute would add has to be set up by hand. The remaining tests check
 * the text helpers against tables, and the descriptor writer against a device that refuses data.
 */
#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"

namespace {

TEST(ParserRun, GroupedShortFlagsAndValues) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // empty: success
    bool a, b;
    std::string name;
    std::vector<std::string> left;
  };
  // A text flag takes the rest of its group, what follows '=', or the next word, in that order. In
  // "-abn v w" the letters a and b are set, n finds nothing after it and takes "v", and "w" is
  // left. In "-n -a" the second word becomes the value, so a stays false. The two-byte letter must
  // appear whole in its message, not as its first byte.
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
    // Fresh variables and a fresh tree for each case, since parsing writes through the bound
    // pointers and would carry values over.
    bool a = false, b = false;
    std::string name;
    std::vector<std::string> left;
    cli::Command root{"tool", "", "", [&](cli::Command&, const std::vector<std::string>& w) {
                        left = w;
                        return 0;
                      }};
    root.truthFlag("all", 'a', &a, false, "");
    root.truthFlag("brief", 'b', &b, false, "");
    root.textFlag("name", 'n', &name, "", "");
    cli::StringWriter out, err;
    auto status = cli::execute(root, c.args, out, err);
    // For a failing case only the message is compared; its a, b, name and left fields are fillers.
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

TEST(ParserRun, WordsBeforeTheDash) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
    int before;
  };
  // The count covers words, not arguments: "-a x --" gives 1 because the flag is no word. Only the
  // first "--" is a separator, so the second one in "x -- -c -- y" reaches the handler as a word,
  // and so does "-c".
  const std::vector<Case> cases = {
      {{"x", "y"}, {"x", "y"}, -1},
      {{"x", "--", "-c", "--", "y"}, {"x", "-c", "--", "y"}, 1},
      {{"--", "x"}, {"x"}, 0},
      {{"-a", "x", "--"}, {"x"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    bool a = false;
    std::vector<std::string> words;
    // No case expects -2, so a handler that did not run shows up as a mismatch.
    int before = -2;
    cli::Command root{"tool", "", "", [&](cli::Command& self, const std::vector<std::string>& w) {
                        words = w;
                        before = self.argsLenAtDash();
                        return 0;
                      }};
    root.truthFlag("all", 'a', &a, false, "");
    cli::StringWriter out, err;
    ASSERT_TRUE(cli::execute(root, c.args, out, err).has_value());
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(before, c.before);
  }
}

// The run's value is the exit status of the handler, or of the first hook that says to
// stop; help and the help subcommand are 0.
TEST(ParserRun, StatusOfTheHandlerOrOfAHook) {
  struct Case {
    std::vector<std::string> args;
    int hookStatus;
    int status;
    std::vector<std::string> ran;
  };
  // The help subcommand is run like any other command, so hooks come first and can stop it with
  // their own status. The flag form "leaf --help" is answered before the hooks, which is why
  // status 2 is not seen and nothing is recorded.
  const std::vector<Case> cases = {
      {{"leaf"}, 0, 3, {"hook", "second hook", "leaf"}},
      {{"leaf"}, 127, 127, {"hook"}},
      {{"help", "leaf"}, 0, 0, {"hook", "second hook"}},
      {{"help", "leaf"}, 2, 2, {"hook"}},
      {{"leaf", "--help"}, 2, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " hook " + std::to_string(c.hookStatus));
    std::vector<std::string> ran;
    cli::Command root{"tool", "", ""};
    cli::Command leaf{"leaf", "", "", [&](cli::Command&, const std::vector<std::string>&) {
                        ran.push_back("leaf");
                        return 3;
                      }};
    root.addCommand(leaf);
    root.onInitialize([&] {
      ran.push_back("hook");
      return c.hookStatus;
    });
    root.onInitialize([&] {
      ran.push_back("second hook");
      return 0;
    });
    cli::StringWriter out, err;
    auto status = cli::execute(root, c.args, out, err);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(ran, c.ran);
  }
}

TEST(ParserHelp, LayoutRules) {
  // Padding follows the longest name beyond 11; hidden commands and commands with
  // neither handler nor subcommands are not listed; defaults other than the zero value
  // are shown; a multi-line flag help keeps its column; nested paths carry every name.
  bool on = true;
  std::string text;
  auto noop = [](cli::Command&, const std::vector<std::string>&) { return 0; };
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
  // Persistent, so it must reappear under "Global Flags" for both group and leaf.
  root.truthFlag("on", 'o', &on, true, "Two\nlines", true);
  // Local to group, so leaf's help must not list it. Its default holds a double quote to show that
  // defaults are escaped in the text.
  group.textFlag("text", 0, &text, "x\"y", "Text");
  // execute normally adds this flag to the command it runs. Here it is added by hand to leaf
  // alone, so the texts for root and group show no help flag.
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
  // "leaf" is padded to the minimum column of 11, whereas the 21-character name in the root's list
  // widens the column. A flag without a shorthand keeps the blank space where one would stand.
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
  // Distances count bytes: the two-byte letter against "e" costs one substitution and one
  // insertion. Swapping neighbours is not a single step, so "ab" to "ba" costs 2.
  const std::vector<Case> cases = {
      {"", "", 0}, {"", "add", 3}, {"lod", "load", 1}, {"lod", "add", 2},
      {"kitten", "sitting", 3}, {"\xc3\xa9", "e", 2}, {"ab", "ba", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::editDistance(c.a, c.b), c.want) << c.a << " " << c.b;
    // The distance must not depend on the order of its arguments.
    EXPECT_EQ(cli::editDistance(c.b, c.a), c.want) << c.b << " " << c.a;
  }
}

TEST(ParserText, Quote) {
  struct Case {
    std::string in, want;
  };
  // The string that starts with a zero byte needs its explicit length, or it would end up empty.
  // Non-printable characters get four hex digits up to U+FFFF and eight beyond. Bytes that do not
  // form valid UTF-8 are escaped singly: 0xC3 before "(" lacks its second byte, and ED A0 80 would
  // encode a surrogate.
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
  // Neither surrounding space nor mixed case is forgiven, and the empty string is refused rather
  // than read as false.
  for (const char* bad : {"", "yes", "tRUE", "2", " true"}) EXPECT_EQ(cli::parseTruth(bad), std::nullopt) << bad;
}

TEST(ParserWriter, RemembersTheFirstFailure) {
  // On Linux this device opens normally but fails each write of data with ENOSPC, which gives a
  // repeatable write error.
  base::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  cli::FdWriter w(full.get());
  // An empty text returns before the descriptor is touched, so it must not count as a failure.
  w.write("");
  EXPECT_FALSE(w.failed());
  w.write("help text\n");
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.errnum(), ENOSPC);
}

}  // namespace
