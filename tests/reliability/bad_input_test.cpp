// Hostile input: odd arguments and environment values, an odd home directory, a hosts
// directory that is huge or full of crafted names, host files that are huge, deep or
// random. Each gets the outcome it should, and nothing crashes or hangs.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability.h"
#include "support/help_texts.h"
#include "support/temp_home.h"

namespace {

namespace help = testsupport::help;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string logOf(const std::string& home) { return e2e::readFile(home + "/.quillon/logs/log").value_or(""); }

TEST(BadInput, ArgumentsWithInvalidUtf8ControlCharactersAndAMegabyte) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string out;       // exact standard output
    std::string errStart;  // standard error begins with this
  };
  const std::vector<Case> cases = {
      // An unknown command is quoted: its bytes never reach the terminal raw.
      {"invalid UTF-8 command", {"\xff\xfe"}, 1, "unknown command \"\\xff\\xfe\" for \"quillon\"\n",
       "Error: unknown command \"\\xff\\xfe\" for \"quillon\"\nRun 'quillon --help' for usage.\n"},
      {"escape sequence command", {"\x1b]0;pwned\x07"}, 1, "unknown command \"\\x1b]0;pwned\\a\" for \"quillon\"\n",
       "Error: unknown command \"\\x1b]0;pwned\\a\" for \"quillon\"\n"},
      {"control letter flag", {"-\x01"}, 1, "unknown shorthand flag: '\\x01' in -\\x01\n",
       "Error: unknown shorthand flag: '\\x01' in -\\x01\n" + help::rootUsage},
      {"invalid UTF-8 flag", {"--\xff"}, 1, "unknown flag: --\\xff\n", "Error: unknown flag: --\\xff\n" + help::rootUsage},
      {"invalid UTF-8 truth value", {"-t=\xff"}, 1,
       "invalid argument \"\\xff\" for \"-t, --toggle\" flag: not a truth value\n",
       "Error: invalid argument \"\\xff\" for \"-t, --toggle\" flag: not a truth value\n" + help::rootUsage},
      {"config file named by invalid UTF-8", {"--config", "\xff.toml", "help"}, 1,
       "unable to read config file \\xff.toml: no such file or directory\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = testsupport::runQuillon(home.path(), c.args);
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
  }

  // A megabyte of words for help: one unknown-topic line naming them all, then the usage.
  std::vector<std::string> args = {"help"};
  std::string list;
  for (int i = 0; i < 16; ++i) {
    args.push_back(std::string(65536, static_cast<char>('a' + i)));
    list += (i ? " `" : "`") + args.back() + "`";
  }
  auto r = testsupport::runQuillon(home.path(), args);
  ASSERT_TRUE(r.exited()) << "status " << r.status << " signal " << r.signal << " timed out " << r.timedOut;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err == "Unknown help topic [" + list + "]\n" + help::rootUsageWithoutHelpFlag);
  // The same megabyte after add's name is ignored; with no terminal the form cannot start.
  args[0] = "add";
  r = testsupport::runQuillon(home.path(), args);
  ASSERT_TRUE(r.exited());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(logOf(home.path()), "");
}

