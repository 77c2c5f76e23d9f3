// Fatal signals (SIGTERM, SIGHUP, SIGQUIT, and SIGINT sent by kill, as raw mode turns
// Ctrl+C into a key) on each of quillon's three screens leave the terminal as it was.
#include <signal.h>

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
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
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

}  // namespace
