#include <poll.h>
#include <time.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "mvu/mvu.h"
#include "mvu/internal.h"
#include "term/signals.h"
#include "term/term.h"

namespace mvu {

Cmd Cmd::quit() {
  Cmd c;
  c.kind_ = Kind::Quit;
  return c;
}

Cmd Cmd::timer(Clock::duration after, std::function<std::any(Clock::time_point)> make) {
  Cmd c;
  c.kind_ = Kind::Timer;
  c.after_ = after;
  c.make_ = std::move(make);
  return c;
}

namespace {

constexpr std::string_view showCursor = "\x1b[?25h";  // DECTCEM set
// While the menu paints on a terminal: no autowrap (DECAWM reset), so that a line the
// width table misjudges is cut at the margin instead of wrapping and shifting the rows the
// painter keeps track of; and no cursor.
constexpr std::string_view setUpTerminal = "\x1b[?7l\x1b[?25l";
constexpr std::string_view putBackTerminal = "\x1b[?7h\x1b[?25h";
constexpr auto frameInterval = std::chrono::microseconds(16667);  // 60 frames a second
constexpr size_t readSize = 256;


// Both ends of a non-blocking pipe, closed when it goes.
struct Pipe {
  base::Fd read, write;
  bool open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    read.reset(ends[0]);
    write.reset(ends[1]);
    return true;
  }
};

struct Item {
  bool quit = false;
  Msg msg;
  bool resumed = false;  // after a stop: paint afresh from where the cursor is now
};

class Session {
 public:
  explicit Session(const Options& options) : options_(options) {}
  ~Session() { teardown(); }

  base::Status start();
  base::Status startReader();
  base::Status loop(const std::function<Cmd(const Msg&)>& update, const std::function<std::string()>& view,
                    const std::function<std::optional<Line>(const Msg&)>& viewLine, Cmd initial);

 private:
  void readKeys();
  void fail(base::Error error);
  void push(Item item);
  void wakeLoop();
  base::Status waitForWork(Clock::time_point deadline, const ::sigset_t& mask);
  void runCommand(Cmd cmd);
  base::Status paint(const std::string& frame);
  base::Result<bool> paintLine(const Line& line, std::string& latest);
  void stopReader();
  void teardown();

  Options options_;
  bool outputIsTerminal_ = false;
  SizeMsg size_;
  std::optional<term::RawMode> raw_;
  bool cursorHidden_ = false;
  bool setUpPending_ = false;  // setUpTerminal is still to be written
  Pipe wake_, winch_;
  Pipe loopWake_;  // a byte for each item queued or failure noted: the loop waits on it
  std::optional<term::ResizeNotice> resized_;  // SIGWINCH pokes winch_; the reader does the rest
  std::thread reader_;

  std::mutex mu_;  // guards queue_ and failure_
  std::deque<Item> queue_;
  std::optional<base::Error> failure_;

  // Held around every read of the input: once stopReading_ is set under it, no byte is
  // taken from the terminal any more.
  std::mutex readMu_;
  bool stopReading_ = false;

