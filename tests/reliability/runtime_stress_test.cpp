// The menu runtime under load in one process: a flood of keys on its reader thread, a
// timer armed every millisecond, resizes, and a frame that changes with every message,
// all at once. Built with ThreadSanitizer by `make test-tsan`.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/files.h"
#include "mvu/mvu.h"

namespace {

using namespace std::chrono_literals;

struct Tick {
  int n;
};

struct Stress {
  static constexpr int keyBytes = 20000;
  static constexpr int ticks = 300;
  static constexpr int giveUp = 20000;
  int keys = 0;
  int ticked = 0;
  int sizes = 0;

  static mvu::Cmd tick(int n) {
    return mvu::Cmd::timer(1ms, [n](mvu::Clock::time_point) { return std::any(Tick{n}); });
  }
  mvu::Cmd Init() const { return tick(0); }
  std::pair<Stress, mvu::Cmd> Update(const mvu::Msg& msg) const {
    Stress next = *this;
    mvu::Cmd cmd;
    if (const auto* key = std::get_if<mvu::KeyMsg>(&msg)) {
      // Reads that arrive together make one name, "jjj...".
      next.keys += static_cast<int>(key->name.size());
    } else if (std::holds_alternative<mvu::SizeMsg>(msg)) {
      ++next.sizes;
    } else if (const auto* any = std::get_if<std::any>(&msg)) {
      if (const auto* t = std::any_cast<Tick>(any)) {
        next.ticked = t->n + 1;
        cmd = tick(next.ticked);
      }
    }
    // The ticks go on until every key has come, or at most about 20 seconds: the
    // test's deadline.
    if ((next.keys >= keyBytes && next.ticked >= ticks) || next.ticked >= giveUp) cmd = mvu::Cmd::quit();
    return {next, std::move(cmd)};
  }
  std::string View() const {
    return "keys " + std::to_string(keys) + "\nticks " + std::to_string(ticked) + "\nsizes " + std::to_string(sizes);
  }
};

TEST(RuntimeStress, KeysTimersResizesAndPaintingAtOnce) {
  int master = -1, slave = -1;
  ::winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 24;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  base::Fd ownMaster(master), ownSlave(slave);
  ::termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);

  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::atomic<bool> done{false};
  std::atomic<long> painted{0};
  // Drains what the painter writes, so that it never blocks on a full terminal.
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) painted += n;
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
  });
  std::thread typist([&] {
    std::string chunk(100, 'j');
    int sent = 0;
    int resized = 0;
    // Raw mode must be on before the first key, or the line discipline would hold them.
    std::this_thread::sleep_for(50ms);
    while (sent < Stress::keyBytes) {
      ssize_t n = ::write(master, chunk.data(), std::min<size_t>(chunk.size(), static_cast<size_t>(Stress::keyBytes - sent)));
      if (n > 0) sent += static_cast<int>(n);
      if (sent / 2000 > resized) {
        ++resized;
        ::winsize w{};
        w.ws_col = static_cast<unsigned short>(60 + resized);
        w.ws_row = 20;
        ::ioctl(master, TIOCSWINSZ, &w);
        ::kill(::getpid(), SIGWINCH);
      }
      std::this_thread::sleep_for(200us);
    }
  });

  mvu::Options options;
  options.input = options.output = options.error = slave;
  auto ran = mvu::Run(Stress{}, options);
  typist.join();
  done = true;
  drain.join();
  EXPECT_TRUE(ran) << ran.error().message;
  // The model Run gives back is the one the last Update made.
  const Stress last = ran.value_or(Stress{});
  EXPECT_EQ(last.keys, Stress::keyBytes);
  EXPECT_GE(last.ticked, Stress::ticks);
  EXPECT_LT(last.ticked, Stress::giveUp);
  EXPECT_GT(last.sizes, 1);
  EXPECT_GT(painted.load(), 0);

  // Raw mode is undone: the slave's settings are those from before.
  ::termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

}  // namespace
