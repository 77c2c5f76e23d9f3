#include "cmd/menu.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <any>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "term/term.h"

namespace {

using cmd::host;
using mvu::Cmd;

const std::string title = "choose db to load, \"l\" or enter will load your choice";

mvu::Msg key(std::string name) { return mvu::Msg{mvu::KeyMsg{std::move(name)}}; }
mvu::Msg tickMessage() { return mvu::Msg{std::any(cmd::tickMsg{})}; }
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

TEST(MenuUpdate, KeysMoveChooseAndQuit) {
  struct Case {
    const char* what;
    int entries;
    std::vector<std::string> keys;
    std::int64_t choice;
    Cmd::Kind lastCmd;
    bool quitting;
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
      {"enter on an empty list is ignored", 0, {"enter", "l"}, 0, Cmd::Kind::None, false, {}},
      {"q quits", 3, {"j", "q"}, 1, Cmd::Kind::Quit, true, {}},
      {"esc quits", 3, {"esc"}, 0, Cmd::Kind::Quit, true, {}},
      {"ctrl+c quits", 0, {"ctrl+c"}, 0, Cmd::Kind::Quit, true, {}},
      {"alt+q does not quit", 3, {"alt+q", "Q"}, 0, Cmd::Kind::None, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cmd::ResultQueue queue;
    host m = cmd::makeHost(title, names(c.entries), &queue);
    Cmd last;
    for (const auto& k : c.keys) {
      auto [next, command] = m.Update(key(k));
      m = std::move(next);
      last = std::move(command);
    }
    EXPECT_EQ(m.choice, c.choice);
    EXPECT_EQ(last.kind(), c.lastCmd);
    EXPECT_EQ(m.Quitting, c.quitting);
    EXPECT_EQ(m.tic, 60);
    EXPECT_EQ(queue.tryPop(), c.chosen);
  }
}

TEST(MenuUpdate, CountdownAndOtherMessages) {
  cmd::ResultQueue queue;
  host m = cmd::makeHost(title, names(2), &queue);
  EXPECT_EQ(m.Init().kind(), Cmd::Kind::Timer);
  EXPECT_EQ(m.Init().after(), std::chrono::seconds(1));
  // The timer's message is one countdown step.
  std::any made = m.Init().make()(mvu::Clock::now());
  EXPECT_NE(std::any_cast<cmd::tickMsg>(&made), nullptr);

  for (int i = 59; i >= 0; --i) {
    auto [next, command] = m.Update(tickMessage());
    m = std::move(next);
    ASSERT_EQ(m.tic, i);
    ASSERT_EQ(command.kind(), Cmd::Kind::Timer);
    ASSERT_FALSE(m.Quitting);
  }
  auto [ended, command] = m.Update(tickMessage());
  EXPECT_EQ(ended.tic, 0);
  EXPECT_TRUE(ended.Quitting);
  EXPECT_EQ(command.kind(), Cmd::Kind::Quit);
  EXPECT_EQ(ended.View(), "leaving program...");

  // A size report and a message of another kind change nothing the page shows.
  auto [sized, none] = m.Update(sizeMessage(120, 40));
  EXPECT_FALSE(none);
  EXPECT_EQ(sized.View(), m.View());
  auto [other, none2] = m.Update(mvu::Msg{std::any(42)});
  EXPECT_FALSE(none2);
  EXPECT_EQ(other.View(), m.View());
  EXPECT_FALSE(queue.tryPop());
}

TEST(MenuView, PageBytes) {
  const std::string help256 =
      "\x1b[38;5;241mj/k, up/down: select\x1b[0m\x1b[38;5;236m \xe2\x80\xa2 \x1b[0m"
      "\x1b[38;5;241menter: choose\x1b[0m\x1b[38;5;236m \xe2\x80\xa2 \x1b[0m\x1b[38;5;241mq, esc: quit\x1b[0m";
  const std::string helpPlain = "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit";
  struct Case {
    term::ColourLevel level;
    std::vector<std::string> choices;
    std::int64_t choice;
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
    host m = cmd::makeHost(title, c.choices, nullptr);
    m.choice = c.choice;
    EXPECT_EQ(m.View(), c.want);
    EXPECT_EQ(cmd::choicesView(m), c.want);
  }
  term::initColoursAt(term::ColourLevel::None);
  host two = cmd::makeHost(title, {"alpha", "beta"}, nullptr);
  EXPECT_EQ(split(two.View()).size(), 9u);
  EXPECT_EQ(split(cmd::makeHost(title, {}, nullptr).View()).size(), 7u);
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
    host m = cmd::makeHost(title, c.choices, nullptr);
    EXPECT_EQ(m.View(), title + "\n\n" + c.list + "\n\nmenu exits in 60 seconds\n\n" +
                            "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
  }
  // The chosen name is the file's own name, not the escaped text.
  cmd::ResultQueue queue;
  host m = cmd::makeHost(title, {"a\x1b[2J"}, &queue);
  (void)m.Update(key("enter"));
  EXPECT_EQ(queue.tryPop(), "a\x1b[2J");
}

TEST(MenuView, WindowWhenTallerThanTerminal) {
  term::initColoursAt(term::ColourLevel::None);
  const int rows = 12;  // room for 5 list lines
  host m = cmd::makeHost(title, names(20), nullptr);
  m = m.Update(sizeMessage(80, rows)).first;

  auto check = [&](std::int64_t choice, std::vector<std::string> wantList) {
    SCOPED_TRACE(choice);
    auto lines = split(m.View());
    ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
    EXPECT_EQ(lines[0], title);
    EXPECT_EQ(lines[9], "menu exits in 60 seconds");
    EXPECT_EQ(lines[11], "j/k, up/down: select \xe2\x80\xa2 enter: choose \xe2\x80\xa2 q, esc: quit");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.begin() + 8), wantList);
    EXPECT_EQ(m.choice, choice);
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
  host m = cmd::makeHost(title, {"a", "b::c::d", "e", "f::g", "h"}, nullptr);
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

mvu::Msg moreMessage(std::vector<std::string> more) {
  return mvu::Msg{std::any(cmd::moreChoicesMsg{std::make_shared<std::vector<std::string>>(std::move(more))})};
}

// A menu that starts with the first names and gets the rest later must look and move
// exactly like one that had every name from the start, wherever the list was split.
TEST(MenuMore, GrowingListMatchesTheWholeList) {
  term::initColoursAt(term::ColourLevel::None);
  const std::vector<std::vector<std::string>> lists = {
      names(30),
      // A name's trailing colon pairs with the "::" in front of the next entry.
      {"a:", ":b", "c::d", "e:", "f", "g::", "::h", "i"},
  };
  for (const auto& all : lists) {
    for (size_t split = 0; split <= all.size(); ++split) {
      for (int rows : {9, 12, 40}) {
        SCOPED_TRACE(testing::Message() << "split " << split << ", rows " << rows);
        host whole = cmd::makeHost(title, all, nullptr).Update(sizeMessage(80, rows)).first;
        host grown = cmd::makeHost(title, {all.begin(), all.begin() + static_cast<long>(split)}, nullptr);
        grown = grown.Update(sizeMessage(80, rows)).first;
        grown = grown.Update(moreMessage({all.begin() + static_cast<long>(split), all.end()})).first;
        for (int step = 0; step < static_cast<int>(all.size()) + 2; ++step) {
          ASSERT_EQ(grown.View(), whole.View()) << "after " << step << " moves";
          whole = whole.Update(key("j")).first;
          grown = grown.Update(key("j")).first;
        }
      }
    }
  }
}

// The cursor keeps its entry when the rest arrives, and the first frame of a list that
// fills the terminal is already the frame of the whole list.
TEST(MenuMore, CursorStaysAndFullWindowDoesNotChange) {
  term::initColoursAt(term::ColourLevel::None);
  auto all = names(500);
  host first = cmd::makeHost(title, {all.begin(), all.begin() + 100}, nullptr);
  first = first.Update(sizeMessage(80, 40)).first;
  host whole = cmd::makeHost(title, all, nullptr).Update(sizeMessage(80, 40)).first;
  EXPECT_EQ(first.View(), whole.View());
  for (int i = 0; i < 7; ++i) first = first.Update(key("j")).first;
  auto grown = first.Update(moreMessage({all.begin() + 100, all.end()}));
  EXPECT_FALSE(grown.second);
  EXPECT_EQ(grown.first.choice, 7);
  EXPECT_EQ(grown.first.View(), first.View());
  EXPECT_EQ(grown.first.choices->names.size(), 500u);
}

// The real loop in a pseudo-terminal: the rest is asked for only once the first frame
// is on the terminal, and an entry from the rest can be chosen.
TEST(MenuMore, RestIsListedAfterTheFirstFrame) {
  term::initColoursAt(term::ColourLevel::None);
  int master = -1, slave = -1;
  ::winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  std::atomic<bool> done{false};
  std::atomic<long> painted{0};
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) painted += n;
    }
  });
  long paintedBeforeRest = -1;
  std::atomic<bool> restListed{false};
  std::thread typist([&] {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!restListed && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // One key per read: keys that arrive together make one name that means nothing.
    for (const char* k : {"j", "j", "j", "\r"}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ssize_t ignored = ::write(master, k, 1);
      (void)ignored;
    }
  });
  // runChooser works on the standard streams: point them at the terminal meanwhile.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = ::dup(fd);
    ::dup2(slave, fd);
  }
  cmd::ResultQueue queue;
  auto ran = cmd::runChooser(title, {"db0", "db1"}, queue, [&] {
    // Give the painter's bytes a moment to reach the other side of the terminal.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (painted == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    paintedBeforeRest = painted;
    restListed = true;
    return std::vector<std::string>{"db2", "db3", "db4"};
  });
  for (int fd = 0; fd < 3; ++fd) {
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  typist.join();
  done = true;
  drain.join();
  ::close(master);
  ::close(slave);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_GT(paintedBeforeRest, 0);
  EXPECT_EQ(queue.tryPop(), "db3");
}

TEST(ResultQueue, OneSlot) {
  cmd::ResultQueue queue;
  EXPECT_FALSE(queue.tryPop());
  EXPECT_TRUE(queue.tryPush("a"));
  EXPECT_FALSE(queue.tryPush("b"));
  EXPECT_EQ(queue.tryPop(), "a");
  EXPECT_FALSE(queue.tryPop());
}

}  // namespace