  // Owned by the loop's thread.
  std::multimap<Clock::time_point, std::function<std::any(Clock::time_point)>> timers_;
  Painter painter_;
  std::string paintedText_;  // what was painted, when the output is no terminal
  // The frame painted last: a terminal's is the painter's own copy.
  const std::string& painted() const { return outputIsTerminal_ ? painter_.frame() : paintedText_; }
  bool painted_ = false;
  bool ended_ = false;  // the closing line break is written
  bool sizeChanged_ = false;
  Clock::time_point lastPaint_{};
};

base::Status Session::start() {
  int rawFd = -1;
  for (int fd : {options_.error, options_.output, options_.input}) {
    if (::isatty(fd)) {
      rawFd = fd;
      break;
    }
  }
  if (rawFd < 0) return std::unexpected(base::Error{"no terminal on standard input, output or error", ENOTTY});
  outputIsTerminal_ = ::isatty(options_.output) != 0;
  if (outputIsTerminal_) {
    ::winsize ws{};
    if (::ioctl(options_.output, TIOCGWINSZ, &ws) != 0)
      return std::unexpected(base::systemError("read terminal size", "", errno));
    size_ = {ws.ws_col, ws.ws_row};
  }
  auto raw = term::RawMode::Enter(rawFd, outputIsTerminal_ ? putBackTerminal : showCursor);
  if (!raw) return std::unexpected(raw.error());
  raw_.emplace(std::move(*raw));

  if (!winch_.open() || !loopWake_.open()) return std::unexpected(base::systemError("pipe", "", errno));
  if (outputIsTerminal_) {
    resized_.emplace(winch_.write.get());
    // Written with the first frame, in the same write.
    setUpPending_ = true;
    cursorHidden_ = true;
  }
  // A stop leaves the frame with the cursor on the line below it, for the shell's lines.
  if (outputIsTerminal_) {
    term::armStop(winch_.write.get(), "\r\n", setUpTerminal);
  } else {
    term::armStop(-1, {}, {});
  }
  return {};
}

base::Status Session::startReader() {
  if (!wake_.open()) return std::unexpected(base::systemError("pipe", "", errno));
  try {
    term::SignalBlock inherited;  // the reader never takes a restoring signal
    reader_ = std::thread([this] { readKeys(); });
  } catch (const std::system_error& e) {
    // At a process or memory limit: said plainly, with the terminal put back.
    return std::unexpected(base::Error{"cannot start the key reader: " + base::errnoText(e.code().value()), e.code().value()});
  }
  return {};
}

void Session::push(Item item) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(item));
  }
  wakeLoop();
}

void Session::wakeLoop() {
  // A full pipe is readable already: the byte is not needed then.
  ssize_t ignored = ::write(loopWake_.write.get(), "i", 1);
  (void)ignored;
}

// Waits for an item or the deadline (max: none) with the signals that restore the
// terminal let in, and only here: they never land in the middle of a frame's write, and
// an idle step costs this wait and the write alone.
base::Status Session::waitForWork(Clock::time_point deadline, const ::sigset_t& mask) {
  timespec left{};
  timespec* timeout = nullptr;
  if (deadline != Clock::time_point::max()) {
    auto ns = std::chrono::ceil<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (ns < 0) ns = 0;
    left.tv_sec = static_cast<time_t>(ns / 1000000000);
    left.tv_nsec = static_cast<long>(ns % 1000000000);
    timeout = &left;
  }
  pollfd fd{loopWake_.read.get(), POLLIN, 0};
  if (::ppoll(&fd, 1, timeout, &mask) < 0) {
    if (errno == EINTR) return {};
    return std::unexpected(base::systemError("poll", "", errno));
  }
  if (fd.revents & POLLIN) {
    char drain[64];
    while (::read(loopWake_.read.get(), drain, sizeof drain) > 0) {
    }
  }
  return {};
}

void Session::fail(base::Error error) {
  {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(error);
  }
  wakeLoop();
}

