// Fatal signals (SIGTERM, SIGHUP, SIGQUIT, and SIGINT sent by kill, as raw mode turns
// Ctrl+C into a key) on each of quillon's three screens leave the terminal as it was.
#include <signal.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

struct Screen {
  std::string name;
  std::vector<std::string> args;
  // Brings the screen up; false when it did not show.
  std::function<bool(e2e::Terminal&)> reach;
};

TEST(Signals, FatalSignalsRestoreTheTerminalOnEveryScreen) {
  const ::termios pristine = rel::pristineTermios();
  const std::vector<Screen> screens = {
      {"form", {"add"},
       [](e2e::Terminal& t) {
         if (!t.waitUntil([&] { return t.altScreen() && t.contains("define database") && t.cursorVisible(); }))
           return false;
         t.type("db1");
         return t.waitFor("db1");
       }},
      {"menu", {"load"}, [](e2e::Terminal& t) { return t.waitFor("[x] db1") && !t.cursorVisible(); }},
      {"main screen", {"load"},
       [](e2e::Terminal& t) {
         if (!t.waitFor("[x] db1")) return false;
         t.type("\r");
         return t.waitUntil([&] { return t.altScreen() && t.contains("Header") && t.contains("Footer"); });
       }},
  };
  for (const auto& screen : screens) {
    // Every kind of ending: the classic four, user and timer signals, a CPU limit, an
    // abort, a fault (handled on its own stack) and the real-time signals at both ends of
    // the range the C library leaves to programs.
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1, SIGALRM, SIGXCPU, SIGABRT, SIGSEGV, SIGRTMIN, SIGRTMAX}) {
      SCOPED_TRACE(screen.name + ", signal " + std::to_string(sig));
      testsupport::TempHome home;
      rel::prepareHome(home.path());
      ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\"}"));
      e2e::Options o;
      o.args = screen.args;
      o.home = home.path();
      o.cols = 100;
      o.rows = 30;
      e2e::Terminal t(o);
      ASSERT_TRUE(screen.reach(t)) << t.dump();
      t.settle(50ms);
      t.sendSignal(sig);
      auto exit = t.waitExit();
      ASSERT_TRUE(exit);
      // The signal ends the process once the terminal is back.
      EXPECT_EQ(exit->signal, sig);
      EXPECT_FALSE(t.altScreen());
      EXPECT_TRUE(t.cursorVisible());
      EXPECT_EQ(t.mouseMode(), 0);
      auto tio = t.ptyTermios();
      ASSERT_TRUE(tio);
      rel::expectSameTermios(*tio, pristine);
    }
  }
}

// A signal ignored when quillon starts (nohup, say) stays ignored on the menu and on the
// main screen: quillon goes on and ends as usual.
TEST(Signals, IgnoredSignalsStayIgnored) {
  const ::termios pristine = rel::pristineTermios();
  for (int sig : {SIGHUP, SIGRTMIN}) {
    SCOPED_TRACE("signal " + std::to_string(sig));
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\"}"));
    e2e::Options o;
    o.binary = FAULT_EXEC;
    o.args = {"--ignore", std::to_string(sig), "--", rel::quillonBin(), "load"};
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("[x] db1")) << t.dump();
    t.sendSignal(sig);
    EXPECT_FALSE(t.waitExit(200ms)) << "ended on the menu";
    t.type("\r");
    ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header"); })) << t.dump();
    t.sendSignal(sig);
    EXPECT_FALSE(t.waitExit(200ms)) << "ended on the main screen";
    t.type(e2e::keys::CtrlC);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, 0);
    EXPECT_EQ(exit->code, 0);
    auto tio = t.ptyTermios();
    ASSERT_TRUE(tio);
    rel::expectSameTermios(*tio, pristine);
  }
}

