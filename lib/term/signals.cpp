#include "term/signals.h"

#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iterator>

namespace term {
namespace {

// The registry: plain data and atomics alone, so that a handler may read it.
struct Slot {
  void (*run)(void*) = nullptr;
  void* data = nullptr;
  CleanupStage stage = CleanupStage::Processes;
  std::atomic<bool> ready{false};  // run, data and stage are filled
  std::atomic<bool> armed{false};
  std::atomic<pid_t> owner{0};  // the process that armed it
};
Slot slots[8];
std::atomic<int> slotsClaimed{0};

void replayStage(CleanupStage stage) {
  const pid_t me = ::getpid();
  for (Slot& slot : slots) {
    if (!slot.ready.load() || slot.stage != stage || slot.owner.load() != me) continue;
    if (slot.armed.exchange(false)) slot.run(slot.data);
  }
}

void replay() {
  for (CleanupStage stage : {CleanupStage::Processes, CleanupStage::Files, CleanupStage::Terminal})
    replayStage(stage);
}

// The ending signals the process was started with ignored, as the handlers found them
// when they went in (zero-initialised: the empty set). They stay ignored.
::sigset_t startIgnored;

bool ignoredAtStart(int sig) { return sigismember(&startIgnored, sig) == 1; }

// SIGPIPE and SIGXFSZ are write errors here (see takeSignals): every other ending signal
// runs the clean-up.
bool restores(int sig) { return sig != SIGPIPE && sig != SIGXFSZ; }

void setAction(int sig, void (*handler)(int), int flags, bool maskAll, struct ::sigaction* old = nullptr) {
  struct ::sigaction sa{};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  if (maskAll) {
    sigfillset(&sa.sa_mask);
  } else {
    sigemptyset(&sa.sa_mask);
  }
  ::sigaction(sig, &sa, old);
}

// A fault from a stack that has run out needs another stack for its handler.
alignas(16) char alternateStack[64 * 1024];
std::atomic<bool> handlersInstalled{false};

void onEndingSignal(int sig) {
  const int saved = errno;
  replay();
  // Blocked while this runs: the default action comes once the handler returns (a fault
  // happens again at the same instruction), so the exit status stays the signal's.
  setAction(sig, SIG_DFL, 0, false);
  ::raise(sig);
  errno = saved;
}

void installHandlers() {
  if (handlersInstalled.exchange(true)) return;
  stack_t ss{};
  ss.ss_sp = alternateStack;
  ss.ss_size = sizeof alternateStack;
  ::sigaltstack(&ss, nullptr);
  // One call a signal, which sets the handler and gives back what it replaces: a signal
  // the user's shell told us to ignore is then put back to ignored. The signals wait
  // meanwhile, so such a signal that comes in between is dropped when it is ignored again.
  {
    const SignalBlock quiet;
    for (int sig : endingSignals()) {
      if (!restores(sig)) continue;
      struct ::sigaction old{};
      setAction(sig, onEndingSignal, isFaultSignal(sig) ? SA_ONSTACK : 0, true, &old);  // one replay at a time
      if (old.sa_handler != SIG_IGN) continue;
      ::sigaction(sig, &old, nullptr);
      sigaddset(&startIgnored, sig);
    }
  }
  std::atexit(replay);
}

void onBrokenPipe(int) {}

// The terminal record: plain data, filled before the record is armed, so that a handler
// may replay it with write and tcsetattr alone.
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

void writeIgnoringErrors(int fd, const char* bytes, size_t length) {
  if (length == 0) return;
  ssize_t ignored = ::write(fd, bytes, length);
  (void)ignored;
}

void restoreTerminal(void*) {
  writeIgnoringErrors(record.fd, record.reset, record.resetLen);
  ::tcsetattr(record.fd, TCSANOW, &record.saved);
}

// A child's process group run as our job, and the terminal it holds: filled before the
// record is armed, the terminal before holds is set.
struct Job {
  pid_t group = 0;
  int fd = -1;
  ::termios saved{};
  std::atomic<bool> holds{false};
};
Job job;

// Reaps what is ours of the killed group. Unreaped, a client would outlive us for a
// moment, an orphan with its SIGKILL pending, after our parent has seen us end. Bounded:
// one stuck in the kernel must not hold up our own end for long.
void reapJob() {
  const ::timespec step{0, 5'000'000};
  for (int i = 0; i < 400;) {
    const pid_t got = ::waitpid(-job.group, nullptr, WNOHANG);
    if (got > 0) continue;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return;  // none of ours left in it
    ::nanosleep(&step, nullptr);
    ++i;
  }
}

void replayJob(void*) {
  ::kill(-job.group, SIGKILL);
  reapJob();
  if (!job.holds.exchange(false)) return;
  // Taken back from the background: SIGTTOU would stop us (exit() runs unblocked).
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(job.fd, ::getpgrp());
  ::tcsetattr(job.fd, TCSANOW, &job.saved);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

const Cleanup terminalCleanup(CleanupStage::Terminal, restoreTerminal, nullptr);
const Cleanup jobCleanup(CleanupStage::Processes, replayJob, nullptr);

std::atomic<bool> stopArmed{false};
struct ::sigaction previousStop{};

void onStop(int);

void setStopAction() { setAction(SIGTSTP, onStop, 0, true); }

// Puts the terminal back and stops, as the default action would; on continuing, sets it
// up again as it was and asks for a repaint.
void onStop(int) {
  const int saved = errno;
  const bool restore = terminalCleanup.armed() && stopArmed.load();
  ::termios active{};
  if (restore) {
    ::tcgetattr(record.fd, &active);
    writeIgnoringErrors(record.fd, record.leave, record.leaveLen);
    restoreTerminal(nullptr);
  }
  setAction(SIGTSTP, SIG_DFL, 0, false);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);  // stopped here until SIGCONT
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  setStopAction();
  if (restore && terminalCleanup.armed() && stopArmed.load()) {
    ::tcsetattr(record.fd, TCSANOW, &active);
    writeIgnoringErrors(record.fd, record.resume, record.resumeLen);
    if (record.notifyFd >= 0) writeIgnoringErrors(record.notifyFd, "c", 1);
  }
  errno = saved;
}

volatile sig_atomic_t stopAsked = 0;
volatile sig_atomic_t continued = 0;
void onChild(int) {}
void onStopAsked(int) { stopAsked = 1; }
void onContinue(int) { continued = 1; }

// The window-change handler only pokes a pipe; the reader of the pipe does the rest.
std::atomic<int> resizeFd{-1};

void onResize(int) {
  const int saved = errno;
  const int fd = resizeFd.load();
  if (fd >= 0) writeIgnoringErrors(fd, "w", 1);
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

void takeSignals() {
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return;
  struct ::sigaction old{};
  setAction(SIGXFSZ, SIG_IGN, 0, false, &old);
  if (old.sa_handler == SIG_IGN) sigaddset(&startIgnored, SIGXFSZ);
  setAction(SIGPIPE, onBrokenPipe, SA_RESTART, false, &old);
  if (old.sa_handler == SIG_IGN) sigaddset(&startIgnored, SIGPIPE);
}

// Only the ending signals: the program ignores no other signal of its own, and exec puts
// its handlers of the others back to the default. Before the handlers go in, the ending
// signals but SIGPIPE and SIGXFSZ are still as the process was given them.
bool givenBack(int sig) { return !restores(sig) || handlersInstalled.load(); }

void signalsForExec() {
  for (int sig : endingSignals())
    if (givenBack(sig)) setAction(sig, ignoredAtStart(sig) ? SIG_IGN : SIG_DFL, 0, false);
}

::sigset_t signalsForSpawn() {
  ::sigset_t set;
  sigemptyset(&set);
  for (int sig : endingSignals())
    if (givenBack(sig) && !ignoredAtStart(sig)) sigaddset(&set, sig);
  return set;
}

Cleanup::Cleanup(CleanupStage stage, void (*run)(void* data), void* data) : slot_(slotsClaimed.fetch_add(1)) {
  if (slot_ >= static_cast<int>(std::size(slots))) std::abort();
  Slot& slot = slots[slot_];
  slot.run = run;
  slot.data = data;
  slot.stage = stage;
  slot.ready = true;
}

void Cleanup::arm() const {
  installHandlers();
  slots[slot_].owner = ::getpid();
  slots[slot_].armed = true;
}

void Cleanup::disarm() const { slots[slot_].armed = false; }

bool Cleanup::armed() const { return slots[slot_].armed.load() && slots[slot_].owner.load() == ::getpid(); }

void Cleanup::runNow() const {
  // A signal meanwhile waits until the clean-up is whole, then ends the process.
  const SignalBlock block;
  Slot& slot = slots[slot_];
  if (slot.owner.load() == ::getpid() && slot.armed.exchange(false)) slot.run(slot.data);
}

void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes) {
  terminalCleanup.disarm();
  record.fd = fd;
  record.saved = saved;
  record.resetLen = std::min(resetBytes.size(), sizeof record.reset);
  // copy_n, not memcpy: an empty view may hold a null pointer.
  std::copy_n(resetBytes.data(), record.resetLen, record.reset);
  terminalCleanup.arm();
}

void disarmEmergency() { terminalCleanup.disarm(); }

void armJob(pid_t group) {
  jobCleanup.disarm();
  job.holds = false;
  job.group = group;
  jobCleanup.arm();
}

void jobHoldsTerminal(int fd, const ::termios& saved) {
  if (!jobCleanup.armed()) return;
  job.holds = false;
  job.fd = fd;
  job.saved = saved;
  job.holds = true;
}

void jobReleasedTerminal() { job.holds = false; }

void disarmJob() {
  jobCleanup.disarm();
  job.holds = false;
}

// SA_RESTART: a wait for the terminal's output (tcsetattr) is not cut short; ppoll
// still ends on a signal.
JobSignals::JobSignals() {
  setAction(SIGCHLD, onChild, SA_RESTART, false, &oldChild_);
  setAction(SIGCONT, onContinue, SA_RESTART, false, &oldContinue_);
  ::sigaction(SIGTSTP, nullptr, &oldStop_);
  stopIgnored_ = oldStop_.sa_handler == SIG_IGN;
  if (!stopIgnored_) setAction(SIGTSTP, onStopAsked, SA_RESTART, false);
  stopAsked = 0;
}

JobSignals::~JobSignals() {
  ::sigaction(SIGCHLD, &oldChild_, nullptr);
  ::sigaction(SIGCONT, &oldContinue_, nullptr);
  ::sigaction(SIGTSTP, &oldStop_, nullptr);
}

bool JobSignals::takeStopRequest() {
  if (stopAsked == 0) return false;
  stopAsked = 0;
  return true;
}

bool JobSignals::stopOurselves() {
  if (stopIgnored_) return false;
  setAction(SIGTSTP, SIG_DFL, 0, false);
  continued = 0;
  ::kill(0, SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here
  ::pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  setAction(SIGTSTP, onStopAsked, SA_RESTART, false);
  // SIGCONT's handler runs once the process goes on again.
  return continued != 0;
}

void armStop(int notifyFd, std::string_view leaveBytes, std::string_view resumeBytes) {
  stopArmed = false;
  record.notifyFd = notifyFd;
  record.leaveLen = std::min(leaveBytes.size(), sizeof record.leave);
  std::copy_n(leaveBytes.data(), record.leaveLen, record.leave);
  record.resumeLen = std::min(resumeBytes.size(), sizeof record.resume);
  std::copy_n(resumeBytes.data(), record.resumeLen, record.resume);
  struct ::sigaction old{};
  ::sigaction(SIGTSTP, nullptr, &old);
  if (old.sa_handler == SIG_IGN) return;
  if (old.sa_handler != onStop) previousStop = old;
  stopArmed = true;
  setStopAction();
}

void disarmStop() {
  if (!stopArmed.exchange(false)) return;
  ::sigaction(SIGTSTP, &previousStop, nullptr);
  record.notifyFd = -1;
}

ResizeNotice::ResizeNotice(int fd) : oldFd_(resizeFd.exchange(fd)) {
  struct ::sigaction sa{};
  sa.sa_handler = onResize;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  installed_ = ::sigaction(SIGWINCH, &sa, &old_) == 0;
  if (!installed_) resizeFd = oldFd_;
}

ResizeNotice::~ResizeNotice() {
  if (!installed_) return;
  ::sigaction(SIGWINCH, &old_, nullptr);
  resizeFd = oldFd_;
}

constexpr int passedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGWINCH};
std::atomic<pid_t> passTo{0};

void onPassedSignal(int sig) {
  const int saved = errno;
  if (const pid_t group = passTo.load(); group > 0) ::kill(-group, sig);
  errno = saved;
}

SignalsPassedOn::SignalsPassedOn(pid_t group) {
  installHandlers();  // which notes whether they came ignored
  passTo = group;
  for (std::size_t i = 0; i < std::size(passedSignals); ++i) {
    const int sig = passedSignals[i];
    if (ignoredAtStart(sig)) continue;
    setAction(sig, onPassedSignal, SA_RESTART, false, &old_[i]);
    set_[i] = true;
  }
}

SignalsPassedOn::~SignalsPassedOn() {
  for (std::size_t i = 0; i < std::size(passedSignals); ++i)
    if (set_[i]) ::sigaction(passedSignals[i], &old_[i], nullptr);
  passTo = 0;
}

InterruptsIgnored::InterruptsIgnored() {
  installHandlers();  // which notes whether they came ignored, for a child
  setAction(SIGINT, SIG_IGN, 0, false, &oldInt_);
  setAction(SIGQUIT, SIG_IGN, 0, false, &oldQuit_);
}

InterruptsIgnored::~InterruptsIgnored() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGQUIT, &oldQuit_, nullptr);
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

}  // namespace term
