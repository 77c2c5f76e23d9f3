// Runs a definition's secret command and keeps the first line it prints.
#include "connect/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace conn {
namespace {

// The first line is all we keep; past this much output the rest is read and dropped, so
// a command that floods its standard output neither blocks nor grows our memory.
constexpr std::size_t keepAtMost = 1 << 20;

using base::Fd;

// The controlling terminal, while this process is its foreground job: the command gets
// the foreground for the time it runs (so a passphrase prompt can read the keyboard, and
// Ctrl+C reaches the command), and the terminal's settings and foreground come back after,
// however the command ended.
class ForegroundTerminal {
 public:
  ForegroundTerminal() {
    fd_.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd_.get() < 0) return;
    if (::tcgetpgrp(fd_.get()) != ::getpgrp() || ::tcgetattr(fd_.get(), &saved_) != 0) fd_.reset();
  }
  ForegroundTerminal(const ForegroundTerminal&) = delete;
  ForegroundTerminal& operator=(const ForegroundTerminal&) = delete;
  ~ForegroundTerminal() {
    if (!handedOver_) return;
    // Called from a background group; SIGTTOU is blocked by the caller for this.
    ::tcsetpgrp(fd_.get(), ::getpgrp());
    ::tcsetattr(fd_.get(), TCSADRAIN, &saved_);
  }
  int fd() const { return fd_.get(); }
  void handTo(pid_t group) {
    if (fd_.get() < 0) return;
    ::tcsetpgrp(fd_.get(), group);
    handedOver_ = true;
  }

 private:
  Fd fd_;
  ::termios saved_{};
  bool handedOver_ = false;
};

// Blocks SIGTTOU for the scope: giving the terminal away and taking it back are done
// from whichever group is in the background at that moment.
class BlockTtou {
 public:
  BlockTtou() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  BlockTtou(const BlockTtou&) = delete;
  BlockTtou& operator=(const BlockTtou&) = delete;
  ~BlockTtou() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
  const sigset_t& old() const { return old_; }

 private:
  sigset_t old_{};
};

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execShell(char* const argv[], int outFd, int ttyFd, const sigset_t& mask) {
  ::setpgid(0, 0);
  if (ttyFd >= 0) ::tcsetpgrp(ttyFd, ::getpid());
  if (outFd != STDOUT_FILENO) {
    if (::dup2(outFd, STDOUT_FILENO) < 0) ::_exit(127);
  } else {
    ::fcntl(outFd, F_SETFD, 0);
  }
  // Ignored signals survive exec; the command starts with every signal as the system
  // gives it (quillon ignores SIGPIPE and SIGXFSZ for its own writes).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve("/bin/sh", argv, environ);
  ::_exit(127);
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string statusText(int wstatus) {
  if (WIFSIGNALED(wstatus)) return "ended by signal " + std::to_string(WTERMSIG(wstatus));
  return "exited with status " + std::to_string(WEXITSTATUS(wstatus));
}

}  // namespace

base::Result<std::string> runSecretCommand(std::string_view command, std::chrono::seconds limit) {
  using Clock = std::chrono::steady_clock;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return std::unexpected(base::Error{"could not start: " + base::systemErrorText("pipe", "", errno), errno});
  }
  Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

  std::string text(command);
  char sh[] = "sh", dashC[] = "-c";
  char* argv[] = {sh, dashC, text.data(), nullptr};

  BlockTtou blocked;
  ForegroundTerminal terminal;
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    return std::unexpected(base::Error{"could not start: " + base::systemErrorText("fork", "", err), err});
  }
  if (pid == 0) execShell(argv, writeEnd.get(), terminal.fd(), blocked.old());
  // Both sides set the group and the foreground, so neither order of running loses it.
  ::setpgid(pid, pid);
  terminal.handTo(pid);
  writeEnd.reset();

  const auto deadline = Clock::now() + limit;
  Fd pidFd(openPidFd(pid));
  std::string out;
  char buf[4096];
  bool open = true, exited = false, timedOut = false;
  int wstatus = 0;
  auto drain = [&] {
    for (;;) {
      ssize_t got = ::read(readEnd.get(), buf, sizeof buf);
      if (got > 0) {
        const auto keep = std::min<std::size_t>(static_cast<std::size_t>(got), keepAtMost - std::min(keepAtMost, out.size()));
        out.append(buf, keep);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got == 0 || errno != EAGAIN) open = false;
      return;
    }
  };
  while (!exited) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (open) fds[n++] = {readEnd.get(), POLLIN, 0};
    if (pidFd.get() >= 0) fds[n++] = {pidFd.get(), POLLIN, 0};
    // Without a process descriptor the exit is noticed by looking every few milliseconds.
    const long wait = pidFd.get() >= 0 ? left.count() : std::min<long>(left.count(), 10);
    if (::poll(fds, n, static_cast<int>(std::min<long>(wait, 1 << 30))) < 0 && errno != EINTR) break;
    if (open) drain();
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) exited = true;
    else if (w < 0 && errno != EINTR) break;
  }
  // What the command wrote before it ended is read; a child it left running with our pipe
  // open does not hold us up.
  if (exited && open) drain();
  ::explicit_bzero(buf, sizeof buf);
  if (!exited) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    wipe(out);
    if (timedOut) return std::unexpected(base::Error{"timed out after " + std::to_string(limit.count()) + " s", 0});
    return std::unexpected(base::Error{"could not be waited for", errno});
  }
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) {
    wipe(out);
    return std::unexpected(base::Error{statusText(wstatus), 0});
  }
  std::size_t end = out.find('\n');
  if (end == std::string::npos) end = out.size();
  if (end > 0 && out[end - 1] == '\r') --end;
  if (end == 0) {
    const bool nothing = out.empty();
    wipe(out);
    return std::unexpected(base::Error{nothing ? "printed nothing" : "printed an empty first line", 0});
  }
  std::string password = out.substr(0, end);
  wipe(out);
  return password;
}

}  // namespace conn
