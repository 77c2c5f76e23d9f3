// Runs a definition's secret command and keeps the first line it prints.
#include "connect/secret.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "connect/job.h"
#include "term/signals.h"

extern char** environ;

namespace conn {
namespace {

// The first line is all we keep; past this much output the rest is read and dropped, so
// a command that floods its standard output neither blocks nor grows our memory.
constexpr std::size_t keepAtMost = 1 << 20;

using base::Fd;
using detail::BlockSignals;
using detail::Terminal;

// In the child between fork and exec: only async-signal-safe calls. It waits for the
// parent to make it the foreground job, so that it never reads the terminal from the
// background (and stops for it).
[[noreturn]] void execShell(char* const argv[], char* const envp[], int outFd, int goFd, const sigset_t& mask) {
  ::setpgid(0, 0);
  char go = 0;
  ssize_t got;
  while ((got = ::read(goFd, &go, 1)) < 0 && errno == EINTR) {}
  if (got != 1) ::_exit(127);
  if (outFd != STDOUT_FILENO) {
    if (::dup2(outFd, STDOUT_FILENO) < 0) ::_exit(127);
  } else {
    ::fcntl(outFd, F_SETFD, 0);
  }
  // Ignored signals survive exec: the command starts with the signals as quillon was
  // given them, not with the ones it ignores for its own writes.
  term::signalsForExec();
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve("/bin/sh", argv, envp);
  ::_exit(127);
}

void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

std::string statusText(int wstatus) {
  if (WIFSIGNALED(wstatus)) return "ended by signal " + std::to_string(WTERMSIG(wstatus));
  return "exited with status " + std::to_string(WEXITSTATUS(wstatus));
}

// This process's environment with variables set over it, NAME=VALUE each.
std::vector<std::string> environmentWith(const std::vector<std::string>& variables) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& v : variables) replaced = replaced || std::string_view(v).substr(0, v.find('=')) == name;
    if (!replaced) out.emplace_back(entry);
  }
  out.insert(out.end(), variables.begin(), variables.end());
  return out;
}

}  // namespace

std::vector<std::string> definitionVariables(const Definition& def) {
  return {"QUILLON_NAME=" + def.name,
          "QUILLON_HOST=" + def.host.Hostname,
          "QUILLON_PORT=" + std::to_string(def.portOrDefault()),
          "QUILLON_USER=" + def.host.Username,
          "QUILLON_DATABASE=" + def.host.DatabaseName,
          "QUILLON_ENGINE=" + std::string(engineName(def.engineOrDefault()))};
}

base::Result<std::string> runSecretCommand(std::string_view command, std::chrono::seconds limit,
                                           const std::vector<std::string>& variables, bool mayPrintNothing) {
  using Clock = std::chrono::steady_clock;
  int pipeFds[2], goFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    return std::unexpected(base::Error{"could not start: " + base::systemErrorText("pipe", "", errno), errno});
  }
  Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  if (::pipe2(goFds, O_CLOEXEC) != 0) {
    return std::unexpected(base::Error{"could not start: " + base::systemErrorText("pipe", "", errno), errno});
  }
  Fd goRead(goFds[0]), goWrite(goFds[1]);
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);

  std::string text(command);
  char sh[] = "sh", dashC[] = "-c";
  char* argv[] = {sh, dashC, text.data(), nullptr};
  // Made before the fork: the child may call only what is safe there.
  std::vector<std::string> environment = environmentWith(variables);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  BlockSignals blocked;
  term::JobSignals signals;
  Terminal terminal;
  pid_t pid = 0;
  {
    // A fatal signal waits until the handlers know the command's group.
    term::SignalBlock fatal;
    pid = ::fork();
    if (pid < 0) {
      const int err = errno;
      return std::unexpected(base::Error{"could not start: " + base::systemErrorText("fork", "", err), err});
    }
    if (pid == 0) {
      goWrite.reset();
      execShell(argv, envp.data(), writeEnd.get(), goRead.get(), blocked.old());
    }
    ::setpgid(pid, pid);
    term::armJob(pid);
    terminal.handTo(pid);
    (void)!::write(goWrite.get(), "g", 1);
  }
  goWrite.reset();
  goRead.reset();
  writeEnd.reset();

  auto deadline = Clock::now() + limit;
  std::string out;
  char buf[4096];
  bool open = true, exited = false, timedOut = false;
  int failed = 0;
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
  for (;;) {
    if (signals.takeStopRequest()) ::kill(-pid, SIGTSTP);
    // A look that leaves an ended command unreaped: its group cannot be reused before
    // what is left of it is killed below.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 && errno != EINTR) {
      failed = errno;
      break;
    }
    if (info.si_pid == pid && info.si_code == CLD_STOPPED) {
      // Stopped (Ctrl+Z, or reading the terminal from the background), as a job under a
      // shell: the terminal comes back to us and we stop as well; once continued, the
      // command has the terminal again and goes on. The time stopped is not counted.
      const int stopSignal = info.si_status;
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
      const auto stoppedAt = Clock::now();
      terminal.takeBack(true);
      const bool stopped = signals.stopOurselves();
      terminal.handTo(pid);
      // Where we cannot stop and the terminal is not ours to give, continuing a command
      // that waits for it would only stop it again: it waits out the time limit.
      if (!stopped && !terminal.held() && (stopSignal == SIGTTIN || stopSignal == SIGTTOU)) continue;
      ::kill(-pid, SIGCONT);
      deadline += Clock::now() - stoppedAt;
      continue;
    }
    if (info.si_pid == pid) {
      exited = true;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[1] = {{readEnd.get(), POLLIN, 0}};
    const long ms = std::min<long>(left.count(), 1L << 30);
    const timespec wait{ms / 1000, (ms % 1000) * 1000000};
    if (::ppoll(fds, open ? 1 : 0, &wait, &blocked.waiting()) < 0 && errno != EINTR) {
      failed = errno;
      break;
    }
    if (open) drain();
  }
  // What the command wrote before it ended is read; a child it left running with our pipe
  // open does not hold us up.
  if (exited && open) drain();
  ::explicit_bzero(buf, sizeof buf);
  // Every way out: the command's group goes (what it left running too), the terminal
  // comes back with its settings of before, and the handlers forget the job.
  ::kill(-pid, SIGKILL);
  if (!exited) ::kill(pid, SIGKILL);
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  terminal.takeBack(false);
  term::disarmJob();
  if (!exited) {
    wipe(out);
    if (timedOut) return std::unexpected(base::Error{"timed out after " + std::to_string(limit.count()) + " s", 0});
    return std::unexpected(base::Error{"could not be waited for", failed});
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
    if (mayPrintNothing) return std::string();
    return std::unexpected(base::Error{nothing ? "printed nothing" : "printed an empty first line", 0});
  }
  std::string password = out.substr(0, end);
  wipe(out);
  return password;
}

}  // namespace conn
