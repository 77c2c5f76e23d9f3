#include "chooser/chooser.h"

#include <dirent.h>
#include <sys/stat.h>

#include <any>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/database.h"
#include "support/temp_home.h"
#include "term/term.h"

namespace {

using chooser::Menu;
using mvu::Cmd;

const std::string title = "choose db to load, \"l\" or enter will load your choice";

mvu::Msg key(std::string name) { return mvu::Msg{mvu::KeyMsg{std::move(name)}}; }
mvu::Msg tickMessage() { return mvu::Msg{std::any(chooser::Tick{})}; }
mvu::Msg sizeMessage(int width, int height) { return mvu::Msg{mvu::SizeMsg{width, height}}; }

std::vector<std::string> names(int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back("db" + std::to_string(i));
  return out;
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// Hands the names over a few at a time, as a directory read in parts brings them, and
// fails instead of the read after the last one when `fail` is set.
chooser::MoreNames inBatches(std::vector<std::string> names, size_t batch, bool fail = false) {
  auto next = std::make_shared<size_t>(0);
  return [names = std::move(names), batch, fail, next](base::NameList& list) -> base::Result<bool> {
    if (*next >= names.size() && fail) return std::unexpected(base::Error{"readdirent: input/output error", EIO});
    for (size_t end = std::min(names.size(), *next + batch); *next < end; ++*next) list.add(names[*next]);
    return *next < names.size() || fail;
  };
}

// A menu driven as the runtime drives it: the reads it asks for wait in a queue and are
// delivered only when the test says, between other messages.
struct Driven {
  Menu menu;
  std::deque<mvu::Cmd> reads;
  mvu::Cmd send(const mvu::Msg& msg) {
    auto [next, cmd] = menu.Update(msg);
    menu = std::move(next);
    if (cmd.kind() == Cmd::Kind::Timer && cmd.after() == mvu::Clock::duration::zero()) reads.push_back(cmd);
    return cmd;
  }
  bool deliverRead() {
    if (reads.empty()) return false;
    mvu::Cmd read = std::move(reads.front());
    reads.pop_front();
    send(mvu::Msg{read.make()(mvu::Clock::now())});
    return true;
  }
};

TEST(MenuUpdate, KeysMoveChooseAndQuit) {
  struct Case {
    const char* what;
    int entries;
    std::vector<std::string> keys;
    std::int64_t cursor;
    Cmd::Kind lastCmd;
    bool leaving;
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"j moves down", 3, {"j"}, 1, Cmd::Kind::None, false, {}},
      {"down moves down", 3, {"down", "down"}, 2, Cmd::Kind::None, false, {}},
      {"j stops on the last entry", 3, {"j", "j", "j", "down"}, 2, Cmd::Kind::None, false, {}},
      {"k stops on the first entry", 3, {"k", "up"}, 0, Cmd::Kind::None, false, {}},
      {"up after down", 3, {"down", "down", "up"}, 1, Cmd::Kind::None, false, {}},
      {"empty list stays at 0", 0, {"j", "down", "k", "up"}, 0, Cmd::Kind::None, false, {}},
      {"one entry stays at 0", 1, {"j", "down"}, 0, Cmd::Kind::None, false, {}},
      {"keys that change nothing", 3,
       {"alt+j", "J", "K", "left", "right", "jj", "", "alt+down", "x", "tab", "ctrl+j"}, 0, Cmd::Kind::None, false, {}},
      {"l chooses", 3, {"j", "l"}, 1, Cmd::Kind::Quit, false, "db1"},
      {"enter chooses", 3, {"j", "j", "enter"}, 2, Cmd::Kind::Quit, false, "db2"},
      {"second choice dropped", 3, {"enter", "j", "enter"}, 1, Cmd::Kind::Quit, false, "db0"},
      {"q after a choice keeps the name", 3, {"j", "enter", "q"}, 1, Cmd::Kind::Quit, true, "db1"},
      {"enter on an empty list is ignored", 0, {"enter", "l"}, 0, Cmd::Kind::None, false, {}},
      {"q quits", 3, {"j", "q"}, 1, Cmd::Kind::Quit, true, {}},
      {"esc quits", 3, {"esc"}, 0, Cmd::Kind::Quit, true, {}},
      {"ctrl+c quits", 0, {"ctrl+c"}, 0, Cmd::Kind::Quit, true, {}},
      {"alt+q does not quit", 3, {"alt+q", "Q"}, 0, Cmd::Kind::None, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Menu m = chooser::MakeMenu(title, names(c.entries));
    Cmd last;
    for (const auto& k : c.keys) {
      auto [next, command] = m.Update(key(k));
      m = std::move(next);
      last = std::move(command);
    }
    EXPECT_EQ(m.cursor, c.cursor);
    EXPECT_EQ(last.kind(), c.lastCmd);
    EXPECT_EQ(m.leaving, c.leaving);
    EXPECT_EQ(m.secondsLeft, 60);
    EXPECT_EQ(m.chosen, c.chosen);
  }
}

TEST(MenuUpdate, CountdownAndOtherMessages) {
  Menu m = chooser::MakeMenu(title, names(2));
  EXPECT_EQ(m.Init().kind(), Cmd::Kind::Timer);
  EXPECT_EQ(m.Init().after(), std::chrono::seconds(1));
  // The timer's message is one countdown step.
  std::any made = m.Init().make()(mvu::Clock::now());
  EXPECT_NE(std::any_cast<chooser::Tick>(&made), nullptr);
  // A shorter step set for a test is kept by every step after the first.
  Menu fast = chooser::MakeMenu(title, names(2), std::chrono::milliseconds(10));
  EXPECT_EQ(fast.Init().after(), std::chrono::milliseconds(10));
  EXPECT_EQ(fast.Update(tickMessage()).second.after(), std::chrono::milliseconds(10));

  for (int i = 59; i >= 0; --i) {
    auto [next, command] = m.Update(tickMessage());
    m = std::move(next);
    ASSERT_EQ(m.secondsLeft, i);
    ASSERT_EQ(command.kind(), Cmd::Kind::Timer);
    ASSERT_EQ(command.after(), std::chrono::seconds(1));
    ASSERT_FALSE(m.leaving);
  }
  auto [ended, command] = m.Update(tickMessage());
  EXPECT_EQ(ended.secondsLeft, 0);
  EXPECT_TRUE(ended.leaving);
  EXPECT_EQ(command.kind(), Cmd::Kind::Quit);
  EXPECT_EQ(ended.View(), "leaving program...");

  // A size report and a message of another kind change nothing the page shows.
  auto [sized, none] = m.Update(sizeMessage(120, 40));
  EXPECT_FALSE(none);
  EXPECT_EQ(sized.View(), m.View());
  auto [other, none2] = m.Update(mvu::Msg{std::any(42)});
  EXPECT_FALSE(none2);
  EXPECT_EQ(other.View(), m.View());
  EXPECT_FALSE(ended.chosen);
}

TEST(MenuUpdate, TheRestIsReadBeforeAKeyOrAStepAndAFailedReadEndsTheMenu) {
  term::initColoursAt(term::ColourLevel::None);
  struct Case {
    const char* what;
    std::optional<mvu::Msg> msg;  // none: the reads the menu asks for, delivered until it stops asking
    bool fail;
    std::int64_t cursor;
    std::int64_t secondsLeft;
    Cmd::Kind cmd;
    bool leaving;
  };
  const std::vector<Case> cases = {
      {"the reads come one after another", std::nullopt, false, 0, 60, Cmd::Kind::None, false},
      {"a key reads the rest first", key("j"), false, 1, 60, Cmd::Kind::None, false},
      {"so does a countdown step", tickMessage(), false, 0, 59, Cmd::Kind::Timer, false},
      {"and a quit key", key("q"), false, 0, 60, Cmd::Kind::Quit, true},
      {"a failed read ends the menu", std::nullopt, true, 0, 60, Cmd::Kind::Quit, false},
      {"and drops the key that needed it", key("j"), true, 0, 60, Cmd::Kind::Quit, false},
      {"or the countdown step", tickMessage(), true, 0, 60, Cmd::Kind::Quit, false},
  };
  const std::vector<std::string> all = {"db0", "db1", "db2", "db3", "db4", "db5"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Driven d;
    d.menu = chooser::MakeMenu(title, {"db0"}, inBatches(std::vector<std::string>(all.begin() + 1, all.end()), 1, c.fail));
    d.send(sizeMessage(80, 9));  // 2 list lines: 3 names tell that the page does not fit
    ASSERT_EQ(d.menu.entries->names.size(), 3u);
    ASSERT_EQ(d.reads.size(), 1u);
    const std::string firstFrame = d.menu.View();
    Cmd last;
    if (c.msg) {
      last = d.send(*c.msg);
    } else {
      while (!d.reads.empty()) {
        mvu::Cmd read = std::move(d.reads.front());
        d.reads.pop_front();
        last = d.send(mvu::Msg{read.make()(mvu::Clock::now())});
      }
    }
    EXPECT_EQ(d.menu.cursor, c.cursor);
    EXPECT_EQ(d.menu.secondsLeft, c.secondsLeft);
    EXPECT_EQ(last.kind(), c.cmd);
    EXPECT_EQ(d.menu.leaving, c.leaving);
    EXPECT_EQ(d.menu.entries->names.size(), all.size());
    // A read still queued finds nothing left to read, and asks for no other.
    const std::string shown = d.menu.View();
    for (int i = 0; i < 3 && d.deliverRead(); ++i) {
    }
    EXPECT_TRUE(d.reads.empty());
    EXPECT_EQ(d.menu.View(), shown);
    if (c.fail) {
      ASSERT_TRUE(d.menu.failure);
      EXPECT_EQ(d.menu.failure->message, "readdirent: input/output error");
      EXPECT_EQ(d.menu.View(), firstFrame);
    } else {
      EXPECT_FALSE(d.menu.failure);
      // As the menu over the whole list shows it after the same messages.
      Menu whole = chooser::MakeMenu(title, all).Update(sizeMessage(80, 9)).first;
      if (c.msg) whole = whole.Update(*c.msg).first;
      EXPECT_EQ(d.menu.View(), whole.View());
    }
  }
}

TEST(MenuView, PageBytes) {
  const std::string help256 =
      "\x1b[38;5;241mj/k, up/down: select\x1b[0m\x1b[38;5;236m \xe2\x80\xa2 \x1b[0m"
      "\x1b[38;5;241menter: choose\x1b[0m\x1b[38;5;236m \xe2\x80\xa2 \x1b[0m\x1b[38;5;241mq, esc: quit\x1b[0m";
  const std::string helpPlain = "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit";
  struct Case {
    term::ColourLevel level;
    std::vector<std::string> choices;
    std::int64_t cursor;
    std::string want;
  };
  const std::vector<Case> cases = {
      {term::ColourLevel::None, {}, 0, title + "\n\n\n\nmenu exits in 60 seconds\n\n" + helpPlain},
      {term::ColourLevel::None, {"alpha"}, 0, title + "\n\n\n[x] alpha\n\nmenu exits in 60 seconds\n\n" + helpPlain},
      {term::ColourLevel::None, {"alpha", "beta", "gamma"}, 1,
       title + "\n\n\n[ ] alpha\n[x] beta\n[ ] gamma\n\nmenu exits in 60 seconds\n\n" + helpPlain},
      {term::ColourLevel::Palette256, {}, 0,
       title + "\n\n\n\nmenu exits in \x1b[38;5;79m60\x1b[0m seconds\n\n" + help256},
      {term::ColourLevel::Palette256, {"alpha"}, 0,
       title + "\n\n\n\x1b[38;5;212m[x] alpha\x1b[0m\n\nmenu exits in \x1b[38;5;79m60\x1b[0m seconds\n\n" + help256},
      {term::ColourLevel::Palette256, {"alpha", "beta", "gamma"}, 2,
       title + "\n\n\n[ ] alpha\n[ ] beta\n\x1b[38;5;212m[x] gamma\x1b[0m\n\nmenu exits in \x1b[38;5;79m60\x1b[0m seconds\n\n" +
           help256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.choices.size()) + " entries at level " + std::to_string(static_cast<int>(c.level)));
    term::initColoursAt(c.level);
    Menu m = chooser::MakeMenu(title, c.choices);
    m.cursor = c.cursor;
    EXPECT_EQ(m.View(), c.want);
  }
  term::initColoursAt(term::ColourLevel::None);
  Menu two = chooser::MakeMenu(title, {"alpha", "beta"});
  EXPECT_EQ(split(two.View()).size(), 9u);
  EXPECT_EQ(split(chooser::MakeMenu(title, {}).View()).size(), 7u);
}

TEST(MenuView, NamesShownAsListed) {
  term::initColoursAt(term::ColourLevel::None);
  struct Case {
    std::vector<std::string> choices;
    std::string list;  // the page between the title's "\n\n" and the countdown's "\n\n"
  };
  const std::vector<Case> cases = {
      {{"a::b", "c"}, "\n[x] a\nb\n[ ] c"},
      {{"100%", "%s%d"}, "\n[x] 100%\n[ ] %s%d"},
      // The replacement runs over the whole list text: a name's trailing colon pairs
      // with the next entry's separator.
      {{"a", "b:", "c"}, "\n[x] a\n[ ] b\n:[ ] c"},
      {{"a", "b:::", "c"}, "\n[x] a\n[ ] b\n\n:[ ] c"},
      {{"x:"}, "\n[x] x:"},
      {{"\x1b]0;owned\x07", "a\nb", "tab\there"}, "\n[x] \\x1b]0;owned\\x07\n[ ] a\\x0ab\n[ ] tab\\x09here"},
      {{"del\x7f", "c1\xc2\x9b" "2J", "caf\xc3\xa9", "bad\xff\xc3"}, "\n[x] del\\x7f\n[ ] c1\\u009b2J\n[ ] caf\xc3\xa9\n[ ] bad\\xff\\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    Menu m = chooser::MakeMenu(title, c.choices);
    EXPECT_EQ(m.View(), title + "\n\n" + c.list + "\n\nmenu exits in 60 seconds\n\n" +
                            "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
  }
  // The chosen name is the file's own name, not the escaped text.
  Menu m = chooser::MakeMenu(title, {"a\x1b[2J"});
  EXPECT_EQ(m.Update(key("enter")).first.chosen, "a\x1b[2J");
}

TEST(MenuView, WindowWhenTallerThanTerminal) {
  term::initColoursAt(term::ColourLevel::None);
  const int rows = 12;  // room for 5 list lines
  Menu m = chooser::MakeMenu(title, names(20));
  m = m.Update(sizeMessage(80, rows)).first;

  auto check = [&](std::int64_t cursor, std::vector<std::string> wantList) {
    SCOPED_TRACE(cursor);
    auto lines = split(m.View());
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    EXPECT_EQ(lines[0], title);
    EXPECT_EQ(lines[9], "menu exits in 60 seconds");
    EXPECT_EQ(lines[11], "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 8), wantList);
    EXPECT_EQ(m.cursor, cursor);
  };
  check(0, {"[x] db0", "[ ] db1", "[ ] db2", "[ ] db3", "[ ] db4"});
  for (int i = 0; i < 6; ++i) m = m.Update(key("j")).first;
  check(6, {"[ ] db2", "[ ] db3", "[ ] db4", "[ ] db5", "[x] db6"});
  for (int i = 0; i < 3; ++i) m = m.Update(key("k")).first;
  check(3, {"[ ] db2", "[x] db3", "[ ] db4", "[ ] db5", "[ ] db6"});
  for (int i = 0; i < 2; ++i) m = m.Update(key("up")).first;
  check(1, {"[x] db1", "[ ] db2", "[ ] db3", "[ ] db4", "[ ] db5"});
  for (int i = 0; i < 30; ++i) m = m.Update(key("down")).first;
  check(19, {"[ ] db15", "[ ] db16", "[ ] db17", "[ ] db18", "[x] db19"});
  // Growing the terminal fills the room from above; at full height the page is whole.
  m = m.Update(sizeMessage(80, rows + 2)).first;
  EXPECT_EQ(split(m.View())[3], "[ ] db13");
  m = m.Update(sizeMessage(80, 27)).first;
  EXPECT_EQ(split(m.View()).size(), 27u);
  EXPECT_EQ(split(m.View())[3], "[ ] db0");
}

TEST(MenuView, WindowWithNamesOverSeveralLines) {
  term::initColoursAt(term::ColourLevel::None);
  Menu m = chooser::MakeMenu(title, {"a", "b::c::d", "e", "f::g", "h"});
  m = m.Update(sizeMessage(80, 11)).first;  // 4 list lines for 8
  auto list = [&] {
    auto lines = split(m.View());
    EXPECT_EQ(lines.size(), 11u);
    return std::vector<std::string>(lines.begin() + 3, lines.begin() + 7);
  };
  EXPECT_EQ(list(), (std::vector<std::string>{"[x] a", "[ ] b", "c", "d"}));
  m = m.Update(key("j")).first;
  m = m.Update(key("j")).first;
  EXPECT_EQ(list(), (std::vector<std::string>{"[ ] b", "c", "d", "[x] e"}));
  m = m.Update(key("j")).first;
  EXPECT_EQ(list(), (std::vector<std::string>{"[ ] e", "[x] f", "g", "[ ] h"}));
}

TEST(MenuView, WindowKeepsAColonCarriedFromTheEntryAboveIt) {
  term::initColoursAt(term::ColourLevel::None);
  // In the whole list "b:" ends in a colon that pairs with the next separator, so c's
  // line starts with the separator's second colon; a window starting at c shows it too.
  Menu m = chooser::MakeMenu(title, {"a", "b:", "c", "d", "e"});
  auto list = [&] {
    auto lines = split(m.View());
    EXPECT_EQ(lines.size(), 9u);
    return std::vector<std::string>(lines.begin() + 3, lines.begin() + 5);
  };
  m = m.Update(sizeMessage(80, 9)).first;  // 2 list lines
  for (int i = 0; i < 3; ++i) m = m.Update(key("j")).first;
  EXPECT_EQ(list(), (std::vector<std::string>{":[ ] c", "[x] d"}));
  m = m.Update(key("j")).first;
  EXPECT_EQ(list(), (std::vector<std::string>{"[ ] d", "[x] e"}));
}

TEST(MenuView, WindowCutInsideTheChosenEntryEndsItsColour) {
  term::initColoursAt(term::ColourLevel::Palette256);
  Menu m = chooser::MakeMenu(title, {"a::b::c::d::e", "z"});
  m = m.Update(sizeMessage(80, 9)).first;  // 2 list lines for an entry of 5
  auto lines = split(m.View());
  term::initColoursAt(term::ColourLevel::None);
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[3], "\x1b[38;5;212m[x] a");
  EXPECT_EQ(lines[4], "b\x1b[0m");
  EXPECT_EQ(lines[6], "menu exits in \x1b[38;5;79m60\x1b[0m seconds");
}

// The line where each entry starts, by the plain left-to-right scan over the list text
// ("::" before every "[ ] name"), for every entry, with none left out as the fast path
// of an index does.
std::vector<std::int64_t> scannedLineStarts(const std::vector<std::string>& names) {
  std::vector<std::int64_t> starts;
  std::int64_t breaks = 0;
  bool pending = false;
  auto feed = [&](std::string_view text) {
    for (char c : text) {
      if (c != ':') {
        pending = false;
      } else if (pending) {
        ++breaks;
        pending = false;
      } else {
        pending = true;
      }
    }
  };
  for (const auto& name : names) {
    feed("::");
    starts.push_back(breaks - 1);
    feed("[ ] ");
    feed(name);
  }
  starts.push_back(breaks);
  return starts;
}

TEST(MenuEntries, ListReadInPartsIsIndexedAsTheWholeList) {
  // A name holding "::" (one that starts with it, so that it may begin a part) at every
  // place among names that hold none, and colons that pair across two names.
  const std::vector<std::string> plain = {"a", "b:", ":c", "d", "e:"};
  for (size_t at = 0; at <= plain.size(); ++at) {
    std::vector<std::string> names = plain;
    names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), "::x");
    const std::vector<std::int64_t> starts = scannedLineStarts(names);
    for (size_t batch : {size_t{1}, size_t{2}, size_t{3}}) {
      SCOPED_TRACE("\"::x\" at " + std::to_string(at) + ", batches of " + std::to_string(batch));
      Menu m = chooser::MakeMenu(title, {}, inBatches(names, batch));
      while (!m.entries->whole()) ASSERT_TRUE(m.entries->readMore());
      ASSERT_EQ(m.entries->names.size(), names.size());
      for (size_t i = 0; i <= names.size(); ++i)
        EXPECT_EQ(m.entries->lineOf(static_cast<std::int64_t>(i)), starts[i]) << i;
    }
  }
}

std::vector<std::string> listedByReaddir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(d);
  return out;
}

