// quillon load in a pseudo-terminal: the chooser, the checks on the chosen file, and the
// main screen at several sizes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTitle = "choose db to load";
const std::string kValidHost =
    "{\n \"secret\": \"pw\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n"
    " \"username\": \"me\"\n}";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string hostsDir(const testsupport::TempHome& home) { return home.path() + "/.quillon/hosts"; }
std::string logText(const testsupport::TempHome& home) {
  return e2e::readFile(home.path() + "/.quillon/logs/log").value_or("");
}

e2e::Options loadAt(const testsupport::TempHome& home, int cols, int rows) {
  e2e::Options o;
  o.args = {"load"};
  o.cols = cols;
  o.rows = rows;
  o.home = home.path();
  return o;
}

// Waits for the menu and chooses the entry under the cursor.
bool choose(e2e::Terminal& t) {
  if (!t.started()) {
    ADD_FAILURE() << t.startError();
    return false;
  }
  if (!t.waitFor(kTitle)) return false;
  t.type(e2e::keys::Enter);
  return true;
}

bool mainScreenShown(e2e::Terminal& t) {
  return t.waitUntil([&] { return t.altScreen() && t.contains("Header") && t.contains("Footer"); });
}

TEST(Load, ValidFileOpensTheMainScreenAndCtrlCRestoresTheTerminal) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  e2e::Terminal t(loadAt(home, 120, 40));
  ASSERT_TRUE(choose(t));
  ASSERT_TRUE(mainScreenShown(t));
  t.settle();
  EXPECT_FALSE(t.cursorVisible());
  EXPECT_EQ(t.mouseMode(), 0);
  EXPECT_NE(logText(home).find("level=info msg=\"config loading to ui\" loaded=db1\n"),
            std::string::npos) << logText(home);
  // Nothing of the definition reaches the screen.
  EXPECT_FALSE(t.contains("pw"));
  EXPECT_FALSE(t.contains("inv"));

  // The view keys change nothing while the whole grid fits.
  auto before = t.lines();
  for (auto key : {"j", "G", "l", "h", "k", "g"}) t.type(key);
  t.type(e2e::keys::Down);
  t.type(e2e::keys::End);
  t.settle();
  EXPECT_EQ(t.lines(), before);

  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited());
  EXPECT_EQ(exit->code, 0);
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.cursorVisible());
  // The normal screen shows the menu's last frame again.
  EXPECT_TRUE(t.contains(kTitle));
  EXPECT_TRUE(t.contains("[x] db1"));
  EXPECT_FALSE(t.contains("Header"));
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  EXPECT_NE(tio->c_lflag & ECHO, 0u);
  EXPECT_NE(tio->c_lflag & ICANON, 0u);
}

TEST(Load, CtrlCClearsTheMainScreenOnATerminalWithoutAnAlternateScreen) {
  // The Linux console keeps one screen: the grid must not stay behind on it.
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  auto o = loadAt(home, 80, 24);
  o.env["TERM"] = "linux";
  e2e::Terminal t(o);
  ASSERT_TRUE(choose(t));
  ASSERT_TRUE(t.waitUntil([&] { return t.contains("Header") && t.contains("Footer"); }));
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_TRUE(t.cursorVisible());
  for (auto text : {"Header", "Main content", "Footer", "─", "│"})
    EXPECT_FALSE(t.contains(text)) << text << "\n" << t.dump();
}

