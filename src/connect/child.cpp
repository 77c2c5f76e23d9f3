// The client run as our child, as a shell runs a foreground job: for a tunnel, which must
// end once the client has.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "connect/client.h"
#include "connect/job.h"
#include "term/signals.h"

namespace conn {
namespace {

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Result<int> runClient(const ClientRun& run, int readFd, int (*drain)(void*), void* data) {
  auto argv = pointers(run.argv);
  auto env = pointers(run.env);
  detail::BlockSignals blocked;
  term::JobSignals signals;
  detail::Terminal terminal;
  const pid_t parent = ::getpid();
  int goEnds[2];
  if (::pipe2(goEnds, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd goRead(goEnds[0]), goWrite(goEnds[1]);
  pid_t pid = -1;
  {
    // A fatal signal waits until the handlers know the client's group.
    term::SignalBlock fatal;
    pid = ::fork();
    if (pid < 0) return std::unexpected(base::systemError("fork", "", errno));
    if (pid == 0) {
      // Only async-signal-safe calls here. The client goes with us: a SIGKILL of quillon
      // leaves no client on a terminal that the shell has taken back.
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGHUP);
      if (::getppid() != parent) ::_exit(129);
      char go = 0;
      ssize_t got;
      goWrite.release();
      while ((got = ::read(goRead.get(), &go, 1)) < 0 && errno == EINTR) {}
      if (got != 1) ::_exit(127);
      term::signalsForExec();
      ::sigprocmask(SIG_SETMASK, &blocked.old(), nullptr);
      ::execve(run.program.c_str(), argv.data(), env.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);
    term::armJob(pid);
    terminal.handTo(pid);
    (void)!::write(goWrite.get(), "g", 1);
  }
  goRead.reset();
  goWrite.reset();
  const term::SignalsPassedOn passed(pid);
  int status = 0;
  for (;;) {
    if (signals.takeStopRequest()) ::kill(-pid, SIGTSTP);
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 &&
        errno != EINTR) {
      break;
    }
    if (info.si_pid == pid && info.si_code == CLD_STOPPED) {
      // Stopped (Ctrl+Z): we stop with it, and once continued it has the terminal again.
      ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG);
      terminal.takeBack(true);
      signals.stopOurselves();
      terminal.handTo(pid);
      ::kill(-pid, SIGCONT);
      continue;
    }
    if (info.si_pid == pid) break;
    pollfd fds[1] = {{readFd, POLLIN, 0}};
    const nfds_t count = readFd >= 0 ? 1 : 0;
    if (::ppoll(fds, count, nullptr, &blocked.waiting()) > 0 && drain != nullptr) readFd = drain(data);
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  terminal.takeBack(false);
  term::disarmJob();
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace conn