TEST(MenuView, FramesOverTheDirectoryListingMatchAWholeLineIndex) {
  testsupport::TempHome home;
  const std::string hosts = home.path() + "/hosts";
  ASSERT_EQ(::mkdir(hosts.c_str(), 0700), 0);
  // Without "::" anywhere, the index takes its short cut; with it, every entry counts.
  const std::vector<std::vector<std::string>> sets = {
      {"plain", ":leading", "trailing:", "x:y", "end:", ":start", "ctl\x1b[2Jx", "tab\there", "caf\xc3\xa9",
       "bad\xff", "c1\xc2\x9b", "wide\xe6\xbc\xa2\xe5\xad\x97", "z"},
      {"a::b", "::", ":::", "x:::y", "odd:", "::lead", "trail::", "ctl\x1b]0;t\x07", "caf\xc3\xa9::\xff",
       "m::n::o::p", "q", "end:", ":start", "z"},
  };
  int framesBeforeWhole = 0;
  for (const auto& set : sets) {
    for (const auto& f : std::filesystem::directory_iterator(hosts)) std::filesystem::remove(f.path());
    for (const auto& name : set) std::ofstream(hosts + "/" + name).put('x');
    base::NameList listed = std::move(database::readHosts(hosts).value());
    const std::vector<std::string> names = listedByReaddir(hosts);
    ASSERT_EQ(std::vector<std::string>(listed.begin(), listed.end()), names);

    // The whole page, without colour: each entry's first line is where the index says.
    term::initColoursAt(term::ColourLevel::None);
    Menu whole = chooser::MakeMenu(title, base::NameList(names));
    whole.cursor = static_cast<std::int64_t>(names.size()) - 1;
    const auto lines = split(whole.View());
    const std::vector<std::int64_t> starts = scannedLineStarts(names);
    ASSERT_EQ(lines.size(), static_cast<size_t>(starts.back() + 7));
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      std::string_view line = lines[static_cast<size_t>(starts[i]) + 3];
      if (line.starts_with(':')) line.remove_prefix(1);  // carried over from the entry above
      EXPECT_TRUE(line.starts_with(i + 1 == names.size() ? "[x] " : "[ ] ")) << line;
    }

    // Every frame over a run of cursor moves, at heights that cut the list in windows,
    // against the same model over the whole index.
    term::initColoursAt(term::ColourLevel::Palette256);
    auto full = std::make_shared<chooser::Entries>();
    full->names = base::NameList(names);
    full->firstLine = starts;
    // The menu over the whole listing, and over the listing read in parts while the
    // menu runs (the first part given, the rest in batches of 1 or 4): its first frames
    // come before the list is whole, and a key finds the rest read.
    for (int rows : {0, 8, 9, 10, 12}) {
      for (size_t batch : {size_t{0}, size_t{1}, size_t{4}}) {
        SCOPED_TRACE(std::to_string(rows) + " rows, batches of " + std::to_string(batch));
        Driven fast;
        if (batch == 0) {
          fast.menu = chooser::MakeMenu(title, std::move(listed));
          listed = base::NameList(names);
        } else {
          fast.menu = chooser::MakeMenu(title, base::NameList(std::vector<std::string>(names.begin(), names.begin() + 1)),
                                        inBatches(std::vector<std::string>(names.begin() + 1, names.end()), batch));
        }
        Menu reference = chooser::MakeMenu(title, {});
        reference.entries = full;
        // The runtime's first message: the terminal's size, 0 by 0 without one.
        fast.send(sizeMessage(rows > 0 ? 80 : 0, rows));
        if (rows > 0) reference = reference.Update(sizeMessage(80, rows)).first;
        if (!fast.menu.entries->whole()) ++framesBeforeWhole;
        std::vector<std::string> keys(names.size(), "j");
        keys.insert(keys.end(), names.size(), "k");
        for (size_t step = 0; step <= keys.size(); ++step) {
          SCOPED_TRACE(step);
          ASSERT_EQ(fast.menu.View(), reference.View());
          ASSERT_EQ(fast.menu.firstShown, reference.firstShown);
          if (step == keys.size()) break;
          // One read between the first messages; a read still queued after the first key
          // finds the list whole.
          if (step < 2 && fast.deliverRead()) {
            ASSERT_EQ(fast.menu.View(), reference.View());
          }
          fast.send(key(keys[step]));
          ASSERT_TRUE(fast.menu.entries->whole());
          reference = reference.Update(key(keys[step])).first;
        }
        while (fast.deliverRead()) {
          ASSERT_EQ(fast.menu.View(), reference.View());
        }
        EXPECT_FALSE(fast.menu.failure);
      }
    }
  }
  // The parts were really read after the first frame somewhere above.
  EXPECT_GT(framesBeforeWhole, 0);
  term::initColoursAt(term::ColourLevel::None);
}

}  // namespace