TEST(Load, InvalidFilesPrintTheLineAndRecordTheEvent) {
  struct Case {
    std::string name;
    std::function<bool(const std::string& path)> make;
    bool needsPermissions = false;
  };
  const std::vector<Case> cases = {
      {"sub", [](const std::string& p) { return std::filesystem::create_directories(p); }},
      {"bad", [](const std::string& p) { return e2e::writeFile(p, "{\"hostname\": \"db1\""); }},
      {"numbers", [](const std::string& p) { return e2e::writeFile(p, "{\"secret\": 42}"); }},
      {"locked",
       [](const std::string& p) { return e2e::writeFile(p, "{}") && ::chmod(p.c_str(), 0) == 0; },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    ASSERT_TRUE(c.make(hostsDir(home) + "/" + c.name));
    // Root reads any file: the locked one is read by another user.
    auto as = c.needsPermissions ? testsupport::permissionUser() : testsupport::PermissionUser{};
    ASSERT_EQ(as.error, "");
    if (as.user) {
      ASSERT_TRUE(testsupport::handOver(home.path(), *as.user));
    }
    auto options = loadAt(home, 80, 24);
    options.user = as.user;
    e2e::Terminal t(options);
    ASSERT_TRUE(choose(t));
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_FALSE(t.altScreen());
    // The terminal turns the line feed into CR LF.
    EXPECT_NE(t.rawOutput().find("invalid config file. \r\n"), std::string::npos);
    EXPECT_TRUE(t.contains("invalid config file."));
    EXPECT_NE(logText(home).find("level=error msg=\"config not loaded\" loadFailed=" + c.name + "\n"),
              std::string::npos) << logText(home);
  }
}

TEST(Load, EmptyObjectOpensTheMainScreen) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/empty", "{}"));
  e2e::Terminal t(loadAt(home, 80, 24));
  ASSERT_TRUE(choose(t));
  ASSERT_TRUE(mainScreenShown(t));
  EXPECT_NE(logText(home).find("msg=\"config loading to ui\" loaded=empty"), std::string::npos);
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Load, LeavingTheMenuRecordsNothing) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  e2e::Terminal t(loadAt(home, 80, 24));
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitFor(kTitle));
  t.type("q");
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_TRUE(t.contains("leaving program..."));
  EXPECT_FALSE(t.contains("invalid config file."));
  EXPECT_EQ(logText(home).find("load"), std::string::npos) << logText(home);
}

// A file being written, or one a writer killed before its rename left, is not offered;
// every other entry is, hidden or not.
TEST(Load, MenuLeavesOutTheTemporariesOfWrites) {
  testsupport::TempHome home;
  for (const char* name : {"db1", ".hidden", ".quillon-replace-0123456789abcdef", ".quillon-new-0123456789abcdef"}) {
    ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/" + name, kValidHost));
  }
  e2e::Terminal t(loadAt(home, 80, 24));
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitUntil([&] { return t.contains(kTitle) && t.contains("db1") && t.contains(".hidden"); })) << t.dump();
  EXPECT_FALSE(t.contains(".quillon-")) << t.dump();
  t.type("q");
  ASSERT_TRUE(t.waitExit());
}

// A directory of more names than its first read brings: the menu starts before the rest
// is read, and moving down reaches every name in directory order, to the last.
TEST(Load, MenuOverALargeDirectoryReachesEveryName) {
  testsupport::TempHome home;
  // About 18 of these names fill the first read; each key waits for its frame (frames
  // come at most 60 times a second), so there are few of them.
  for (int i = 0; i < 40; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "host-%02d-", i);
    ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/" + name + std::string(190, 'x'), ""));
  }
  std::vector<std::string> order;
  for (const auto& entry : std::filesystem::directory_iterator(hostsDir(home)))
    order.push_back(entry.path().filename().string());
  e2e::Terminal t(loadAt(home, 220, 12));
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitFor("[x] " + order[0]));
  for (size_t i = 1; i < order.size(); ++i) {
    t.type("j");
    ASSERT_TRUE(t.waitFor("[x] " + order[i])) << i;
  }
  t.type(e2e::keys::Enter);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_NE(logText(home).find("loadFailed=" + order.back() + "\n"), std::string::npos) << logText(home);

  // Into a file, with no terminal's height to cut the page, the first frame is the
  // whole list.
  const std::string file = home.path() + "/frames";
  auto o = loadAt(home, 220, 12);
  o.binary = "/bin/sh";
  o.args = {"-c", "\"$0\" load >\"$1\"", testsupport::quillonBinary(), file};
  e2e::Terminal f(o);
  std::string list = "[x] " + order[0];
  for (size_t i = 1; i < order.size(); ++i) list += "\r\n[ ] " + order[i];
  ASSERT_TRUE(f.waitUntil([&] { return e2e::readFile(file).value_or("").find("menu exits in") != std::string::npos; }));
  f.type("q");
  ASSERT_TRUE(f.waitExit());
  EXPECT_NE(e2e::readFile(file).value_or("").find(list + "\r\n\r\nmenu exits in 60 seconds"), std::string::npos);
}

