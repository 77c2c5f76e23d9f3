#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "term/term.h"

namespace term {
namespace {

// Everything the handler touches is plain data, filled before `armed` is set, so that
// a handler may replay it with write and tcsetattr alone.
struct Emergency {
  int fd = -1;
  ::termios saved{};
  char reset[512]{};
  size_t resetLen = 0;
};
Emergency record;
std::atomic<bool> armed{false};
std::atomic<bool> handlersInstalled{false};

void replay() {
  if (!armed.exchange(false)) return;
  if (record.resetLen > 0) {
    ssize_t ignored = ::write(record.fd, record.reset, record.resetLen);
    (void)ignored;
  }
  ::tcsetattr(record.fd, TCSANOW, &record.saved);
}

void onFatalSignal(int sig) {
  int saved = errno;
  replay();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

void installHandlers() {
  if (handlersInstalled.exchange(true)) return;
  struct sigaction sa{};
  sa.sa_handler = onFatalSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    struct sigaction old{};
    ::sigaction(sig, nullptr, &old);
    // A signal the user's shell told us to ignore stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  std::atexit(replay);
}

}  // namespace

void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes) {
  installHandlers();
  armed = false;
  record.fd = fd;
  record.saved = saved;
  record.resetLen = std::min(resetBytes.size(), sizeof record.reset);
  std::memcpy(record.reset, resetBytes.data(), record.resetLen);
  armed = true;
}

void disarmEmergency() { armed = false; }

base::Result<RawMode> RawMode::Enter(int fd, std::string_view resetBytes,
                                     bool keepOutputProcessing) {
  ::termios saved{};
  if (::tcgetattr(fd, &saved) != 0) return std::unexpected(base::systemError("tcgetattr", "", errno));
  ::termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  if (!keepOutputProcessing) raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  armEmergency(fd, saved, resetBytes);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int err = errno;
    disarmEmergency();
    return std::unexpected(base::systemError("tcsetattr", "", err));
  }
  return RawMode(fd, saved);
}

RawMode::RawMode(RawMode&& other) noexcept : fd_(other.fd_), saved_(other.saved_) { other.fd_ = -1; }

RawMode::~RawMode() {
  if (fd_ < 0) return;
  disarmEmergency();
  ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace term