// The list part of a page is kept between frames: copies of one menu share it, so each
// must still show its own cursor, window and list as read so far.
TEST(MenuView, CopiesSharingTheListShowTheirOwnPage) {
  term::initColoursAt(term::ColourLevel::None);
  Driven d;
  d.menu = chooser::MakeMenu(title, {}, inBatches(names(40), 15));
  d.send(sizeMessage(80, 12));
  const Menu early = d.menu;  // a window over the first names read
  const std::string earlyPage = early.View();
  d.send(key("j"));
  const Menu moved = d.menu;  // the whole list read, the cursor one down
  const std::string movedPage = moved.View();
  for (int i = 0; i < 40 - 1; ++i) d.send(key("j"));
  const Menu last = d.menu;  // the window at the end
  const std::string lastPage = last.View();
  EXPECT_NE(earlyPage, movedPage);
  EXPECT_NE(movedPage, lastPage);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(early.View(), earlyPage);
    EXPECT_EQ(moved.View(), movedPage);
    EXPECT_EQ(last.View(), lastPage);
    Menu stepped = last;
    stepped.secondsLeft = 59;
    std::string want = lastPage;
    want.replace(want.find("exits in 60"), 11, "exits in 59");
    EXPECT_EQ(stepped.View(), want);
  }
  EXPECT_NE(split(movedPage)[4].find("[x] db1"), std::string::npos);
  EXPECT_NE(split(lastPage)[split(lastPage).size() - 5].find("[x] db39"), std::string::npos);
}