// A reader that goes away (quillon load | head -c 20) under a shell that does not repair
// the terminal: the next frame's write fails like any other write, and the terminal is
// put back.
TEST(Signals, ClosedPipeOnStandardOutputRestoresTheTerminal) {
  const ::termios pristine = rel::pristineTermios();
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{}"));
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-c", "'" + rel::quillonBin() + "' load | head -c 20; echo; echo done"};
  o.home = home.path();
  e2e::Terminal t(o);
  auto exit = t.waitExit(10s);
  ASSERT_TRUE(exit) << t.dump();
  EXPECT_TRUE(t.contains("done")) << t.dump();
  EXPECT_TRUE(t.cursorVisible());
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
}

// The first child of pid, or -1.
pid_t firstChild(pid_t pid) {
  auto text = e2e::readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  return text && !text->empty() ? static_cast<pid_t>(std::stol(*text)) : -1;
}

// SIGTSTP on the inline menu, under a shell with job control: the terminal is put back
// while the menu is stopped, and set up and painted again when the shell brings it back.
TEST(Signals, StopAndContinueOnTheMenu) {
  const ::termios pristine = rel::pristineTermios();
  testsupport::TempHome home;
  rel::prepareHome(home.path());
  ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{}"));
  e2e::Options o;
  o.binary = "/bin/dash";
  o.args = {"-mc", "'" + rel::quillonBin() + "' load; echo \"stopped $?\"; sleep 1; fg %1 >/dev/null; echo \"end $?\""};
  o.home = home.path();
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitFor("[x] db1")) << t.dump();
  const pid_t menu = firstChild(t.pid());
  ASSERT_GT(menu, 0);
  ASSERT_EQ(::kill(menu, SIGTSTP), 0);
  ASSERT_TRUE(t.waitFor("stopped 148")) << t.dump();
  EXPECT_TRUE(t.cursorVisible());
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
  // Back in the foreground: raw again, the cursor hidden, the menu painted below.
  ASSERT_TRUE(t.waitUntil([&] {
    auto now = t.ptyTermios();
    return now && (now->c_lflag & ECHO) == 0 && !t.cursorVisible();
  })) << t.dump();
  const auto lines = t.lines();
  auto stopped = std::find(lines.begin(), lines.end(), "stopped 148");
  ASSERT_NE(stopped, lines.end());
  EXPECT_TRUE(t.waitUntil([&] {
    const auto now = t.lines();
    auto at = std::find(now.begin(), now.end(), "stopped 148");
    return std::find(at, now.end(), "[x] db1") != now.end();
  })) << t.dump();
  t.type("q");
  ASSERT_TRUE(t.waitFor("end 0")) << t.dump();
  ASSERT_TRUE(t.waitExit());
  tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  rel::expectSameTermios(*tio, pristine);
}

// add and load hold a password in memory: a signal that dumps core must not write it to
// a file, even with the core size unlimited.
TEST(Signals, NoCoreFileWhileAPasswordIsHeld) {
  const std::vector<Screen> screens = {
      {"form", {"add"},
       [](e2e::Terminal& t) {
         if (!t.waitUntil([&] { return t.contains("define database") && t.cursorVisible(); })) return false;
         t.type("db1\tinventory\treporter\tsecretpw");
         return t.waitFor("********");
       }},
      {"main screen", {"load"},
       [](e2e::Terminal& t) {
         if (!t.waitFor("[x] db1")) return false;
         t.type("\r");
         return t.waitUntil([&] { return t.altScreen() && t.contains("Header"); });
       }},
  };
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.name);
    testsupport::TempHome home;
    rel::prepareHome(home.path());
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1", "{\"hostname\": \"db1\", \"secret\": \"secretpw\"}"));
    e2e::Options o;
    o.binary = FAULT_EXEC;
    o.args = {"--core", "unlimited", "--", rel::quillonBin()};
    o.args.insert(o.args.end(), screen.args.begin(), screen.args.end());
    o.home = home.path();
    e2e::Terminal t(o);
    ASSERT_TRUE(screen.reach(t)) << t.dump();
    t.sendSignal(SIGQUIT);
    auto exit = t.waitExit(10s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGQUIT);
    EXPECT_FALSE(exit->coreDumped);
    for (const auto& name : e2e::sortedEntries(home.path())) EXPECT_FALSE(name.starts_with("core")) << name;
  }
}

}  // namespace