// Outside text that reaches a terminal or a line of output (a path from the settings,
// TERM, a parser's message, a help topic) is shown escaped: an OSC 52 sequence in a
// setting must not set the terminal's clipboard.
TEST(BadInput, OutsideTextInMessagesIsShownEscaped) {
  const std::string osc52 = "\x1b]52;c;ZWNobyBwd25lZA==\x07";
  const std::string shown52 = "\\x1b]52;c;ZWNobyBwd25lZA==\\x07";
  auto expectNoRawControl = [](const std::string& text) {
    for (std::string_view bad : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(text.find(bad), std::string::npos) << text;
  };

  // Without a terminal: the log's open error, a config file's parse error, a help topic.
  {
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/config/.config.json",
                               "{\"logsdirectory\": \"/nonexistent/\\u001b]52;c;ZWNobyBwd25lZA==\\u0007\"}"));
    auto r = testsupport::runQuillon(home.path(), {"load"}, {{"HOSTSDIRECTORY", home.path() + "/none"}});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_NE(r.out.find("open /nonexistent/" + shown52 + "/log: no such file or directory\n"), std::string::npos) << r;
    expectNoRawControl(r.out);
    expectNoRawControl(r.err);
  }
  {
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/x.hcl", "a = 1\n" + osc52 + " = 2\n"));
    auto r = testsupport::runQuillon(home.path(), {"--config", home.path() + "/x.hcl", "help"});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "unable to read config file " + home.path() + "/x.hcl: line 2: unexpected character '\\x1b'\n");
    r = testsupport::runQuillon(home.path(), {"help", "\xc2\x9b" "6n"});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_TRUE(r.err.starts_with("Unknown help topic [\"\\u009b6n\"]\n")) << r.err;
    expectNoRawControl(r.err);
  }

  // In a terminal: add's fatal reports for a hosts directory and a TERM from outside.
  {
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/config/.config.json",
                               "{\"hostsdirectory\": \"/nonexistent/\\u001b]52;c;ZWNobyBwd25lZA==\\u0007\"}"));
    rel::AddOptions a;
    a.home = home.path();
    auto t = rel::saveForm(a);
    auto exit = t->waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    const std::string& raw = t->rawOutput();
    EXPECT_EQ(raw.find(osc52), std::string::npos);
    EXPECT_TRUE(rel::hasFatal(raw, "unable to create file: /nonexistent/" + shown52 + "/db1")) << raw;
  }
  {
    e2e::Options o;
    o.args = {"add"};
    o.env = {{"TERM", "xterm" + osc52}};
    e2e::Terminal t(o);
    auto exit = t.waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(t.rawOutput().find(osc52), std::string::npos);
    EXPECT_TRUE(rel::hasFatal(t.rawOutput(), "terminal entry not found: xterm" + shown52)) << t.rawOutput();
  }
}

TEST(BadInput, EnvironmentValuesWithInvalidUtf8ControlCharactersAndLength) {
  // The largest value one variable may carry to a new program is 128 KiB.
  const std::string longName(100000, 'h');
  struct Case {
    std::string name;
    std::string dir;     // under the home: HOSTSDIRECTORY, which does not exist
    std::string logged;  // the filepath value in the event
  };
  const std::vector<Case> cases = {
      {"invalid UTF-8", "/\xff\xfe", "\\xff\\xfe"},
      {"control characters", "/a\x1b[2J\nb\x7f", "a\\x1b[2J\\nb\\u007f"},
      {"long", "/" + longName, longName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string dir = home.path() + c.dir;
    auto r = testsupport::runQuillon(home.path(), {"load"},
                             {{"HOSTSDIRECTORY", dir}, {"TERM", "\xff\x1b"}, {"COLORTERM", std::string(1000, 'x')}});
    ASSERT_TRUE(r.exited()) << r;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto lines = rel::splitLines(logOf(home.path()));
    ASSERT_EQ(lines.size(), 1u);
    const bool quoted = c.name != "long";
    const std::string value = quoted ? "\"" + home.path() + "/" + c.logged + "\"" : home.path() + "/" + c.logged;
    EXPECT_TRUE(rel::isPlainLine(lines[0], "level=error msg=\"unable to access directory\" filepath=" + value))
        << lines[0].substr(0, 300);
  }

  // A logs directory too long to open: the error on standard output, the entry on
  // standard error.
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  const std::string logs = home.path() + "/" + longName;
  auto r = testsupport::runQuillon(home.path(), {"load"}, {{"HOSTSDIRECTORY", home.path() + "/none"}, {"LOGSDIRECTORY", logs}});
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "open " + logs + "/log: file name too long\n");
  EXPECT_EQ(rel::splitLines(r.err).size(), 2u);

  // A home too long for a path: its status query fails with "file name too long", which
  // is not "no such file", so start-up leaves it alone and help is shown.
  r = testsupport::runQuillon("/" + longName, {"help"});
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.ends_with(help::root)) << r;
  EXPECT_EQ(r.err, "");
}

