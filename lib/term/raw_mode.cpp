#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <iterator>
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
  // For a stop (SIGTSTP): what sets the terminal up again on continuing, and a pipe told
  // about it so that the screen is painted again.
  char leave[16]{};
  size_t leaveLen = 0;
  char resume[64]{};
  size_t resumeLen = 0;
  int notifyFd = -1;
};
Emergency record;
std::atomic<bool> armed{false};
std::atomic<bool> handlersInstalled{false};
std::atomic<bool> stopArmed{false};
struct sigaction previousStop{};

// A child's process group run as our job, and the terminal it holds: plain data as well,
// read only once jobState says it is filled (1: the group, 2: the terminal too).
struct Job {
  pid_t group = 0;
  int fd = -1;
  ::termios saved{};
};
Job job;
std::atomic<int> jobState{0};

void replayJob() {
  const int state = jobState.exchange(0);
  if (state == 0) return;
  ::kill(-job.group, SIGKILL);
  if (state < 2) return;
  // Taken back from the background: SIGTTOU would stop us (exit() runs unblocked).
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(job.fd, ::getpgrp());
  ::tcsetattr(job.fd, TCSANOW, &job.saved);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void replay() {
  replayJob();
  if (!armed.exchange(false)) return;
  if (record.resetLen > 0) {
    ssize_t ignored = ::write(record.fd, record.reset, record.resetLen);
    (void)ignored;
  }
  ::tcsetattr(record.fd, TCSANOW, &record.saved);
}

// SIGPIPE is a write error here (see ignoreBrokenPipe) and the commands ignore SIGXFSZ:
// every other ending signal restores the terminal.
bool restores(int sig) { return sig != SIGPIPE && sig != SIGXFSZ; }

// A fault from a stack that has run out needs another stack for its handler.
alignas(16) char alternateStack[64 * 1024];

void onFatalSignal(int sig) {
  int saved = errno;
  replay();
  // Blocked while this runs: the default action comes once the handler returns (a fault
  // happens again at the same instruction), so the exit status stays the signal's.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  errno = saved;
}

void installHandlers() {
  if (handlersInstalled.exchange(true)) return;
  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  ::sigaltstack(&ss, nullptr);
  struct sigaction sa{};
  sa.sa_handler = onFatalSignal;
  sigfillset(&sa.sa_mask);  // one restore at a time
  // One call a signal, which sets the handler and gives back what it replaces: a signal
  // the user's shell told us to ignore is then put back to ignored. The signals wait
  // meanwhile, so such a signal that comes in between is dropped when it is ignored again.
  {
    SignalBlock quiet;
    for (int sig : endingSignals()) {
      if (!restores(sig)) continue;
      sa.sa_flags = isFaultSignal(sig) ? SA_ONSTACK : 0;
      struct sigaction old{};
      if (::sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) ::sigaction(sig, &old, nullptr);
    }
  }
  std::atexit(replay);
}

void onBrokenPipe(int) {}

void onStop(int);

struct sigaction stopAction() {
  struct sigaction sa{};
  sa.sa_handler = onStop;
  sigfillset(&sa.sa_mask);
  return sa;
}

// Puts the terminal back and stops, as the default action would; on continuing, sets it
// up again as it was and asks for a repaint.
void onStop(int) {
  int saved = errno;
  const bool restore = armed.load() && stopArmed.load();
  ::termios active{};
  if (restore) {
    ::tcgetattr(record.fd, &active);
    if (record.leaveLen > 0) {
      ssize_t ignored = ::write(record.fd, record.leave, record.leaveLen);
      (void)ignored;
    }
    if (record.resetLen > 0) {
      ssize_t ignored = ::write(record.fd, record.reset, record.resetLen);
      (void)ignored;
    }
    ::tcsetattr(record.fd, TCSANOW, &record.saved);
  }
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGTSTP, &dfl, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  struct sigaction again = stopAction();
  ::sigaction(SIGTSTP, &again, nullptr);
  if (restore && armed.load() && stopArmed.load()) {
    ::tcsetattr(record.fd, TCSANOW, &active);
    if (record.resumeLen > 0) {
      ssize_t ignored = ::write(record.fd, record.resume, record.resumeLen);
      (void)ignored;
    }
    if (record.notifyFd >= 0) {
      ssize_t ignored = ::write(record.notifyFd, "c", 1);
      (void)ignored;
    }
  }
  errno = saved;
}

}  // namespace

std::span<const int> endingSignals() {
  struct List {
    int sigs[64];
    size_t size = 0;
    List() {
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2,
                      SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                      SIGSYS})
        sigs[size++] = sig;
      // SIGRTMIN is a call, not a constant: the C library decides how many it keeps.
      for (int sig = SIGRTMIN; sig <= SIGRTMAX && size < std::size(sigs); ++sig) sigs[size++] = sig;
    }
  };
  static const List list;
  return {list.sigs, list.size};
}

bool isFaultSignal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP || sig == SIGSYS;
}

void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes) {
  installHandlers();
  armed = false;
  record.fd = fd;
  record.saved = saved;
  record.resetLen = std::min(resetBytes.size(), sizeof record.reset);
  // copy_n, not memcpy: an empty view may hold a null pointer.
  std::copy_n(resetBytes.data(), record.resetLen, record.reset);
  armed = true;
}

void disarmEmergency() { armed = false; }

void armJob(pid_t group) {
  installHandlers();
  jobState = 0;
  job.group = group;
  jobState = 1;
}

void jobHoldsTerminal(int fd, const ::termios& saved) {
  if (jobState.load() == 0) return;
  jobState = 1;
  job.fd = fd;
  job.saved = saved;
  jobState = 2;
}

void jobReleasedTerminal() {
  int holds = 2;
  jobState.compare_exchange_strong(holds, 1);
}

void disarmJob() { jobState = 0; }

void armStop(int notifyFd, std::string_view leaveBytes, std::string_view resumeBytes) {
  stopArmed = false;
  record.notifyFd = notifyFd;
  record.leaveLen = std::min(leaveBytes.size(), sizeof record.leave);
  std::copy_n(leaveBytes.data(), record.leaveLen, record.leave);
  record.resumeLen = std::min(resumeBytes.size(), sizeof record.resume);
  std::copy_n(resumeBytes.data(), record.resumeLen, record.resume);
  struct sigaction old{};
  ::sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  if (old.sa_handler != onStop) previousStop = old;
  stopArmed = true;
  struct sigaction sa = stopAction();
  ::sigaction(SIGTSTP, &sa, nullptr);
}

void disarmStop() {
  if (!stopArmed.exchange(false)) return;
  ::sigaction(SIGTSTP, &previousStop, nullptr);
  record.notifyFd = -1;
}

void ignoreBrokenPipe() {
  struct sigaction sa{};
  sa.sa_handler = onBrokenPipe;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

SignalBlock::SignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : endingSignals())
    if (restores(sig) && !isFaultSignal(sig)) sigaddset(&set, sig);
  sigaddset(&set, SIGTSTP);
  ::pthread_sigmask(SIG_BLOCK, &set, &old_);
}

SignalBlock::~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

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
