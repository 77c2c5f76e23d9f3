#pragma once
// A child run as the terminal's foreground job, as a shell runs one: the terminal handed
// over and taken back, and the signals that come with it. Inside the connect package only.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

#include "base/files.h"
#include "term/signals.h"

namespace conn::detail {

// The controlling terminal: the command gets its foreground while it runs, so that a
// passphrase prompt can read the keyboard and Ctrl+C or Ctrl+Z reach the command. The
// fatal-signal handlers know of it for as long as the command holds it.
class Terminal {
 public:
  Terminal() { fd_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)); }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Hands the foreground to group if it is ours to give, with the command's settings of
  // its last stop if it stopped before.
  void handTo(pid_t group) {
    if (fd_.get() < 0 || ::tcgetpgrp(fd_.get()) != ::getpgrp() || ::tcgetattr(fd_.get(), &saved_) != 0) return;
    term::jobHoldsTerminal(fd_.get(), saved_);
    if (commandModes_) ::tcsetattr(fd_.get(), TCSADRAIN, &*commandModes_);
    ::tcsetpgrp(fd_.get(), group);
    held_ = true;
  }

  // Takes the foreground back and puts back the settings of the hand-over; keepModes
  // keeps the command's own for the next handTo (a stop, as a shell does).
  void takeBack(bool keepModes) {
    if (!held_) return;
    ::tcsetpgrp(fd_.get(), ::getpgrp());
    ::termios now{};
    if (keepModes && ::tcgetattr(fd_.get(), &now) == 0) commandModes_ = now;
    ::tcsetattr(fd_.get(), TCSADRAIN, &saved_);
    term::jobReleasedTerminal();
    held_ = false;
  }
  bool held() const { return held_; }

 private:
  base::Fd fd_;
  ::termios saved_{};
  std::optional<::termios> commandModes_;
  bool held_ = false;
};

// Blocks signals for the scope: SIGTTOU, as the terminal is given away and taken back from
// whichever group is in the background at that moment; SIGCHLD and SIGTSTP, which are
// taken only while waiting, so none slips between a look at the command and the wait.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTTOU, SIGCHLD, SIGTSTP}) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
    waiting_ = old_;
    sigaddset(&waiting_, SIGTTOU);
    sigdelset(&waiting_, SIGCHLD);
    sigdelset(&waiting_, SIGTSTP);
  }
  BlockSignals(const BlockSignals&) = delete;
  BlockSignals& operator=(const BlockSignals&) = delete;
  ~BlockSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t& old() const { return old_; }
  const sigset_t& waiting() const { return waiting_; }

 private:
  sigset_t old_{}, waiting_{};
};

}  // namespace conn::detail