namespace {

TEST(MenuView, ACountdownStepNamesTheOneLineItChanges) {
  term::initColoursAt(term::ColourLevel::Palette256);
  struct Case {
    const char* what;
    Menu menu;
    int rows;
  };
  std::vector<Case> cases = {
      {"whole page", chooser::MakeMenu(title, names(3)), 40},
      {"window", chooser::MakeMenu(title, names(30)), 12},
      {"names over several lines", chooser::MakeMenu("two\nlines", {"a", "b::c::d", "e:::"}), 40},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Menu m = c.menu.Update(sizeMessage(80, c.rows)).first;
    for (int i = 0; i < 3; ++i) m = m.Update(key("j")).first;
    for (int step = 0; step < 3; ++step) {
      std::vector<std::string> before = split(m.View());
      m = m.Update(tickMessage()).first;
      auto line = m.ViewLine(tickMessage());
      ASSERT_TRUE(line);
      ASSERT_LT(line->index, before.size());
      before[line->index] = line->text;
      EXPECT_EQ(before, split(m.View()));
    }
    EXPECT_FALSE(m.Update(key("j")).first.ViewLine(key("j"))) << "a key is no countdown step";
  }
  // A step that reads the rest of the list, or that ends the menu, changes more.
  Menu reading = chooser::MakeMenu(title, {"a"}, inBatches(names(4), 2));
  (void)reading.View();
  reading = reading.Update(tickMessage()).first;
  EXPECT_FALSE(reading.ViewLine(tickMessage()));
  Menu last = chooser::MakeMenu(title, names(2));
  last.secondsLeft = 0;
  (void)last.View();
  EXPECT_FALSE(last.Update(tickMessage()).first.ViewLine(tickMessage()));
}

}  // namespace