// Waits with poll on the input, the wake-up pipe and the resize pipe, and reads only when
// input bytes are there, so that nothing is taken from the terminal after the end.
void Session::readKeys() {
  std::string carry;  // the start of a character cut off by the previous read
  char buf[readSize];
  for (;;) {
    pollfd fds[3] = {{options_.input, POLLIN, 0}, {wake_.read.get(), POLLIN, 0}, {winch_.read.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      fail(base::systemError("poll standard input", "", errno));
      return;
    }
    if (fds[1].revents) return;
    if (fds[2].revents & POLLIN) {
      char drain[64];
      bool resumed = false;
      for (ssize_t n; (n = ::read(winch_.read.get(), drain, sizeof drain)) > 0;)
        resumed = resumed || std::string_view(drain, static_cast<size_t>(n)).find('c') != std::string_view::npos;
      ::winsize ws{};
      if (::ioctl(options_.output, TIOCGWINSZ, &ws) != 0) {
        fail(base::systemError("read terminal size", "", errno));
        return;
      }
      push(Item{false, SizeMsg{ws.ws_col, ws.ws_row}, resumed});
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
    ssize_t got;
    {
      std::lock_guard lock(readMu_);
      if (stopReading_) return;
      // A terminal that reports readable but holds nothing (another reader took the
      // bytes) would block the read, and with it the end of the program.
      int avail = 0;
      if (!(fds[0].revents & (POLLHUP | POLLERR)) && ::isatty(options_.input) &&
          ::ioctl(options_.input, FIONREAD, &avail) == 0 && avail == 0)
        continue;
      got = ::read(options_.input, buf, sizeof buf);
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) {
      fail(base::systemError("read standard input", "", errno));
      return;
    }
    if (got == 0) {
      fail(base::Error{"read standard input: end of file", 0});
      return;
    }
    carry.append(buf, static_cast<size_t>(got));
    auto complete = utf8Complete(carry);
    if (!complete) {
      fail(base::Error{"read standard input: bytes that are not UTF-8", EILSEQ});
      return;
    }
    if (*complete == 0) continue;
    push(Item{false, KeyMsg{keyName(std::string_view(carry).substr(0, *complete))}});
    carry.erase(0, *complete);
  }
}

void Session::runCommand(Cmd cmd) {
  switch (cmd.kind()) {
    case Cmd::Kind::None:
      break;
    case Cmd::Kind::Quit:
      push(Item{true, {}});
      break;
    case Cmd::Kind::Timer:
      timers_.emplace(Clock::now() + cmd.after(), cmd.make());
      break;
  }
}

base::Status Session::paint(const std::string& frame) {
  if (!sizeChanged_ && painted_ && frame == painted()) return {};
  std::string bytes;
  if (outputIsTerminal_) {
    bytes = painter_.paint(frame);
  } else {
    // A file or a pipe keeps every frame in full, one after the other, with no cursor
    // movement in between.
    if (painted_) bytes = "\r\n";
    for (char c : frame) {
      if (c == '\n') bytes += '\r';
      bytes += c;
    }
    paintedText_ = frame;
  }
  painted_ = true;
  sizeChanged_ = false;
  lastPaint_ = Clock::now();
  if (setUpPending_) {
    bytes.insert(0, setUpTerminal);
    setUpPending_ = false;
  }
  if (bytes.empty()) return {};
  if (!base::writeAll(options_.output, bytes)) return std::unexpected(base::systemError("write standard output", "", errno));
  return {};
}

// The frame painted last, which latest holds, with one line replaced: only that line is
// cut, compared and written, and latest follows. False, with nothing done, when the
// painter needs the whole frame.
base::Result<bool> Session::paintLine(const Line& line, std::string& latest) {
  const auto span = painter_.lineSpan(line.index);
  if (!span) return false;
  const auto [start, end] = *span;
  if (latest.compare(start, end - start, line.text) == 0) return true;  // as paint() of the same frame
  auto bytes = painter_.paintLine(line.index, line.text);
  if (!bytes) return false;
  latest.replace(start, end - start, line.text);
  lastPaint_ = Clock::now();
  if (!bytes->empty() && !base::writeAll(options_.output, *bytes))
    return std::unexpected(base::systemError("write standard output", "", errno));
  return true;
}

base::Status Session::loop(const std::function<Cmd(const Msg&)>& update, const std::function<std::string()>& view,
                           const std::function<std::optional<Line>(const Msg&)>& viewLine, Cmd initial) {
  // A restore waits until a frame's sequences are complete: the restoring signals come
  // in only while the loop waits (waitForWork), or between two messages.
  term::SignalBlock quiet;
  runCommand(std::move(initial));
  // The size is known before the first frame, so that a first frame never outgrows the
  // terminal; 0 by 0 when the output is no terminal.
  if (outputIsTerminal_) painter_.setSize(size_.width, size_.height);
  runCommand(update(Msg{size_}));
  std::string latest = view();
  if (auto st = paint(latest); !st) return st;
  // Only now: the first frame does not wait for a thread. Keys typed meanwhile wait in
  // the terminal.
  if (auto st = startReader(); !st) return st;

  bool pending = false;  // latest differs from what was painted, held back by the rate
  for (;;) {
    std::optional<Item> item;
    bool waited = false;
    for (;;) {
      auto deadline = Clock::time_point::max();
      {
        std::lock_guard lock(mu_);
        if (failure_) return std::unexpected(*failure_);
        auto now = Clock::now();
        while (!timers_.empty() && timers_.begin()->first <= now) {
          auto node = timers_.extract(timers_.begin());
          queue_.push_back(Item{false, Msg{node.mapped()(node.key())}});
        }
        if (!queue_.empty()) {
          item = std::move(queue_.front());
          queue_.pop_front();
          break;
        }
        auto nextPaint = lastPaint_ + frameInterval;
        if (pending && now >= nextPaint) break;
        if (!timers_.empty()) deadline = timers_.begin()->first;
        if (pending) deadline = std::min(deadline, nextPaint);
      }
      if (auto st = waitForWork(deadline, quiet.before()); !st) return st;
      waited = true;
    }
    // Busy with messages that came without a wait: a signal still gets in between two.
    if (!waited) {
      timespec none{};
      (void)::ppoll(nullptr, 0, &none, &quiet.before());
    }
    if (item && item->quit) break;
    if (item) {
      // The shell wrote its lines below the old frame meanwhile: the frame starts again
      // on the cursor's line.
      if (item->resumed) painter_ = Painter{};
      if (auto* size = std::get_if<SizeMsg>(&item->msg)) {
        painter_.setSize(size->width, size->height);
        sizeChanged_ = true;
      }
      runCommand(update(item->msg));
      // One line changed on a terminal that shows latest as it is, and a paint due now.
      if (viewLine && outputIsTerminal_ && !pending && !sizeChanged_ && painted_ &&
          Clock::now() >= lastPaint_ + frameInterval) {
        if (auto line = viewLine(item->msg)) {
          auto done = paintLine(*line, latest);
          if (!done) return std::unexpected(std::move(done.error()));
          if (*done) continue;  // else the whole frame, as for any message
        }
      }
      latest = view();
      pending = sizeChanged_ || latest != painted();
    }
    if (pending && Clock::now() >= lastPaint_ + frameInterval) {
      if (auto st = paint(latest); !st) return st;
      pending = false;
    }
  }
  // The end: no key is read from here on, the latest frame stays with a line break after
  // it, so that what comes next starts on the line below.
  stopReader();
  if (auto st = paint(latest); !st) return st;
  ended_ = true;
  if (!base::writeAll(options_.output, "\r\n"))
    return std::unexpected(base::systemError("write standard output", "", errno));
  return {};
}

void Session::stopReader() {
  if (!reader_.joinable()) return;
  {
    std::lock_guard lock(readMu_);
    stopReading_ = true;
  }
  ssize_t ignored = ::write(wake_.write.get(), "q", 1);
  (void)ignored;
  reader_.join();
}

void Session::teardown() {
  stopReader();
  resized_.reset();
  wake_ = {};
  winch_ = {};
  // A failure after a painted frame still leaves the frame whole above the next output.
  if (painted_ && !ended_) (void)base::writeAll(options_.output, "\r\n");
  ended_ = true;
  if (cursorHidden_) {
    (void)base::writeAll(options_.output, putBackTerminal);
    cursorHidden_ = false;
  }
  term::disarmStop();
  raw_.reset();
}

}  // namespace

std::optional<size_t> utf8Complete(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = base::decodeUtf8(s.substr(i));
    if (c.cut) return i;  // the rest comes with the next read
    if (c.length == 0) return std::nullopt;
    i += c.length;
  }
  return i;
}

base::Status runLoop(const std::function<Cmd(const Msg&)>& update, const std::function<std::string()>& view,
                     const std::function<std::optional<Line>(const Msg&)>& viewLine, Cmd initial,
                     const Options& options) {
  Session session(options);
  if (auto st = session.start(); !st) return st;
  return session.loop(update, view, viewLine, std::move(initial));
}

}  // namespace mvu
