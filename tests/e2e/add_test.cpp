// quillon add, driven through a pseudo-terminal as a user would drive it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace keys = e2e::keys;

// Where the form puts things on an 80x24 screen: the entry areas start in column 15
// (border, padding, "databaseName" and one cell), fields on rows 2, 4, 6, 8, buttons on
// row 10 ("  Save  " from column 2, "  Quit  " from column 12).
constexpr int entryX = 15;
constexpr int fieldRow[4] = {2, 4, 6, 8};
constexpr int buttonRow = 10;
constexpr int saveX = 2, quitX = 12;

struct Values {
  std::string hostname, databaseName, username, password;
};

std::string hostFile(const Values& v) {
  return "{\n \"secret\": \"" + v.password + "\",\n \"hostname\": \"" + v.hostname + "\",\n \"databaseName\": \"" +
         v.databaseName + "\",\n \"username\": \"" + v.username + "\"\n}";
}

// One run of quillon add in a home of the test's own, prepared before the start.
class AddRun {
 public:
  explicit AddRun(const std::string& home, std::map<std::string, std::string> env = {}, int cols = 80, int rows = 24,
                  std::optional<testsupport::User> user = {})
      : t_(options(home, std::move(env), cols, rows, user)), home_(home) {}
  e2e::Terminal& t() { return t_; }
  std::string hosts() const { return home_ + "/.quillon/hosts"; }
  std::string log() const { return e2e::readFile(home_ + "/.quillon/logs/log").value_or(""); }

  // The log's lines without their time stamps.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    std::string all = log();
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      size_t level = line.find(" level=");
      out.push_back(level == std::string::npos ? line : line.substr(level + 1));
      start = end + 1;
    }
    return out;
  }

  // The first frame is complete once the cursor has come to rest in the hostname field.
  bool formShown() {
    return t_.waitUntil([&] {
      return t_.contains("define database") && t_.contains("Quit") && t_.cursorVisible() &&
             t_.cursor() == std::pair{entryX, fieldRow[0]};
    });
  }

  void fill(const Values& v) {
    t_.type(v.hostname);
    t_.type(keys::Tab);
    t_.type(v.databaseName);
    t_.type(keys::Tab);
    t_.type(v.username);
    t_.type(keys::Tab);
    t_.type(v.password);
  }

 private:
  static e2e::Options options(const std::string& home, std::map<std::string, std::string> env, int cols, int rows,
                              std::optional<testsupport::User> user) {
    e2e::Options o;
    o.user = user;
    o.args = {"add"};
    o.home = home;
    o.env = std::move(env);
    o.cols = cols;
    o.rows = rows;
    return o;
  }
  e2e::Terminal t_;
  std::string home_;
};

