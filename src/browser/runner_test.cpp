// The runner between a real session and the model, against both test servers, without a
// terminal: the loop's part is played here (poll on what wait() asks, then ready()), and
// frames are drawn on a cell buffer. The tree, a table's first page and its details come
// through the runner one request at a time; q ends it.
#include "browser/runner.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "support/browse_seed.h"
#include "support/cell_buffer.h"
#include "support/servers.h"

namespace browser {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

conn::Definition definitionOf(const testsupport::RealServer& s, const testsupport::BrowseSeed& seed) {
  conn::Definition def;
  def.name = "live";
  def.host = {"", s.host(), seed.database, seed.user};
  def.port = s.port();
  def.engine = testsupport::isPostgres(s) ? conn::Engine::Postgres : conn::Engine::Mysql;
  return def;
}

struct Screen {
  widgets::CellBuffer canvas{120, 30};
  bool contains(const std::string& text) const {
    for (int y = 0; y < canvas.height(); ++y) {
      if (canvas.row(y).find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string dump() const {
    std::string out;
    for (int y = 0; y < canvas.height(); ++y) out += canvas.row(y) + "\n";
    return out;
  }
};

// One turn of the loop: the wait the runner asks for (at most 50 ms here), then ready()
// and a frame. True when something woke it: its descriptor or its timer.
bool turn(Runner& runner, Screen& screen) {
  const widgets::Wait w = runner.wait();
  pollfd p{w.fd, static_cast<short>((w.read ? POLLIN : 0) | (w.write ? POLLOUT : 0)), 0};
  int timeout = 50;
  if (w.until) {
    timeout = std::clamp(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*w.until - Clock::now()).count()), 0, 50);
  }
  const int n = ::poll(&p, w.fd >= 0 && p.events != 0 ? 1 : 0, timeout);
  const bool due = w.until && Clock::now() >= *w.until;
  if (n > 0 || due) {
    const bool failed = (p.revents & (POLLERR | POLLHUP)) != 0;
    runner.ready(failed || (p.revents & POLLIN), failed || (p.revents & POLLOUT), due);
  }
  screen.canvas.clear();
  runner.draw(screen.canvas, {0, 0, 120, 30});
  return n > 0 || due;
}

bool until(Runner& runner, Screen& screen, const std::function<bool()>& pred) {
  const auto deadline = Clock::now() + 15s;
  while (Clock::now() < deadline) {
    turn(runner, screen);
    if (pred()) return true;
  }
  return false;
}

void key(Runner& runner, widgets::Key::Kind kind, char32_t rune = 0) { runner.handleKey(widgets::Key{kind, rune}); }
void type(Runner& runner, std::string_view text) {
  for (char c : text) key(runner, widgets::Key::Kind::Rune, static_cast<char32_t>(c));
}

TEST(Runner, TreeThenATablesPageAndDetailsOnBothServers) {
  for (const testsupport::RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    const auto& seed = testsupport::browseSeed(*s);
    const conn::Definition def = definitionOf(*s, seed);
    bool quit = false;
    Runner runner(live::Session::open(targetOf(def, seed.password)), browse::Model(identityOf(def)), [&] { quit = true; });
    Screen screen;
    ASSERT_TRUE(until(runner, screen, [&] { return screen.contains(seed.people) && screen.contains(seed.big); }))
        << screen.dump();
    EXPECT_TRUE(screen.contains(def.host.Username + "@" + s->host() + ":" + std::to_string(s->port()))) << screen.dump();

    // The big table opens on its first rows, and its columns come in the side bar.
    key(runner, widgets::Key::Kind::Rune, U'/');
    type(runner, seed.big);
    key(runner, widgets::Key::Kind::Enter);
    key(runner, widgets::Key::Kind::Enter);
    EXPECT_TRUE(until(runner, screen, [&] { return screen.contains("row 1") && screen.contains("label"); }))
        << screen.dump();

    // The details come after the page, as the model asked for them.
    EXPECT_TRUE(until(runner, screen, [&] { return !screen.contains("loading") && screen.contains("bigint"); }))
        << screen.dump();
    // Idle again: the runner asks for no timer and no wake-up.
    const widgets::Wait idle = runner.wait();
    EXPECT_FALSE(idle.until);
    EXPECT_FALSE(idle.write);

    type(runner, "q");
    EXPECT_TRUE(quit);
  }
}

// A connection the server ends: the next request fails as a lost connection, the model
// is told, and the runner then waits for nothing (no spinning on a closed socket).
TEST(Runner, ALostConnectionEndsInAnIdleScreen) {
  const testsupport::RealServer& s = testsupport::postgres();
  const auto& seed = testsupport::browseSeed(s);
  const conn::Definition def = definitionOf(s, seed);
  Runner runner(live::Session::open(targetOf(def, seed.password)), browse::Model(identityOf(def)), [] {});
  Screen screen;
  ASSERT_TRUE(until(runner, screen, [&] { return screen.contains(seed.people); })) << screen.dump();
  s.admin("select pg_terminate_backend(pid) from pg_stat_activity where usename = " + s.literal(seed.user));
  type(runner, "r");
  // Told, the screen stays idle: no timer, nothing to read or write.
  EXPECT_TRUE(until(runner, screen, [&] {
    const widgets::Wait w = runner.wait();
    return !w.until && !w.write && (!w.read || w.fd < 0) && screen.contains("terminating connection");
  })) << screen.dump();
  // Each turn waits out its 50 ms: neither the closed socket nor a timer wakes it.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(turn(runner, screen)) << "the runner woke up while idle, turn " << i;
  EXPECT_FALSE(runner.wait().until);
}

}  // namespace
}  // namespace browser
