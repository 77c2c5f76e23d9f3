// The application loop's waits beside the terminal: a watched descriptor, a one-shot
// timer, no wake-up while nothing happens, and Ctrl+C handed to the application. Each case
// runs the loop in a child on a pseudo-terminal of its own; the child reports what it saw
// through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "widgets/widgets.h"

namespace widgets {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Outcome {
  std::string report;  // what the child wrote to its report pipe
  int status = -1;     // its wait status
};

// Runs body(reportFd) in a child whose controlling terminal is a fresh pty, feeding it
// input(master) once it has drawn its first frame, and reading its screen output away
// until it ends (at most 5 s, then it is killed).
Outcome inPty(const std::function<int(int report)>& body, const std::function<void(int master)>& input) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  int master = -1;
  ::winsize ws{24, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    ::close(ends[0]);
    ::setenv("TERM", "xterm-256color", 1);
    ::_exit(body(ends[1]));
  }
  ::close(ends[1]);
  Outcome out;
  if (pid < 0) return out;
  const auto deadline = Clock::now() + 5s;
  bool drawn = false, done = false;
  while (!done && Clock::now() < deadline) {
    ::pollfd p[2] = {{master, POLLIN, 0}, {ends[0], POLLIN, 0}};
    if (::poll(p, 2, 50) < 0) break;
    char buf[4096];
    if (p[0].revents & POLLIN) {
      // The alternate screen's switch comes with the first frame.
      if (::read(master, buf, sizeof buf) > 0 && !drawn) {
        drawn = true;
        input(master);
      }
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(ends[0], buf, sizeof buf);
      if (n > 0) out.report.append(buf, static_cast<size_t>(n));
      if (n == 0) done = true;
    }
    if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLIN)) done = true;
  }
  if (!done) ::kill(pid, SIGKILL);
  ::waitpid(pid, &out.status, 0);
  ::close(master);
  ::close(ends[0]);
  return out;
}

void say(int fd, const std::string& text) { static_cast<void>(::write(fd, text.data(), text.size())); }

// A root that reports each key it gets and stops on q.
class KeyRoot : public Element {
 public:
  KeyRoot(Application& app, int report, std::function<std::string()> onQ = {}) : app_(app), report_(report), onQ_(std::move(onQ)) {}
  void draw(Canvas& canvas, Rect) override { canvas.put(0, 0, "ready", Style{}); }
  bool handleKey(const Key& key) override {
    if (key.kind == Key::Kind::CtrlC) say(report_, "ctrl-c ");
    if (key.kind == Key::Kind::Rune && key.rune == U'q') {
      if (onQ_) say(report_, onQ_());
      app_.stop();
    }
    return true;
  }

 private:
  Application& app_;
  int report_;
  std::function<std::string()> onQ_;
};

// A watcher that waits for what it is given, counts the waits and reports each ready().
class Recorder : public Watcher {
 public:
  Recorder(Application& app, int report, Wait want) : app_(app), report_(report), want_(want) {}
  Wait wait() override {
    ++waits;
    return want_;
  }
  void ready(bool readable, bool writable, bool due) override {
    say(report_, std::string("ready ") + (readable ? "r" : "-") + (writable ? "w" : "-") + (due ? "t" : "-") + " ");
    if (readable) {
      char c;
      static_cast<void>(::read(want_.fd, &c, 1));
    }
    app_.stop();
  }
  int waits = 0;

 private:
  Application& app_;
  int report_;
  Wait want_;
};

int runWith(int report, Wait want, bool ctrlC, const std::function<std::string(const Recorder&)>& onQ = {}) {
  Application app;
  Recorder recorder(app, report, want);
  KeyRoot root(app, report, onQ ? std::function<std::string()>([&] { return onQ(recorder); }) : nullptr);
  app.setRoot(&root);
  app.watch(&recorder);
  app.deliverCtrlC(ctrlC);
  const auto ran = app.run();
  return ran ? 0 : 3;
}

TEST(ApplicationWatch, DescriptorReadyForReadingOrWriting) {
  int data[2];
  ASSERT_EQ(::pipe(data), 0);
  Outcome readable = inPty([&](int report) { return runWith(report, {data[0], true, false, {}}, false); },
                           [&](int) { say(data[1], "x"); });
  EXPECT_EQ(readable.report, "ready r-- ");
  EXPECT_TRUE(WIFEXITED(readable.status) && WEXITSTATUS(readable.status) == 0) << readable.status;

  // A pipe with room is writable at once; its read end, asked for nothing, is not watched.
  Outcome writable = inPty([&](int report) { return runWith(report, {data[1], false, true, {}}, false); },
                           [](int) {});
  EXPECT_EQ(writable.report, "ready -w- ");
  Outcome unasked = inPty([&](int report) { return runWith(report, {data[0], false, false, {}}, false); },
                          [&](int master) {
                            say(data[1], "x");
                            ::usleep(100'000);
                            say(master, "q");
                          });
  EXPECT_EQ(unasked.report, "");
  ::close(data[0]);
  ::close(data[1]);
}

TEST(ApplicationWatch, TimerEndsTheWaitOnceItsTimeHasCome) {
  Outcome timed = inPty(
      [&](int report) {
        const auto start = Clock::now();
        const int status = runWith(report, {-1, false, false, start + 150ms}, false);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        say(report, std::to_string(ms));
        return status;
      },
      [](int) {});
  ASSERT_TRUE(timed.report.starts_with("ready --t ")) << timed.report;
  const int ms = std::atoi(timed.report.substr(10).c_str());
  EXPECT_GE(ms, 150);
  EXPECT_LT(ms, 2000);
}

TEST(ApplicationWatch, IdleLoopWaitsOnceAndNeverWakes) {
  // Nothing asked for: the only wait before the key is the one that the key ends.
  Outcome idle = inPty(
      [&](int report) {
        return runWith(report, {}, false, [](const Recorder& r) { return "waits " + std::to_string(r.waits); });
      },
      [](int master) {
        ::usleep(300'000);
        say(master, "q");
      });
  EXPECT_EQ(idle.report, "waits 1");
}

TEST(ApplicationWatch, CtrlCIsAKeyOnlyWhenAsked) {
  Outcome delivered = inPty([&](int report) { return runWith(report, {}, true); },
                            [](int master) { say(master, "\x03q"); });
  EXPECT_EQ(delivered.report, "ctrl-c ");
  EXPECT_TRUE(WIFEXITED(delivered.status) && WEXITSTATUS(delivered.status) == 0);

  Outcome ends = inPty([&](int report) { return runWith(report, {}, false); }, [](int master) { say(master, "\x03"); });
  EXPECT_EQ(ends.report, "");
  EXPECT_TRUE(WIFEXITED(ends.status) && WEXITSTATUS(ends.status) == 0);
}

}  // namespace
}  // namespace widgets
