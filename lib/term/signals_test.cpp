// The signal owner, each case in a forked child of its own, as its state is the
// process's: the clean-up records replayed on every way out, and the signals a child
// program starts with.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "term/signals.h"

extern char** environ;

namespace {

int out = -1;  // the pipe the records write their letter to

void writeLetter(void* letter) { (void)!::write(out, letter, 1); }

char processes = 'P', files = 'F', terminal = 'T', never = 'N';

// What body (run in a child with out set) wrote to the pipe, and its wait status.
std::pair<std::string, int> runChild(void (*body)()) {
  int ends[2];
  if (::pipe(ends) != 0) return {"pipe failed", -1};
  std::fflush(nullptr);  // nothing buffered is written twice by the child's exit()
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ends[0]);
    out = ends[1];
    body();
    ::_exit(100);
  }
  ::close(ends[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; (n = ::read(ends[0], buf, sizeof buf)) != 0;) {
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(ends[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return {text, status};
}

// Claimed out of stage order, one disarmed, one run before the way out.
void armRecords() {
  static const term::Cleanup t(term::CleanupStage::Terminal, writeLetter, &terminal);
  static const term::Cleanup f(term::CleanupStage::Files, writeLetter, &files);
  static const term::Cleanup n(term::CleanupStage::Files, writeLetter, &never);
  static const term::Cleanup p(term::CleanupStage::Processes, writeLetter, &processes);
  for (const auto* c : {&t, &f, &n, &p}) c->arm();
  n.disarm();
  f.runNow();  // the ordinary way out: once, not again at the end
  f.runNow();
  f.arm();
}

TEST(Cleanup, EveryWayOutReplaysTheArmedRecordsByStageOnce) {
  struct Case {
    const char* name;
    void (*body)();
    std::string written;
    bool signaled;
    int statusOrSignal;
  };
  const Case cases[] = {
      {"SIGTERM", [] { armRecords(); ::raise(SIGTERM); }, "FPFT", true, SIGTERM},
      {"SIGRTMAX", [] { armRecords(); ::raise(SIGRTMAX); }, "FPFT", true, SIGRTMAX},
      {"exit()", [] { armRecords(); std::exit(3); }, "FPFT", false, 3},
      {"SIGTERM in a child forked meanwhile",
       [] {
         armRecords();
         const pid_t child = ::fork();
         if (child == 0) ::raise(SIGTERM);
         int status = 0;
         ::waitpid(child, &status, 0);
         ::_exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 4 : 5);
       },
       "F", false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [written, status] = runChild(c.body);
    EXPECT_EQ(written, c.written);
    if (c.signaled) {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.statusOrSignal);
    } else {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.statusOrSignal);
    }
  }
}

bool ignored(const std::string& sigIgn, int sig) {
  return (std::stoull(sigIgn, nullptr, 16) >> (sig - 1) & 1) == 1;
}

// Started under nohup: SIGHUP came ignored. The program ignores SIGXFSZ, catches SIGPIPE
// and, while a child runs in the foreground, ignores SIGINT and SIGQUIT (the handlers are
// in then); or no handler is in yet. A child started by exec or by posix_spawn ignores
// SIGHUP alone of those.
TEST(Signals, AChildStartsWithTheSignalsTheProgramWasGiven) {
  static bool viaSpawn, interruptsIgnored;
  for (bool spawn : {false, true}) {
    for (bool interrupts : {false, true}) {
      SCOPED_TRACE(std::string(spawn ? "posix_spawn" : "fork and exec") + (interrupts ? ", SIGINT ignored" : ""));
      viaSpawn = spawn;
      interruptsIgnored = interrupts;
      const auto [written, status] = runChild([] {
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ}) ::signal(sig, SIG_DFL);
        ::signal(SIGHUP, SIG_IGN);
        term::takeSignals();
        std::optional<term::InterruptsIgnored> ignoring;
        if (interruptsIgnored) ignoring.emplace();
        char grep[] = "grep", pattern[] = "^SigIgn", file[] = "/proc/self/status";
        char* argv[] = {grep, pattern, file, nullptr};
        pid_t pid = -1;
        if (viaSpawn) {
          posix_spawn_file_actions_t actions;
          posix_spawn_file_actions_init(&actions);
          posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
          posix_spawnattr_t attr;
          posix_spawnattr_init(&attr);
          const sigset_t defaults = term::signalsForSpawn();
          posix_spawnattr_setsigdefault(&attr, &defaults);
          posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
          if (::posix_spawn(&pid, "/bin/grep", &actions, &attr, argv, environ) != 0) ::_exit(101);
        } else if ((pid = ::fork()) == 0) {
          ::dup2(out, STDOUT_FILENO);
          term::signalsForExec();
          ::execve("/bin/grep", argv, environ);
          ::_exit(127);
        }
        int child = 0;
        ::waitpid(pid, &child, 0);
        ::_exit(WIFEXITED(child) ? WEXITSTATUS(child) : 102);
      });
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << written;
      ASSERT_TRUE(written.starts_with("SigIgn:")) << written;
      const std::string mask = written.substr(written.find_first_not_of(" \t", 7));
      EXPECT_TRUE(ignored(mask, SIGHUP)) << mask;
      for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ})
        EXPECT_FALSE(ignored(mask, sig)) << "signal " << sig << ", " << mask;
    }
  }
}

}  // namespace

namespace {

// Sent to us, each of the four reaches the job's group instead, and we live on; after,
// SIGTERM ends us again.
void passFourSignals() {
  // The job waits for them from its first instruction on.
  sigset_t all, before;
  sigfillset(&all);
  ::sigprocmask(SIG_BLOCK, &all, &before);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    for (int i = 0; i < 4; ++i) {
      int sig = 0;
      if (::sigwait(&all, &sig) != 0) ::_exit(1);
      const char letter = sig == SIGINT ? 'i' : sig == SIGTERM ? 't' : sig == SIGHUP ? 'h' : sig == SIGWINCH ? 'w' : '?';
      (void)!::write(out, &letter, 1);
    }
    ::_exit(0);
  }
  ::setpgid(job, job);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  {
    const term::SignalsPassedOn passed(job);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH}) {
      ::raise(sig);
      ::usleep(20000);  // one at a time, so they arrive in order
    }
  }
  int status = 0;
  while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {}
  ::raise(SIGTERM);  // ours again: it ends us
}

TEST(Signals, PassedOnToTheJobsGroupWhileItRuns) {
  const auto [text, status] = runChild(passFourSignals);
  EXPECT_EQ(text, "ithw");
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

}  // namespace
