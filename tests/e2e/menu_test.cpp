// The chooser menu and its runtime in a pseudo-terminal, through the stand-alone menu
// program, wrapped in a shell that compares the terminal's settings before and after and
// then reads one line: what the menu left unread.
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

const char* const wrapper =
    "before=$(stty -g); \"$0\" \"$@\"; status=$?; after=$(stty -g);"
    "[ \"$before\" = \"$after\" ] && echo settings-restored || echo settings-changed;"
    "echo \"status:$status\"; IFS= read -r line; echo \"next:$line\"";

e2e::Options menu(std::vector<std::string> names, int cols = 80, int rows = 24) {
  e2e::Options o;
  o.binary = "/bin/sh";
  o.args = {"-c", wrapper, MENU_DEMO};
  o.args.insert(o.args.end(), names.begin(), names.end());
  o.cols = cols;
  o.rows = rows;
  return o;
}

int countOnScreen(const e2e::Terminal& t, std::string_view text) {
  int n = 0;
  for (const auto& line : t.lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// The pid of the shell's child, the menu program.
pid_t menuPid(const e2e::Terminal& t) {
  std::ifstream in("/proc/" + std::to_string(t.pid()) + "/task/" + std::to_string(t.pid()) + "/children");
  pid_t pid = -1;
  in >> pid;
  return pid;
}

TEST(Menu, PaintsMovesChoosesAndLeavesTheTerminalAsItWas) {
  e2e::Terminal t(menu({"alpha", "beta", "gamma"}));
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
  EXPECT_FALSE(t.cursorVisible());
  EXPECT_EQ(t.row(0), "choose db to load, \"l\" or enter will load your choice");
  EXPECT_EQ(t.row(3), "[x] alpha");
  EXPECT_TRUE(t.cell(0, 3).fg.isIndex(212));
  EXPECT_EQ(t.row(4), "[ ] beta");
  EXPECT_EQ(t.row(5), "[ ] gamma");
  EXPECT_TRUE(t.cell(14, 7).fg.isIndex(79));
  EXPECT_EQ(t.row(9), "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
  EXPECT_EQ(t.cursor(), std::make_pair(0, 9));

  t.type(e2e::keys::Down);
  ASSERT_TRUE(t.waitFor("[x] beta"));
  EXPECT_EQ(t.row(3), "[ ] alpha");
  t.type("jj");  // one read, one name: no key of the menu
  t.settle(200ms);
  EXPECT_EQ(t.row(4), "[x] beta");
  t.type("j");
  ASSERT_TRUE(t.waitFor("[x] gamma"));
  ASSERT_TRUE(t.waitFor("menu exits in 59 seconds", 3000ms));
  t.type(e2e::keys::Enter);
  ASSERT_TRUE(t.waitFor("chosen: gamma"));
  // The last frame stays whole, the next output starts on the line below it.
  EXPECT_EQ(t.row(5), "[x] gamma");
  EXPECT_EQ(t.row(9), "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
  EXPECT_EQ(t.row(10), "chosen: gamma");
  EXPECT_EQ(countOnScreen(t, "choose db to load"), 1);
  ASSERT_TRUE(t.waitFor("settings-restored"));
  EXPECT_TRUE(t.cursorVisible());
  // Typed after the end: it reaches the next reader.
  t.type("after\r");
  ASSERT_TRUE(t.waitFor("next:after"));
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Menu, QuitKeysLeaveWithoutAChoice) {
  for (std::string_view key : {std::string_view("q"), e2e::keys::Escape, e2e::keys::CtrlC}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    e2e::Terminal t(menu({"alpha", "beta"}));
    ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
    t.type(key);
    ASSERT_TRUE(t.waitFor("chosen: (none)"));
    EXPECT_EQ(t.row(0), "leaving program...");
    EXPECT_EQ(t.row(1), "chosen: (none)");
    EXPECT_TRUE(t.waitFor("settings-restored"));
    t.type("\r");
    EXPECT_TRUE(t.waitExit());
  }
}

TEST(Menu, CountdownRunsOutAndLeavesWithoutAChoice) {
  e2e::Terminal t(menu({"--step-ms", "10", "alpha", "beta"}));
  ASSERT_TRUE(t.started()) << t.startError();
  // 61 steps: 60 down to 0, then the one that finds 0.
  ASSERT_TRUE(t.waitFor("chosen: (none)"));
  EXPECT_EQ(t.row(0), "leaving program...");
  EXPECT_EQ(t.row(1), "chosen: (none)");
  EXPECT_TRUE(t.waitFor("settings-restored"));
  EXPECT_TRUE(t.waitFor("status:0"));
  t.type("\r");
  EXPECT_TRUE(t.waitExit());
}

TEST(Menu, ResizeRewindowsWithoutGarbage) {
  std::vector<std::string> names;
  for (int i = 0; i < 30; ++i) names.push_back("db" + std::to_string(i));
  e2e::Terminal t(menu(names, 60, 12));
  ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
  // 12 rows: the title, 5 entries, the countdown and the help line stay on screen.
  EXPECT_EQ(t.row(0), "choose db to load, \"l\" or enter will load your choice");
  EXPECT_EQ(t.row(3), "[x] db0");
  EXPECT_EQ(t.row(7), "[ ] db4");
  EXPECT_EQ(t.row(11), "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
  for (int i = 1; i <= 7; ++i) {
    t.type("j");  // one key per read
    ASSERT_TRUE(t.waitFor("[x] db" + std::to_string(i)));
  }
  EXPECT_EQ(t.row(7), "[x] db7");
  EXPECT_EQ(t.row(3), "[ ] db3");

  t.resize(60, 40);
  ASSERT_TRUE(t.waitFor("[ ] db29"));
  t.settle();
  EXPECT_EQ(countOnScreen(t, "choose db to load"), 1);
  EXPECT_EQ(countOnScreen(t, "menu exits in"), 1);
  EXPECT_TRUE(t.contains("[ ] db0"));
  EXPECT_TRUE(t.contains("[x] db7"));
  t.type("q");
  ASSERT_TRUE(t.waitFor("settings-restored"));
  t.type("\r");
  EXPECT_TRUE(t.waitExit());
}

TEST(Menu, FailuresRestoreTheTerminal) {
  struct Case {
    const char* what;
    std::string redirect;  // appended to the menu program's command
    std::string typed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"standard input at its end", "</dev/null", "", "menu failed: read standard input: end of file"},
      {"bytes that are not UTF-8", "", "\xff", "menu failed: read standard input: bytes that are not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::Options o;
    o.binary = "/bin/sh";
    o.args = {"-c",
              std::string("before=$(stty -g); \"$0\" a b ") + c.redirect +
                  "; status=$?; [ \"$before\" = \"$(stty -g)\" ] && echo settings-restored; echo \"status:$status\"",
              MENU_DEMO};
    e2e::Terminal t(o);
    if (!c.typed.empty()) {
      ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
      t.type(c.typed);
    }
    ASSERT_TRUE(t.waitFor("status:1"));
    EXPECT_TRUE(t.contains("settings-restored"));
    EXPECT_TRUE(t.contains(c.message));
    EXPECT_TRUE(t.cursorVisible());
  }
}

TEST(Menu, SignalRestoresTheTerminal) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    e2e::Terminal t(menu({"alpha"}));
    ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
    pid_t pid = menuPid(t);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    // The shell prints the status after the menu's restore: wait for that line too.
    ASSERT_TRUE(t.waitFor("settings-restored"));
    EXPECT_TRUE(t.waitFor("status:" + std::to_string(128 + sig)));
    EXPECT_TRUE(t.cursorVisible());
    t.type("\r");
    EXPECT_TRUE(t.waitExit());
  }
}

TEST(Menu, OutputNotATerminal) {
  testsupport::TempHome home;
  std::string file = home.path() + "/frames";
  e2e::Options o;
  o.binary = "/bin/sh";
  o.args = {"-c", "\"$0\" alpha beta >\"$1\"; echo \"status:$?\"", MENU_DEMO, file};
  o.env["COLORTERM"] = "truecolor";
  e2e::Terminal t(o);
  // Nothing shows on the terminal; the keys still work.
  auto fileHas = [&](std::string_view text) {
    return t.waitUntil([&] {
      auto content = e2e::readFile(file);
      return content && content->find(text) != std::string::npos;
    });
  };
  ASSERT_TRUE(fileHas("menu exits in 60 seconds"));
  t.type("j");
  ASSERT_TRUE(fileHas("[x] beta"));
  t.type("\r");
  ASSERT_TRUE(t.waitFor("status:0"));
  auto frames = e2e::readFile(file);
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->find('\x1b'), std::string::npos) << *frames;
  EXPECT_NE(frames->find("[x] alpha\r\n[ ] beta"), std::string::npos) << *frames;
  EXPECT_NE(frames->find("[ ] alpha\r\n[x] beta\r\n\r\nmenu exits in 60 seconds"), std::string::npos) << *frames;
  EXPECT_TRUE(frames->ends_with("q, esc: quit\r\nchosen: beta\n")) << *frames;
}

TEST(Menu, NoTerminalAtAll) {
  testsupport::ProcessOptions o;
  o.program = MENU_DEMO;
  o.args = {"alpha"};
  auto r = testsupport::runProcess(o);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("menu failed: no terminal"), std::string::npos) << r;
  EXPECT_EQ(r.out, "");
}

}  // namespace
