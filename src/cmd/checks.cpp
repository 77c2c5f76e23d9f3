// check of several definitions side by side: each runs in a `quillon check -- NAME` of its
// own, whose output is kept and told in the order the names were given. A child process
// each, rather than threads, keeps every check's clean-up (its client's job, the terminal
// a password command holds) the one-job affair it is for a single check.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "config/config.h"
#include "connect/definition.h"
#include "connect/keyring.h"
#include "term/signals.h"

extern char** environ;

namespace cmd {
namespace {

// Each check waits on a server, not on this machine: eight keep a long list short without
// opening many connections to one server at once.
constexpr std::size_t atOnce = 8;
// What a child prints beyond this is read and dropped: a check prints a line or two.
constexpr std::size_t keepAtMost = 64 * 1024;

// The children running, for the clean-up on a signal that ends this process (changed only
// while the signals wait). Each is asked to end first (SIGTERM: it kills its own client
// and gives back the terminal), then, if it has not within 3 s, killed.
pid_t runningPids[atOnce];

void stopChildren(void*) {
  for (pid_t pid : runningPids) {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
  const ::timespec step{0, 10'000'000};
  for (int i = 0; i < 300; ++i) {
    bool left = false;
    for (pid_t& pid : runningPids) {
      if (pid <= 0) continue;
      if (::waitpid(pid, nullptr, WNOHANG) != 0) {
        pid = 0;
      } else {
        left = true;
      }
    }
    if (!left) return;
    ::nanosleep(&step, nullptr);
  }
  for (pid_t& pid : runningPids) {
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
  }
}

term::Cleanup& childrenCleanup() {
  static term::Cleanup cleanup(term::CleanupStage::Processes, stopChildren, nullptr);
  return cleanup;
}

struct Child {
  std::string name;
  bool terminal = false;  // its password command may ask on the terminal
  enum class State { Waiting, Running, Done } state = State::Waiting;
  pid_t pid = -1;
  std::size_t slot = 0;
  base::Fd out, err, exited;  // exited: a pidfd, readable once it has ended
  std::string outText, errText;
  int status = 0;  // as waitpid gives it
  std::string failed;  // it could not be started: why
};

// Whether the check of name may have a password command ask on the terminal: one of its
// own or the setting's, unless it is the keyring's lookup, which never asks there.
bool asksOnTerminal(const std::string& hosts, const std::string& name) {
  auto def = conn::readDefinition(hosts, name);
  if (!def) return false;
  if (def->secretCommand) return !conn::inKeyring(*def);
  return def->host.Secret.empty() && !config::getString("secretCommand").empty();
}

bool haveTerminal() {
  base::Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return static_cast<bool>(tty);
}

void readSome(base::Fd& fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      fd.reset();
      return;
    }
    if (into.size() < keepAtMost) into.append(buf, std::min(static_cast<std::size_t>(n), keepAtMost - into.size()));
  }
}

// Starts child with argv; a terminal child keeps the terminal (standard input and error,
// this process group), the others get neither and a group of their own, so the terminal's
// signals reach them through us.
void start(Child& child, const std::vector<std::string>& argv, std::size_t slot) {
  int outEnds[2], errEnds[2] = {-1, -1};
  if (::pipe2(outEnds, O_CLOEXEC | O_NONBLOCK) != 0 ||
      (!child.terminal && ::pipe2(errEnds, O_CLOEXEC | O_NONBLOCK) != 0)) {
    child.failed = base::systemErrorText("pipe", "", errno);
    child.state = Child::State::Done;
    return;
  }
  child.out.reset(outEnds[0]);
  base::Fd outWrite(outEnds[1]), errWrite(errEnds[1]);
  if (!child.terminal) child.err.reset(errEnds[0]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  if (!child.terminal) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), STDERR_FILENO);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const sigset_t defaults = term::signalsForSpawn();
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The mask of the moment, not the block's below: a child started with the ending
  // signals blocked would die by the SIGKILL that follows, its client left running.
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (!child.terminal) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int rc = 0;
  {
    // A signal that ends us waits until the clean-up knows the child.
    term::SignalBlock block;
    rc = ::posix_spawn(&child.pid, "/proc/self/exe", &actions, &attr, args.data(), environ);
    if (rc == 0) {
      runningPids[slot] = child.pid;
      childrenCleanup().arm();
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    child.failed = base::systemErrorText("exec", "/proc/self/exe", rc);
    child.out.reset();
    child.err.reset();
    child.state = Child::State::Done;
    return;
  }
  child.slot = slot;
  child.state = Child::State::Running;
  child.exited.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
}

// Reaps child if it has ended, with what its pipes still hold.
bool reaped(Child& child) {
  int status = 0;
  pid_t got = 0;
  do {
    got = ::waitpid(child.pid, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  // Not ours to wait for (SIGCHLD ignored): what it found is not known, so no success.
  child.status = got == child.pid ? status : 1 << 8;
  // What it wrote is in the pipes now; a process it left behind may hold them open.
  if (child.out) readSome(child.out, child.outText);
  if (child.err) readSome(child.err, child.errText);
  child.out.reset();
  child.err.reset();
  child.exited.reset();
  {
    term::SignalBlock block;
    runningPids[child.slot] = 0;
  }
  child.state = Child::State::Done;
  return true;
}

// The child's output as this process tells it: the start-up's "Using config file" line
// was told once already, by this process.
std::string withoutConfigLine(std::string text) {
  constexpr std::string_view line = "Using config file: ";
  if (text.starts_with(line)) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return text;
}

}  // namespace

int checkSideBySide(const std::vector<std::string>& names, const Settings& settings) {
  std::vector<Child> children(names.size());
  const bool terminal = haveTerminal();
  for (std::size_t i = 0; i < names.size(); ++i) {
    children[i].name = names[i];
    children[i].terminal = terminal && asksOnTerminal(settings.hostsDirectory, names[i]);
  }
  std::vector<std::string> argv = {"quillon", "check"};
  if (!settings.configFile.empty()) argv.insert(argv.end(), {"--config", settings.configFile});
  argv.push_back("--");

  int status = 0;
  bool writable = true;
  std::size_t told = 0;
  bool slots[atOnce] = {};
  while (told < children.size()) {
    // Starts what may start, in the order given: at most atOnce, one terminal child at once.
    std::size_t running = 0;
    bool terminalBusy = false;
    for (const Child& c : children) {
      if (c.state != Child::State::Running) continue;
      ++running;
      terminalBusy = terminalBusy || c.terminal;
    }
    for (Child& c : children) {
      if (running == atOnce) break;
      if (c.state != Child::State::Waiting || (c.terminal && terminalBusy)) continue;
      std::size_t slot = 0;
      while (slots[slot]) ++slot;
      argv.push_back(c.name);
      start(c, argv, slot);
      argv.pop_back();
      if (c.state == Child::State::Running) {
        slots[slot] = true;
        ++running;
        terminalBusy = terminalBusy || c.terminal;
      }
    }

    std::vector<pollfd> fds;
    bool guess = false;  // a child without a pidfd is looked at every 10 ms
    for (Child& c : children) {
      if (c.state != Child::State::Running) continue;
      for (base::Fd* fd : {&c.out, &c.err, &c.exited}) {
        if (*fd) fds.push_back({fd->get(), POLLIN, 0});
      }
      guess = guess || !c.exited;
    }
    if (!fds.empty() || guess) {
      if (::poll(fds.data(), fds.size(), guess ? 10 : -1) < 0 && errno != EINTR) guess = true;
    }
    for (Child& c : children) {
      if (c.state != Child::State::Running) continue;
      if (c.out) readSome(c.out, c.outText);
      if (c.err) readSome(c.err, c.errText);
      if (reaped(c)) slots[c.slot] = false;
    }

    // What has ended is told in order, up to the first still to come.
    for (; told < children.size() && children[told].state == Child::State::Done; ++told) {
      Child& c = children[told];
      if (!c.failed.empty()) {
        status = 1;
        if (writable && !writeErr("check: " + shown(c.name) + ": " + c.failed + "\n")) writable = false;
        continue;
      }
      const std::string out = withoutConfigLine(std::move(c.outText));
      if (writable && !out.empty() && !writeOut(out)) writable = false;
      if (writable && !c.errText.empty() && !writeErr(c.errText)) writable = false;
      if (WIFSIGNALED(c.status)) {
        if (writable && !writeErr("check: " + shown(c.name) + ": ended by signal " +
                                  std::to_string(WTERMSIG(c.status)) + "\n")) {
          writable = false;
        }
        status = 1;
      } else if (WEXITSTATUS(c.status) != 0) {
        status = 1;
      }
    }
  }
  childrenCleanup().disarm();
  return writable ? status : 1;
}

}  // namespace cmd
