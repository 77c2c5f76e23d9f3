#pragma once
// Terminal state: raw mode owned by an object, and one emergency record that restores
// the terminal on SIGTERM, SIGHUP, SIGQUIT, SIGINT and on exit().
#include <string_view>
#include <termios.h>

#include "base/base.h"

namespace term {

class RawMode {
 public:
  // Saves the termios of fd and switches it to raw mode: no echo, no line editing, no
  // signal keys (Ctrl+C arrives as byte 3); output processing stays on unless asked.
  // Also arms the emergency record with resetBytes. Errors: not a terminal, tcsetattr.
  [[nodiscard]] static base::Result<RawMode> Enter(int fd, std::string_view resetBytes = {},
                                                   bool keepOutputProcessing = true);
  ~RawMode();  // puts back what Enter saved and disarms the emergency record
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  int fd() const { return fd_; }
  const ::termios& saved() const { return saved_; }

 private:
  RawMode(int fd, const ::termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  ::termios saved_{};
};

// Fills the emergency record: on a fatal signal or exit() the handler writes resetBytes
// to fd, then puts saved back with tcsetattr, then (for a signal) re-raises it.
// Installs the handlers on first use; a later call replaces the record.
void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes);
void disarmEmergency();

}  // namespace term