// The whole countdown runs in the menu's own tests at a short step; here only that the
// program's menu starts at 60 and steps once a second.
TEST(Load, CountdownStartsAtSixtyAndStepsOnceASecond) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  e2e::Terminal t(loadAt(home, 80, 24));
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitFor("menu exits in 60 seconds"));
  auto shown = std::chrono::steady_clock::now();
  ASSERT_TRUE(t.waitFor("menu exits in 59 seconds", 3000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 500ms);
  t.type("q");
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Load, MenuWithoutATerminalEndsWithStatusOneAndPrintsNothing) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  auto r = testsupport::runQuillon(home.path(), {"load"}, {{"TERM", "xterm-256color"}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(logText(home).find("load"), std::string::npos) << logText(home);
}

TEST(Load, MainScreenThatCannotStartEndsWithTheFatalReport) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  auto o = loadAt(home, 80, 24);
  o.env["TERM"] = "no-such-terminal";  // the inline menu needs no terminfo; the screen does
  e2e::Terminal t(o);
  ASSERT_TRUE(choose(t));
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.cursorVisible());
  // "YYYY/MM/DD HH:MM:SS " and the toolkit's own words, on the line below the menu.
  auto line = t.row(8);
  ASSERT_GE(line.size(), 20u) << line;
  EXPECT_EQ(line[4], '/');
  EXPECT_EQ(line[13], ':');
  EXPECT_EQ(line.substr(20), "terminal entry not found: no-such-terminal");
}

// Rows of the main screen that differ between the layouts, at width w and height h.
void expectWideLayout(const e2e::Terminal& t, int w, int h) {
  int middle = w - 64;
  EXPECT_EQ(t.row(0), "┌" + repeat("─", w - 2) + "┐");
  EXPECT_EQ(t.row(4), "├" + repeat("─", 30) + "┬" + repeat("─", middle) + "┬" + repeat("─", 30) + "┤");
  EXPECT_EQ(t.row(h - 5),
            "├" + repeat("─", 30) + "┴" + repeat("─", middle) + "┴" + repeat("─", 30) + "┤");
  EXPECT_EQ(t.row(h - 1), "└" + repeat("─", w - 2) + "┘");
  int mainPad = (middle - 12) / 2;
  EXPECT_EQ(t.row(5), "│" + repeat(" ", 13) + "Menu" + repeat(" ", 13) + "│" + repeat(" ", mainPad) +
                          "Main content" + repeat(" ", middle - 12 - mainPad) + "│" +
                          repeat(" ", 11) + "Side Bar" + repeat(" ", 11) + "│");
}

void expectNarrowLayout(const e2e::Terminal& t, int w, int h) {
  int pad = (w - 2 - 12) / 2;
  EXPECT_EQ(t.row(4), "├" + repeat("─", w - 2) + "┤");
  EXPECT_EQ(t.row(h - 5), "├" + repeat("─", w - 2) + "┤");
  EXPECT_EQ(t.row(5), "│" + repeat(" ", pad) + "Main content" + repeat(" ", w - 14 - pad) + "│");
  EXPECT_FALSE(t.contains("Menu"));
  EXPECT_FALSE(t.contains("Side Bar"));
}