TEST(BadInput, HomeWithQuoteBackslashTabAndNewline) {
  testsupport::TempHome base;
  const std::string home = base.path() + "/q\"b\\t\tn\nend";
  ASSERT_TRUE(fs::create_directory(home));
  rel::prepareHome(home);
  EXPECT_EQ(e2e::readFile(home + "/.quillon/config/config.toml").value_or(""),
            "configdirectory = \"" + base.path() + "/q\\\"b\\\\t\\tn\\nend/.quillon/config\"\n"
            "confighome = \".quillon\"\n"
            "hostsdirectory = \"" + base.path() + "/q\\\"b\\\\t\\tn\\nend/.quillon/hosts\"\n"
            "logfile = \"log\"\n"
            "loglevel = \"debug\"\n"
            "logsdirectory = \"" + base.path() + "/q\\\"b\\\\t\\tn\\nend/.quillon/logs\"\n");

  // add saves under it and logs there.
  rel::AddOptions a;
  a.home = home;
  auto t = rel::saveForm(a);
  auto exit = t->waitExit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0) << t->dump();
  EXPECT_TRUE(fs::is_regular_file(home + "/.quillon/hosts/db1"));
  auto lines = rel::splitLines(logOf(home));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(rel::isPlainLine(lines[0], "level=info msg=created file=db1"));
}

// A field of /proc/PID/status in kilobytes; -1 when the process has ended (or is a zombie).
long statusKilobytes(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}
long peakKilobytes(pid_t pid) { return statusKilobytes(pid, "VmHWM"); }
long residentKilobytes(pid_t pid) { return statusKilobytes(pid, "VmRSS"); }

// Files made quickly: on a tmpfs of the test's own where that is allowed.
void makeEmptyFiles(const std::string& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/host-%06d", i);
    base::Fd file(::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
    ASSERT_TRUE(file);
  }
}

TEST(BadInput, HostsDirectoryWithAHundredThousandEntries) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  const std::string hosts = home.path() + "/.quillon/hosts";
  rel::PrivateMounts mounts;
  if (rel::PrivateMounts::available()) {
    ASSERT_TRUE(mounts.tmpfs(hosts, 256u << 20));
  }
  ASSERT_NO_FATAL_FAILURE(makeEmptyFiles(hosts, 100000));

  e2e::Options o;
  o.args = {"load"};
  o.home = home.path();
  e2e::Terminal t(o);
  // The page keeps its title, countdown and help on screen and shows a window of entries.
  ASSERT_TRUE(t.waitUntil([&] { return t.contains("[x] host-") && t.contains("menu exits in 60 seconds"); }, 20s))
      << t.dump();
  EXPECT_TRUE(t.contains("choose db to load"));
  EXPECT_TRUE(t.contains("q, esc: quit"));
  auto marked = [&] {
    for (const auto& line : t.lines())
      if (auto at = line.find("[x] "); at != std::string::npos) return line.substr(at + 4);
    return std::string();
  };
  const std::string first = marked();
  // One key per read: keys that arrive together make one name, which moves nothing.
  for (int i = 0; i < 5; ++i) {
    t.type("j");
    t.settle(30ms);
  }
  t.settle(100ms);
  // The entry under the cursor is an empty file, which does not decode.
  const std::string chosen = marked();
  ASSERT_FALSE(chosen.empty());
  EXPECT_NE(chosen, first);
  t.type("\r");
  auto exit = t.waitExit(10s);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_NE(t.rawOutput().find("invalid config file. \r\n"), std::string::npos);
  auto lines = rel::splitLines(logOf(home.path()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(rel::isPlainLine(lines[0], "level=error msg=\"config not loaded\" loadFailed=" + chosen)) << lines[0];
}

TEST(BadInput, CraftedNamesAreShownAsVisibleEscapes) {
  struct Case {
    std::string file;     // the name in the hosts directory
    std::vector<std::string> shown;  // the menu's rows for it, after "[x] " on the first
    std::string logged;   // the loaded field's value in the event
  };
  const std::vector<Case> cases = {
      {"new\nline", {"new\\x0aline"}, "\"new\\nline\""},
      {"a::b", {"a", "b"}, "\"a::b\""},
      {"100%d%s", {"100%d%s"}, "\"100%d%s\""},
      {"bad\xff\xfeutf8", {"bad\\xff\\xfeutf8"}, "\"bad\\xff\\xfeutf8\""},
      {"\x1b]0;pwned\x07", {"\\x1b]0;pwned\\x07"}, "\"\\x1b]0;pwned\\a\""},
      {"\x1b[2J\x1b[Hwiped", {"\\x1b[2J\\x1b[Hwiped"}, "\"\\x1b[2J\\x1b[Hwiped\""},
      {"c1\xc2\x9b" "6n", {"c1\\u009b6n"}, "\"c1\\u009b6n\""},
      {"del\x7f", {"del\\x7f"}, "\"del\\u007f\""},
      // Names that would pass for another or reorder the line.
      {"pro\u200bd", {"pro\\u200bd"}, "\"pro\\u200bd\""},
      {"a\u202eb", {"a\\u202eb"}, "\"a\\u202eb\""},
      {"l\u2028s\u2029p", {"l\\u2028s\\u2029p"}, "\"l\\u2028s\\u2029p\""},
      {"tag\U000E0041", {"tag\\U000e0041"}, "\"tag\\U000e0041\""},
      {"pua\uE000", {"pua\\ue000"}, "\"pua\\ue000\""},
      {"un\xcd\xb8", {"un\\u0378"}, "\"un\\u0378\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/" + c.file, "{}"));
    e2e::Options o;
    o.args = {"load"};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("menu exits in")) << t.dump();
    const auto lines = t.lines();
    auto first = std::find(lines.begin(), lines.end(), "[x] " + c.shown[0]);
    ASSERT_NE(first, lines.end()) << t.dump();
    for (size_t i = 1; i < c.shown.size(); ++i) EXPECT_EQ(*(first + static_cast<long>(i)), c.shown[i]);
    // Not a byte of the name's controls reached the terminal raw.
    for (char ch : c.file) {
      auto u = static_cast<unsigned char>(ch);
      if (u < 0x20 || u >= 0x7f) {
        const std::string& raw = t.rawOutput();
        EXPECT_EQ(raw.find(c.file), std::string::npos);
        break;
      }
    }
    t.type("\r");
    ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); })) << t.dump();
    t.type(e2e::keys::CtrlC);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    auto log = rel::splitLines(logOf(home.path()));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(rel::isPlainLine(log[0], "level=info msg=\"config loading to ui\" loaded=" + c.logged)) << log[0];
  }
}


