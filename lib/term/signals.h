#pragma once
// The process's signals, with one owner: the signals that end the process, the one
// handler that replays a fixed registry of clean-up records before the signal's default
// action (and at exit()), and every other disposition the program sets.
#include <signal.h>
#include <termios.h>

#include <span>
#include <string_view>

namespace term {

// Every signal whose default action ends the process and that a handler can catch (not
// SIGKILL, SIGSTOP): the classic ones, then SIGRTMIN..SIGRTMAX as the C library reports
// them (it keeps the first real-time signals for its own threads; those are never here).
std::span<const int> endingSignals();

// The ending signals the kernel sends for the instruction that faulted: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS. They cannot wait: one that is blocked when it happens
// ends the process at once, without its handler. So no signal mask may hold them. Their
// handler runs on a stack of its own, for a stack that has run out.
bool isFaultSignal(int sig);

// First thing in the program: ignores SIGXFSZ (a write past the file-size limit fails
// with EFBIG) and catches SIGPIPE with a handler that does nothing (a write to a closed
// pipe fails with EPIPE; a handler, as exec gives a child the default back). Later calls
// do nothing. The other ending signals get the one handler when the first clean-up is
// armed, the first thing that needs it. A signal the process was started with ignored
// (nohup's SIGHUP) stays ignored, here and in every child.
void takeSignals();

// In a child between fork and exec, async-signal-safe: every signal as the process was
// given it, ignored where it came ignored, else at its default.
void signalsForExec();
// The same for posix_spawn: the set for POSIX_SPAWN_SETSIGDEF.
::sigset_t signalsForSpawn();

// The order of the replay: a child's processes go first, so that none writes to the
// terminal once it is restored; then files; the terminal last.
enum class CleanupStage { Processes, Files, Terminal };

// One record of the fixed registry (a handler cannot allocate). The handler runs each
// armed record once, by stage and within one in the order of claiming, on a signal that
// ends the process and at exit(); only in the process that armed it, never in a child
// forked meanwhile. run uses async-signal-safe calls alone, on data filled before arm().
class Cleanup {
 public:
  // Claims a slot for the life of the process (a static object's); past the last slot
  // the program is at fault and aborts.
  Cleanup(CleanupStage stage, void (*run)(void* data), void* data);
  void arm() const;  // gives the signals the one handler where takeSignals did not (tests)
  void disarm() const;
  bool armed() const;
  void runNow() const;  // as the handler would, for the ordinary way out: once, if armed

 private:
  int slot_;
};

// The terminal record: on an ending signal or exit() resetBytes are written to fd, then
// saved is put back with tcsetattr. A later call replaces the record.
void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes);
void disarmEmergency();

// A child's process group run as our job (a command that may ask on the terminal): the
// group is killed with SIGKILL first, and while the job holds fd's foreground the
// foreground is taken back and saved put back, before the terminal record's own restore.
void armJob(pid_t group);
void jobHoldsTerminal(int fd, const ::termios& saved);  // the job has fd's foreground now
void jobReleasedTerminal();                             // ours again: only the kill is left
void disarmJob();

// The job's signals while it runs: SIGCHLD ends a wait (the job ended or stopped: SA_RESTART
// otherwise, ppoll still ends), a SIGTSTP sent to us is noted to be passed on, so that both
// stop as one job, and SIGCONT is noticed. A SIGTSTP the caller ignores stays ignored.
class JobSignals {
 public:
  JobSignals();
  ~JobSignals();
  JobSignals(const JobSignals&) = delete;
  JobSignals& operator=(const JobSignals&) = delete;
  bool takeStopRequest();  // a SIGTSTP came since the last call
  // Stops this process's group as the terminal's Ctrl+Z would have, until SIGCONT (the
  // shell's fg or bg). True when it stopped: the kernel drops the stop in an orphaned
  // group, and an ignored SIGTSTP stays ignored. SIGTSTP must be blocked on the call.
  bool stopOurselves();

 private:
  struct ::sigaction oldChild_{}, oldContinue_{}, oldStop_{};
  bool stopIgnored_ = false;
};

// SIGTSTP while the terminal record is armed: leaveBytes are written (to step below an
// inline frame, say), the terminal is put back as on a fatal signal and the process
// stops; on SIGCONT the terminal's settings of the moment of the stop come back,
// resumeBytes are written to the record's fd and one byte "c" to notifyFd (-1: none),
// so that the program paints its screen again. disarmStop puts the earlier handling back
// (a full-screen library may have its own).
void armStop(int notifyFd, std::string_view leaveBytes, std::string_view resumeBytes);
void disarmStop();

// While one lives, SIGWINCH writes one byte "w" to fd; the earlier handling comes back
// after. installed() is false when the handler could not be set.
class ResizeNotice {
 public:
  explicit ResizeNotice(int fd);
  ~ResizeNotice();
  ResizeNotice(const ResizeNotice&) = delete;
  ResizeNotice& operator=(const ResizeNotice&) = delete;
  bool installed() const { return installed_; }

 private:
  int oldFd_ = -1;
  bool installed_ = false;
  struct ::sigaction old_{};
};

// While one lives, SIGINT, SIGTERM, SIGHUP and SIGWINCH sent to this process are passed on
// to the process group `group` (a child run as our foreground job, whose end ends us)
// instead of acting here: a kill of us reaches the child, which decides. The earlier
// handling comes back after. A signal the process came with ignored stays ignored.
class SignalsPassedOn {
 public:
  explicit SignalsPassedOn(pid_t group);
  ~SignalsPassedOn();
  SignalsPassedOn(const SignalsPassedOn&) = delete;
  SignalsPassedOn& operator=(const SignalsPassedOn&) = delete;

 private:
  struct ::sigaction old_[4]{};
  bool set_[4]{};
};

// While one lives, SIGINT and SIGQUIT are ignored here, as system(3) does while its
// command runs: the terminal's Ctrl+C and Ctrl+\ are the foreground child's alone.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct ::sigaction oldInt_{}, oldQuit_{};
};

// While one lives, the signals that restore the terminal wait in the calling thread: a
// frame written meanwhile is never cut by a restore in mid-sequence. A thread started
// meanwhile keeps them blocked for good, so that they reach the painting thread. Faults
// (isFaultSignal) are never blocked: they restore at once, wherever they happen.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
  // The mask from before: for a wait (ppoll) that lets the signals in while it waits.
  const ::sigset_t& before() const { return old_; }

 private:
  ::sigset_t old_;
};

}  // namespace term