TEST(LoadedScreen, CellsAtEachWidth) {
  struct Case {
    int cols;
    bool wide;
  };
  for (const Case c : {Case{120, true}, Case{100, true}, Case{99, false}}) {
    SCOPED_TRACE(c.cols);
    testsupport::TempHome home;
    ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
    e2e::Terminal t(loadAt(home, c.cols, 40));
    ASSERT_TRUE(choose(t));
    ASSERT_TRUE(mainScreenShown(t));
    t.settle();
    int pad = (c.cols - 2 - 6) / 2;
    EXPECT_EQ(t.row(1), "│" + repeat(" ", pad) + "Header" + repeat(" ", c.cols - 8 - pad) + "│");
    EXPECT_EQ(t.row(36), "│" + repeat(" ", pad) + "Footer" + repeat(" ", c.cols - 8 - pad) + "│");
    if (c.wide) expectWideLayout(t, c.cols, 40); else expectNarrowLayout(t, c.cols, 40);
    // White on black in the panels; white lines on the terminal's own background.
    auto text = t.cell(1 + pad, 1), panel = t.cell(2, 20), line = t.cell(0, 4);
    EXPECT_EQ(text.text, "H");
    EXPECT_TRUE(text.fg.isIndex(15));
    EXPECT_TRUE(text.bg.isIndex(0));
    EXPECT_TRUE(panel.bg.isIndex(0));
    EXPECT_TRUE(line.fg.isIndex(15));
    EXPECT_EQ(line.bg.kind, e2e::Color::Kind::Default);
    t.type(e2e::keys::CtrlC);
    ASSERT_TRUE(t.waitExit());
  }
}

TEST(LoadedScreen, ResizeAcrossOneHundredColumnsSwitchesLayouts) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  e2e::Terminal t(loadAt(home, 100, 30));
  ASSERT_TRUE(choose(t));
  ASSERT_TRUE(mainScreenShown(t));
  ASSERT_TRUE(t.waitFor("Side Bar"));
  t.settle();
  expectWideLayout(t, 100, 30);

  auto bytesBefore = t.bytesRead();
  t.resize(99, 30);
  ASSERT_TRUE(t.waitUntil([&] { return !t.contains("Side Bar") && t.row(29).starts_with("└"); }));
  t.settle();
  expectNarrowLayout(t, 99, 30);
  EXPECT_EQ(t.row(29), "└" + repeat("─", 97) + "┘");
  // One clear and one redraw (about 2.5 kB here), not a flicker of several.
  auto written = t.rawOutput().substr(bytesBefore);
  std::size_t clears = 0;
  for (auto at = written.find("\x1b[2J"); at != std::string::npos; at = written.find("\x1b[2J", at + 1))
    ++clears;
  EXPECT_EQ(clears, 1u);
  EXPECT_LT(written.size(), 2u * 99 * 30);

  t.resize(120, 40);
  ASSERT_TRUE(t.waitUntil([&] { return t.contains("Side Bar") && t.row(39).starts_with("└"); }));
  t.settle();
  expectWideLayout(t, 120, 40);
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(LoadedScreen, SmallTerminalCutsTheGridAtItsEdge) {
  testsupport::TempHome home;
  ASSERT_TRUE(e2e::writeFile(hostsDir(home) + "/db1", kValidHost));
  e2e::Terminal t(loadAt(home, 50, 9));
  ASSERT_TRUE(choose(t));
  ASSERT_TRUE(mainScreenShown(t));
  t.settle();
  // The panels keep 62 cells and 3 lines; the middle row has none.
  EXPECT_EQ(t.row(0), "┌" + repeat("─", 49));
  EXPECT_EQ(t.row(1), "│" + repeat(" ", 28) + "Header");  // row() drops trailing spaces
  EXPECT_EQ(t.row(4), "├" + repeat("─", 49));
  EXPECT_EQ(t.row(5), "├" + repeat("─", 49));
  EXPECT_EQ(t.row(6), "│" + repeat(" ", 28) + "Footer");
  EXPECT_EQ(t.row(8), "│");
  EXPECT_TRUE(t.cell(49, 8).bg.isIndex(0));  // the panel reaches the edge
  EXPECT_FALSE(t.contains("Main content"));

  // Here the grid does not fit, so the view keys move it: l shows its right-hand side.
  t.type("l");
  ASSERT_TRUE(t.waitUntil([&] { return t.row(0).ends_with("┐"); }));
  t.type("G");
  ASSERT_TRUE(t.waitUntil([&] { return t.row(5).ends_with("┘"); }));
  t.type("g");
  ASSERT_TRUE(t.waitUntil([&] { return t.row(0) == "┌" + repeat("─", 49); }));
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

}  // namespace
