#include <cerrno>

#include "term/signals.h"
#include "term/term.h"

namespace term {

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