// Spacing marks take a cell on the terminal: a name of 70 of them is cut at the margin of
// a 40-column terminal, and moving the cursor repaints the right rows.
TEST(BadInput, NameOfSpacingMarksKeepsTheMenuInPlace) {
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  std::string marks;
  for (int i = 0; i < 70; ++i) marks += "\u0903";
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/" + marks, "{}"));
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/zz", "{}"));
  e2e::Options o;
  o.args = {"load"};
  o.home = home.path();
  o.cols = 40;
  o.rows = 24;
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("menu exits in")) << t.dump();
  t.type("j");
  ASSERT_TRUE(t.waitFor("[x] zz")) << t.dump();
  t.settle(200ms);
  const auto lines = t.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("[x]") != std::string::npos; }), 1)
      << t.dump();
  auto countdown = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("menu exits in"); });
  ASSERT_NE(countdown, lines.end()) << t.dump();
  ASSERT_LT(countdown + 2, lines.end());
  EXPECT_TRUE((countdown + 2)->starts_with("j/k, up/down: select")) << t.dump();
  // Autowrap is on again once the menu has ended.
  t.type("q");
  ASSERT_TRUE(t.waitExit());
  EXPECT_NE(t.rawOutput().rfind("\x1b[?7h"), std::string::npos);
}

