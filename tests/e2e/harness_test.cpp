// The harness checked against a shell, so a fault in it is not mistaken for one in quillon.
#include "e2e/harness.h"

#include <signal.h>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace {

e2e::Options shell(std::string script) {
  e2e::Options o;
  o.binary = "/bin/sh";
  o.args = {"-c", std::move(script)};
  return o;
}

TEST(Harness, ScreenCellsColoursAndExitStatus) {
  e2e::Terminal t(shell("printf '\\033[38;5;11;48;5;8mHi\\033[0m \\344\\270\\226x\\n'; exit 3"));
  ASSERT_TRUE(t.started()) << t.startError();
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 3);
  EXPECT_EQ(t.row(0), "Hi \xe4\xb8\x96x");
  EXPECT_TRUE(t.cell(0, 0).fg.isIndex(11));
  EXPECT_TRUE(t.cell(1, 0).bg.isIndex(8));
  EXPECT_EQ(t.cell(2, 0).fg.kind, e2e::Color::Kind::Default);
  // A wide character takes two cells; the right half is empty.
  EXPECT_EQ(t.cell(3, 0).width, 2);
  EXPECT_EQ(t.cell(4, 0).text, "");
  EXPECT_EQ(t.cell(5, 0).text, "x");
}

TEST(Harness, ClearedEnvironmentAndOwnHome) {
  testsupport::ScopedEnv leak("QUILLON_E2E_LEAK", "leaked");
  auto o = shell("echo \"[$TERM|$EXTRA|$QUILLON_E2E_LEAK|$LANG]\"; pwd");
  o.env = {{"EXTRA", "1"}};
  o.unsetEnv = {"LANG"};
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitExit());
  EXPECT_EQ(t.row(0), "[xterm-256color|1||]");
  EXPECT_EQ(t.row(1), t.home());
}

TEST(Harness, AlternateScreenCursorAndTermios) {
  e2e::Terminal t(shell(
      "stty raw -echo; printf '\\033[?1049;1000h\\033[?25lready'; head -c 1 >/dev/null;"
      "stty sane; printf '\\033[?1000;1049l\\033[?25h'; echo back"));
  ASSERT_TRUE(t.waitFor("ready"));
  // Several modes in one sequence, as ncurses sends them, each take effect.
  EXPECT_TRUE(t.waitUntil([&] { return t.altScreen() && !t.cursorVisible() && t.mouseMode() != 0; }));
  auto raw = t.ptyTermios();
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->c_lflag & ECHO, 0u);
  t.type("x");
  ASSERT_TRUE(t.waitExit());
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_EQ(t.mouseMode(), 0);
  EXPECT_TRUE(t.contains("back"));
}

TEST(Harness, KeysMouseAndResizeReachTheChild) {
  // Cursor keys in application mode (DECCKM), as ncurses' keypad mode asks for.
  e2e::Terminal t(shell("stty raw -echo; printf '\\033[?1hready\\r\\n'; head -c 24 > got; stty size"));
  ASSERT_TRUE(t.waitFor("ready"));
  t.resize(100, 30);
  t.type(e2e::keys::BackTab);         // 3 bytes
  t.press(e2e::Special::Up);          // 3 bytes
  t.click(4, 2);                      // 9 + 9 bytes
  ASSERT_TRUE(t.waitFor("30 100"));
  EXPECT_EQ(e2e::readFile(t.home() + "/got"), "\x1b[Z\x1bOA\x1b[<0;5;3M\x1b[<0;5;3m");
  ASSERT_TRUE(t.waitExit());
}

TEST(Harness, SignalEndsChildAndWaitsAreBounded) {
  e2e::Terminal t(shell("echo ready; exec sleep 30"));
  ASSERT_TRUE(t.waitFor("ready"));
  EXPECT_FALSE(t.waitFor("never shown", std::chrono::milliseconds(100)));
  EXPECT_FALSE(t.waitExit(std::chrono::milliseconds(100)));
  t.sendSignal(SIGTERM);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->signal, SIGTERM);
}

}  // namespace