// Waits for the cursor to come to rest at (x, y): it moves after the text is drawn.
bool cursorAt(e2e::Terminal& t, int x, int y) {
  return t.waitUntil([&] { return t.cursor() == std::pair{x, y}; }, std::chrono::milliseconds(2000));
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

using e2e::expectSameTermios;
using e2e::pristineTermios;

void expectTerminalRestored(e2e::Terminal& t, const ::termios& pristine) {
  EXPECT_FALSE(t.altScreen());
  EXPECT_TRUE(t.cursorVisible());
  EXPECT_EQ(t.mouseMode(), 0);
  auto tio = t.ptyTermios();
  ASSERT_TRUE(tio);
  expectSameTermios(*tio, pristine);
}

const std::regex fatalLine(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$)");

// The text of the fatal report line on the screen, or "" when there is none.
std::string fatalMessage(const e2e::Terminal& t) {
  for (const auto& line : t.lines()) {
    std::smatch m;
    if (std::regex_match(line, m, fatalLine)) return m[1];
  }
  return "";
}

TEST(Add, EveryWayOutSavesTheCompleteForm) {
  ::termios pristine = pristineTermios();
  struct Case {
    const char* name;
    std::function<void(e2e::Terminal&)> leave;
  };
  const std::vector<Case> cases = {
      {"Enter on Save", [](e2e::Terminal& t) { t.type(keys::Enter); t.type(keys::Enter); }},
      {"Enter on Quit", [](e2e::Terminal& t) { t.type(keys::Tab); t.type(keys::Tab); t.type(keys::Enter); }},
      {"Ctrl+C", [](e2e::Terminal& t) { t.type(keys::CtrlC); }},
      {"click on Save", [](e2e::Terminal& t) { t.click(saveX + 3, buttonRow); }},
      {"click on Quit", [](e2e::Terminal& t) { t.click(quitX + 3, buttonRow); }},
  };
  const Values v{"db1", "inventory", "reporter", "s3cr3t-Pw"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    AddRun run(home.path());
    ASSERT_TRUE(run.formShown()) << run.t().dump();
    run.fill(v);
    ASSERT_TRUE(run.t().waitFor("*********"));
    c.leave(run.t());
    auto exit = run.t().waitExit();
    ASSERT_TRUE(exit) << run.t().dump();
    EXPECT_EQ(exit->code, 0);
    EXPECT_EQ(e2e::readFile(run.hosts() + "/db1"), hostFile(v));
    struct stat st {};
    ASSERT_EQ(::stat((run.hosts() + "/db1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(run.events(), (std::vector<std::string>{"level=info msg=created file=db1"}));
    // The password reaches the host file and nothing else.
    EXPECT_EQ(run.t().rawOutput().find(v.password), std::string::npos);
    EXPECT_EQ(run.log().find(v.password), std::string::npos);
    expectTerminalRestored(run.t(), pristine);
  }
}

TEST(Add, FormLayoutColoursAndStars) {
  testsupport::TempHome home;
  AddRun run(home.path(), {{"LANG", "C"}});  // wide characters still measured right
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  EXPECT_TRUE(t.altScreen());
  EXPECT_NE(t.mouseMode(), 0);
  EXPECT_EQ(t.row(0).substr(0, 18), "\u250cdefine database");
  EXPECT_TRUE(t.cell(1, 0).fg.isIndex(11));
  EXPECT_TRUE(t.cell(1, 0).bg.isIndex(8));
  EXPECT_TRUE(t.cell(40, 12).bg.isIndex(8));
  EXPECT_TRUE(startsWith(t.row(2), "\u2502 hostname     ")) << t.row(2);
  EXPECT_EQ(t.row(3), "\u2502" + std::string(78, ' ') + "\u2502");  // a blank row between rows
  EXPECT_TRUE(startsWith(t.row(4), "\u2502 databaseName "));
  EXPECT_TRUE(startsWith(t.row(10), "\u2502   Save      Quit  "));
  EXPECT_TRUE(cursorAt(t, entryX, fieldRow[0]));
  EXPECT_TRUE(t.cursorVisible());

  t.type("d\u00e9\u4e16");
  ASSERT_TRUE(t.waitFor("hostname     d\u00e9\u4e16"));
  EXPECT_TRUE(cursorAt(t, entryX + 4, fieldRow[0]));
  t.type(keys::Tab);
  t.type(keys::Tab);
  t.type(keys::Tab);
  t.type("p\u00e4ss w\u4e16rd");  // nine characters: one star each, whatever its width
  EXPECT_TRUE(cursorAt(t, entryX + 9, fieldRow[3]));
  EXPECT_TRUE(startsWith(t.row(8), "\u2502 password     ********* ")) << t.row(8);
  EXPECT_FALSE(t.contains("w\u4e16rd"));
}

// The focus shows as the cursor in a field, or as the reversed button with no cursor.
bool focusOn(const e2e::Terminal& t, int item) {
  if (item < 4) return t.cursorVisible() && t.cursor().second == fieldRow[item];
  int x = item == 4 ? saveX : quitX;
  return !t.cursorVisible() && t.cell(x + 2, buttonRow).reverse && !t.cell((item == 4 ? quitX : saveX) + 2, buttonRow).reverse;
}

TEST(Add, FocusTable) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  struct Step {
    std::string_view keys;
    int focus;
  };
  const std::vector<Step> steps = {
      {keys::BackTab, 5},  // from hostname to Quit
      {keys::Tab, 0},      // from Quit to hostname
      {keys::Tab, 1},      {keys::Up, 1},       {keys::Down, 1},
      {keys::Escape, 0},   {keys::Enter, 1},    {keys::Enter, 2},  {keys::Enter, 3},
      {keys::Enter, 4},    // Enter in the password field goes to Save
      {keys::Tab, 5},      {keys::BackTab, 4},  {keys::Up, 4},     {keys::Escape, 0},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    t.type(steps[i].keys);
    if (steps[i].keys == keys::Escape) t.settle(std::chrono::milliseconds(60));
    EXPECT_TRUE(t.waitUntil([&] { return focusOn(t, steps[i].focus); }, std::chrono::milliseconds(2000)))
        << "expected focus " << steps[i].focus;
  }
  EXPECT_FALSE(t.waitExit(std::chrono::milliseconds(50)));
}

TEST(Add, BlankValueIsRefusedWithStatusZero) {
  const std::vector<Values> cases = {
      {"", "inventory", "reporter", "pw"},
      {"db1", "inventory", "reporter", ""},
      {"db1", "", "", ""},
  };
  for (const auto& v : cases) {
    SCOPED_TRACE(v.hostname + "|" + v.password);
    testsupport::TempHome home;
    AddRun run(home.path());
    ASSERT_TRUE(run.formShown());
    run.fill(v);
    run.t().type(keys::CtrlC);
    auto exit = run.t().waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    EXPECT_TRUE(run.t().contains("blank value provided. unable to save config, please retry."));
    EXPECT_EQ(run.events(), (std::vector<std::string>{
                                "level=warning msg=\"zero length input value not allowed\" add config=\"empty form\""}));
    EXPECT_TRUE(e2e::sortedEntries(run.hosts()).empty());
  }
}

TEST(Add, ValuesOfOneSpaceAreSavedAsTyped) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  const Values v{" ", "inventory", " ", " "};
  run.fill(v);
  run.t().type(keys::CtrlC);
  auto exit = run.t().waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(e2e::readFile(run.hosts() + "/ "), hostFile(v));
  EXPECT_EQ(run.events(), (std::vector<std::string>{"level=info msg=created file=\" \""}));
}

TEST(Add, TakenAndUnsafeNamesAreRefusedWithStatusOne) {
  struct Case {
    std::string hostname;
    std::string line;
    std::string event;
  };
  const std::string duplicate = "duplicate hostname used. unable to save config, please retry.";
  const std::string invalid = "invalid hostname used. unable to save config, please retry.";
  const std::string dupEvent = "level=warning msg=\"duplicate configuration file names not allowed\" duplicate file=";
  const std::string badEvent = "level=warning msg=\"host name must be a plain file name\" invalid hostname=";
  const std::vector<Case> cases = {
      {"taken", duplicate, dupEvent + "taken"},
      {"folder", duplicate, dupEvent + "folder"},
      {"link", duplicate, dupEvent + "link"},
      {".", invalid, badEvent + "."},
      {"..", invalid, badEvent + ".."},
      {"a/b", invalid, badEvent + "a/b"},
      {"../x", invalid, badEvent + "../x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hostname);
    testsupport::TempHome home;
    std::string hosts = home.path() + "/.quillon/hosts";
    ASSERT_TRUE(e2e::writeFile(hosts + "/taken", "keep me"));
    fs::create_directories(hosts + "/folder");
    fs::create_directories(hosts + "/a");
    fs::create_symlink("taken", hosts + "/link");
    AddRun run(home.path());
    ASSERT_TRUE(run.formShown());
    run.fill({c.hostname, "inventory", "reporter", "pw"});
    run.t().type(keys::CtrlC);
    auto exit = run.t().waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(run.t().contains(c.line));
    EXPECT_EQ(run.events(), (std::vector<std::string>{c.event}));
    EXPECT_EQ(e2e::sortedEntries(hosts), (std::vector<std::string>{"a", "folder", "link", "taken"}));
    EXPECT_TRUE(e2e::sortedEntries(hosts + "/a").empty());
    EXPECT_FALSE(fs::exists(home.path() + "/.quillon/x"));
    EXPECT_EQ(e2e::readFile(hosts + "/taken"), "keep me");
  }
}

TEST(Add, HostsDirectoryThatCannotBeSearchedRefusesEverySave) {
  struct Case {
    const char* name;
    bool needsPermissions;
    std::function<void(const std::string&)> make;
  };
  const std::vector<Case> cases = {
      // stat answers "not a directory", which is not "no such file".
      {"a regular file", false, [](const std::string& p) { ASSERT_TRUE(e2e::writeFile(p, "x")); }},
      {"no search permission", true,
       [](const std::string& p) {
         fs::create_directories(p);
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempHome home;
    std::string hosts = home.path() + "/locked";
    c.make(hosts);
    // Permission bits bind root only through another user.
    auto as = c.needsPermissions ? testsupport::permissionUser() : testsupport::PermissionUser{};
    ASSERT_EQ(as.error, "");
    if (as.user) {
      ASSERT_TRUE(testsupport::handOver(home.path(), *as.user));
    }
    AddRun run(home.path(), {{"HOSTSDIRECTORY", hosts}}, 80, 24, as.user);
    ASSERT_TRUE(run.formShown());
    run.fill({"db1", "inventory", "reporter", "pw"});
    run.t().type(keys::CtrlC);
    auto exit = run.t().waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_TRUE(run.t().contains("duplicate hostname used. unable to save config, please retry."));
  }
}

TEST(Add, MissingHostsDirectoryIsAFatalReport) {
  testsupport::TempHome home;
  std::string missing = home.path() + "/missing";
  AddRun run(home.path(), {{"HOSTSDIRECTORY", missing}}, 120);  // the report fits one row
  ASSERT_TRUE(run.formShown());
  run.fill({"db1", "inventory", "reporter", "pw"});
  run.t().type(keys::CtrlC);
  auto exit = run.t().waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_EQ(fatalMessage(run.t()), "unable to create file: " + missing + "/db1");
  EXPECT_TRUE(run.events().empty());
  EXPECT_FALSE(fs::exists(missing));
}

TEST(Add, LongValueScrollsAndIsTakenWhole) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  std::string longName;
  for (int i = 0; i < 100; ++i) longName += static_cast<char>('a' + i % 26);
  t.type(longName);
  // The area shows the last 62 characters and the cursor in the cell after them.
  ASSERT_TRUE(t.waitFor(longName.substr(38)));
  EXPECT_TRUE(cursorAt(t, entryX + 62, fieldRow[0]));
  EXPECT_FALSE(t.contains(longName.substr(37)));
  t.type(keys::Home);
  ASSERT_TRUE(t.waitFor(longName.substr(0, 63)));
  EXPECT_TRUE(cursorAt(t, entryX, fieldRow[0]));
  EXPECT_TRUE(startsWith(t.row(2), "\u2502 hostname     " + longName.substr(0, 63) + " \u2502"));
  t.type(keys::Tab);
  t.type("i");
  t.type(keys::Tab);
  t.type("u");
  t.type(keys::Tab);
  t.type("p");
  t.type(keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(e2e::readFile(run.hosts() + "/" + longName), hostFile({longName, "i", "u", "p"}));
}

TEST(Add, PasteIsTakenWholeAndInOrderWithKeysInside) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  // 100,000 characters in one write, with characters of two, three and four bytes that
  // fall across any block boundary, and now and then keys that move the cursor in the
  // middle of it: Left, a character, Right (it lands before the last one), and a
  // character taken back with Backspace.
  const std::string pieces[] = {"abc", "\xc3\xa9", "\xe6\xbc\xa2", "\xf0\x9f\x98\x80", "xyz0123456789"};
  std::string paste = "pasted" + std::string(keys::Tab), want;
  for (int i = 0; i < 20000; ++i) {
    const std::string& piece = pieces[i % 5];
    paste += piece;
    want += piece;
    if (i % 2000 == 4) {  // after "xyz0123456789": Left steps over its "9"
      paste += std::string(keys::Left) + "^" + std::string(keys::Right) + "q" + std::string(keys::Backspace);
      want.insert(want.size() - 1, "^");
    }
  }
  paste += std::string(keys::Tab) + "u" + std::string(keys::Tab) + "p" + std::string(keys::CtrlC);
  t.type(paste);
  auto exit = t.waitExit(std::chrono::milliseconds(20000));
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  auto saved = e2e::readFile(run.hosts() + "/pasted");
  ASSERT_TRUE(saved);
  const std::string wantFile = hostFile({"pasted", want, "u", "p"});
  auto differ = std::mismatch(saved->begin(), saved->end(), wantFile.begin(), wantFile.end()).first - saved->begin();
  EXPECT_TRUE(*saved == wantFile) << "first difference at byte " << differ << " of " << saved->size() << ": "
                                  << saved->substr(static_cast<size_t>(std::max<long>(0, differ - 20)), 60);
}

TEST(Add, EditingKeysAndMouseClicksPlaceTheCursor) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  t.type("abcdef");
  t.press(e2e::Special::Left);
  t.press(e2e::Special::Backspace);  // abcdf
  t.press(e2e::Special::Home);
  t.press(e2e::Special::Delete);     // bcdf
  t.press(e2e::Special::End);
  t.type("g");                       // bcdfg
  ASSERT_TRUE(t.waitFor("hostname     bcdfg"));
  t.click(entryX + 2, fieldRow[0]);  // on "d"
  t.type("X");                       // bcXdfg
  t.click(60, fieldRow[1]);          // beyond the (empty) text of databaseName
  t.type("db");
  t.click(4, fieldRow[2]);           // on the label: focus only
  t.type("user");
  t.click(entryX + 1, fieldRow[3]);
  t.type("pw");
  ASSERT_TRUE(t.waitFor("password     **"));
  t.click(60, fieldRow[1]);
  t.type("2");
  t.click(entryX, fieldRow[2]);      // before "user"
  t.type("-");
  ASSERT_TRUE(t.waitFor("username     -user"));
  t.click(saveX + 1, buttonRow);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
  EXPECT_EQ(e2e::readFile(run.hosts() + "/bcXdfg"), hostFile({"bcXdfg", "db2", "-user", "pw"}));
}

TEST(Add, ResizeRedrawsTheForm) {
  testsupport::TempHome home;
  AddRun run(home.path());
  ASSERT_TRUE(run.formShown());
  auto& t = run.t();
  t.type(std::string(60, 'h'));
  ASSERT_TRUE(t.waitFor(std::string(60, 'h')));
  t.resize(50, 16);
  // The entry area now ends before the padding and the border: 50 - 4 - 13 = 33 cells,
  // 32 characters and the cursor's cell.
  const std::string narrowed = "\u2502 hostname     " + std::string(32, 'h') + "  \u2502";
  ASSERT_TRUE(t.waitUntil([&] { return t.row(2) == narrowed && t.row(15).find("\u2518") != std::string::npos; }));
  EXPECT_TRUE(cursorAt(t, entryX + 32, fieldRow[0]));
  EXPECT_EQ(t.row(0).substr(t.row(0).size() - 3), "\u2510");
  EXPECT_TRUE(t.contains("Save      Quit"));
  // Too small to show anything useful, then back: nothing breaks, the text is kept.
  t.resize(6, 2);
  t.settle();
  t.resize(80, 24);
  ASSERT_TRUE(t.waitFor(std::string(60, 'h')));
  ASSERT_TRUE(t.waitFor("Save      Quit"));
}

TEST(Add, EightColourTerminalGetsTheNearestColours) {
  testsupport::TempHome home;
  AddRun run(home.path(), {{"TERM", "xterm"}});
  ASSERT_TRUE(run.formShown());
  // Gray falls to black, bright yellow to yellow.
  EXPECT_TRUE(run.t().cell(40, 12).bg.isIndex(0));
  EXPECT_TRUE(run.t().cell(1, 0).fg.isIndex(3));
  run.t().type(keys::CtrlC);
  ASSERT_TRUE(run.t().waitExit());
}

TEST(Add, NoTerminalIsAFatalReport) {
  testsupport::TempHome home;
  testsupport::ProcessOptions o;
  // A new session has no controlling terminal, and the pipes are none either.
  o.program = "setsid";
  o.args = {"--wait", testsupport::quillonBinary(), "add"};
  o.inheritEnv = false;
  o.env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}};
  auto r = testsupport::runProcess(o);
  ASSERT_TRUE(r.exited()) << r;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(std::regex_match(r.err, std::regex(
      R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d unable to open the terminal: open /dev/tty: no such device or address\n)")))
      << r;
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(home.path() + "/.quillon/logs/log") &&
               !e2e::readFile(home.path() + "/.quillon/logs/log")->empty());
}

TEST(Add, TerminalThatCannotBeDrivenIsAFatalReport) {
  struct Case {
    std::string term;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown-terminal", "terminal entry not found: unknown-terminal"},
      {"dumb", "terminal cannot be driven: dumb has no cursor addressing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term);
    testsupport::TempHome home;
    AddRun run(home.path(), {{"TERM", c.term}});
    auto exit = run.t().waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 1);
    EXPECT_EQ(fatalMessage(run.t()), c.message);
    EXPECT_FALSE(run.t().altScreen());
    EXPECT_TRUE(run.events().empty());
    EXPECT_TRUE(e2e::sortedEntries(run.hosts()).empty());
  }
}

}  // namespace