TEST(BadInput, HostFilesThatAreHugeDeepOrRandom) {
  std::string random(1 << 20, '\0');
  std::mt19937 gen(7);
  for (auto& ch : random) ch = static_cast<char>(gen() & 0xff);
  struct Case {
    std::string name;
    std::function<std::string()> content;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"huge", [] { return "{\"hostname\": \"db1\", \"secret\": \"" + std::string(100u << 20, 's') + "\"}"; }, true},
      {"deep-arrays", [] { return std::string(1000000, '[') + std::string(1000000, ']'); }, false},
      {"deep-objects",
       [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "{\"a\":";
         return s + "null" + std::string(1000000, '}');
       },
       false},
      {"unclosed", [] { return std::string(1000000, '['); }, false},
      {"random", [&random] { return random; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    const std::string content = c.content();
    const size_t size = content.size();
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/" + c.name, content));
    e2e::Options o;
    o.args = {"load"};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("[x] " + c.name)) << t.dump();
    t.type("\r");
    auto log = [&] { return rel::splitLines(logOf(home.path())); };
    if (c.valid) {
      ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); }, 30s)) << t.dump();
      EXPECT_FALSE(t.contains("sss"));
      // Reading a file costs a bounded multiple of its size, not more.
      const long peak = peakKilobytes(t.pid());
      std::printf("peak resident size with a %zu MB host file: %ld MB\n", size >> 20, peak >> 10);
      EXPECT_GT(peak, 0);
      EXPECT_LT(peak, static_cast<long>(size >> 10) * 8);
      t.type(e2e::keys::CtrlC);
      auto exit = t.waitExit();
      ASSERT_TRUE(exit);
      EXPECT_EQ(exit->code, 0);
      ASSERT_EQ(log().size(), 1u);
      EXPECT_TRUE(rel::isPlainLine(log()[0], "level=info msg=\"config loading to ui\" loaded=" + c.name));
    } else {
      auto exit = t.waitExit(30s);
      ASSERT_TRUE(exit);
      EXPECT_TRUE(exit->exited()) << "signal " << exit->signal;
      EXPECT_EQ(exit->code, 1);
      EXPECT_NE(t.rawOutput().find("invalid config file. \r\n"), std::string::npos);
      ASSERT_EQ(log().size(), 1u);
      EXPECT_TRUE(rel::isPlainLine(log()[0], "level=error msg=\"config not loaded\" loadFailed=" + c.name));
    }
  }
}

}  // namespace

// Entries that are no regular file: reading one must neither wait for a writer nor read
// an endless device into memory.
TEST(BadInput, HostEntriesThatAreNoFiles) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& path)> make;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
      {"zero", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"dangling", [](const std::string& p) { return ::symlink((p + "-gone").c_str(), p.c_str()) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(c.make(home.path() + "/.quillon/hosts/" + c.name));
    e2e::Options o;
    o.args = {"load"};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("[x] " + c.name)) << t.dump();
    t.type("\r");
    // Watched rather than capped (sanitizers cannot run under an address-space limit):
    // growth past 2 GiB is stopped and counts as a failure.
    bool runaway = false;
    t.waitUntil(
        [&] {
          const long rss = residentKilobytes(t.pid());
          if (rss > (2l << 20)) {
            runaway = true;
            ::kill(t.pid(), SIGKILL);
          }
          return rss < 0 || runaway;
        },
        10s);
    EXPECT_FALSE(runaway) << "reading grew past 2 GiB";
    auto exit = t.waitExit(10s);
    if (!exit) {
      ADD_FAILURE() << "still running\n" << t.dump();
      continue;
    }
    EXPECT_TRUE(exit->exited()) << "signal " << exit->signal;
    EXPECT_EQ(exit->code, 1);
    EXPECT_NE(t.rawOutput().find("invalid config file. \r\n"), std::string::npos);
    auto log = rel::splitLines(logOf(home.path()));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(rel::isPlainLine(log[0], "level=error msg=\"config not loaded\" loadFailed=" + c.name));
  }
}

// A long paste into a field: the form takes it whole and in time, however long the value.
TEST(BadInput, LongPasteIntoTheForm) {
  constexpr size_t length = 10000;
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  e2e::Options o;
  o.args = {"add"};
  o.home = home.path();
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitUntil([&] { return t.contains("define database") && t.cursorVisible(); })) << t.dump();
  t.type("db1\tinventory\t");
  const auto start = std::chrono::steady_clock::now();
  t.type(std::string(length, 'u'));
  t.type("\tpw");
  ASSERT_TRUE(t.waitFor("**", 60s)) << t.dump();
  std::printf("a paste of %zu characters took %.1f s\n", length,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  t.type("\r");
  t.settle(50ms);
  t.type("\r");
  auto exit = t.waitExit(20s);
  ASSERT_TRUE(exit) << t.dump();
  EXPECT_EQ(exit->code, 0);
  const std::string saved = e2e::readFile(home.path() + "/.quillon/hosts/db1").value_or("");
  EXPECT_NE(saved.find("\"username\": \"" + std::string(length, 'u') + "\"\n}"), std::string::npos);
}
