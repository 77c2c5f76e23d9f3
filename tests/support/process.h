#pragma once
// Runs a program with chosen arguments, environment, input and working directory, and
// captures its standard output, standard error and exit status, with a deadline. No shell
// is involved: the arguments reach the program exactly as given.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/nobody.h"

extern char** environ;

namespace testsupport {

struct ProcessOptions {
  std::string program;            // a path; without "/" it is looked up in PATH
  std::vector<std::string> args;  // after the program name
  std::string argv0;              // empty: the program as given
  // The child's environment: the parent's (inheritEnv) or an empty one, then env adds to
  // or replaces entries and the names in unsetEnv are removed.
  bool inheritEnv = true;
  std::map<std::string, std::string> env;
  std::vector<std::string> unsetEnv;
  std::optional<std::string> input;  // bytes for standard input; none: /dev/null
  std::string workdir;               // empty: the parent's
  std::string stdoutFile;            // non-empty: standard output goes to this file instead
                                     // of being captured (e.g. /dev/full)
  std::chrono::milliseconds timeout{10000};
  std::optional<User> user;  // run as this user (through setpriv); none: as this process
};

struct ProcessResult {
  std::string out;         // everything written to standard output
  std::string err;         // everything written to standard error
  int status = -1;         // exit status when the program exited
  int signal = 0;          // the signal that ended it, otherwise 0
  bool timedOut = false;   // killed because the deadline passed
  std::string spawnError;  // non-empty when the program could not be started
  bool exited() const { return spawnError.empty() && !timedOut && signal == 0; }
};

inline std::ostream& operator<<(std::ostream& os, const ProcessResult& r) {
  os << "status=" << r.status << " signal=" << r.signal << " timedOut=" << r.timedOut;
  if (!r.spawnError.empty()) os << " spawnError=" << r.spawnError;
  return os << "\n--- stdout ---\n" << r.out << "\n--- stderr ---\n" << r.err;
}

namespace detail {


inline bool makePipe(base::Fd& readEnd, base::Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

inline std::vector<std::string> buildEnvironment(const ProcessOptions& o) {
  std::map<std::string, std::string> vars;
  if (o.inheritEnv) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      std::string_view entry(*e);
      auto eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& [name, value] : o.env) vars[name] = value;
  for (const auto& name : o.unsetEnv) vars.erase(name);
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace detail

// Starts the program, feeds it the input, reads both output streams until they close and
// waits for it; kills it (SIGKILL) when the deadline passes and reports timedOut.
inline ProcessResult runProcess(const ProcessOptions& o) {
  using Clock = std::chrono::steady_clock;
  ProcessResult r;
  auto fail = [&r](const char* what, int err) {
    r.spawnError = std::string(what) + ": " + std::strerror(err);
    return r;
  };

  base::Fd inRead, inWrite, outRead, outWrite, errRead, errWrite;
  if (o.input && !detail::makePipe(inRead, inWrite)) return fail("pipe", errno);
  if (o.stdoutFile.empty() && !detail::makePipe(outRead, outWrite)) return fail("pipe", errno);
  if (!detail::makePipe(errRead, errWrite)) return fail("pipe", errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (o.input) {
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (o.stdoutFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, o.stdoutFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
  if (!o.workdir.empty()) posix_spawn_file_actions_addchdir_np(&actions, o.workdir.c_str());

  // The child starts with default signal dispositions and an empty mask, whatever the
  // test process has set up (it ignores SIGPIPE below).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argvStrings;
  std::string program = o.program;
  if (o.user) {
    argvStrings.push_back("setpriv");
    for (auto& a : setprivArgs(*o.user)) argvStrings.push_back(std::move(a));
    program = setprivPath();
  }
  argvStrings.push_back(o.argv0.empty() || o.user ? o.program : o.argv0);
  for (const auto& a : o.args) argvStrings.push_back(a);
  std::vector<std::string> envStrings = detail::buildEnvironment(o);
  auto argvPtrs = detail::pointers(argvStrings);
  auto envPtrs = detail::pointers(envStrings);

  // A child that exits before reading all its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);

  pid_t pid = -1;
  const bool search = program.find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argvPtrs.data(),
                                   envPtrs.data())
                  : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argvPtrs.data(),
                                  envPtrs.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("spawn", rc);
  inRead.reset();
  outWrite.reset();
  errWrite.reset();

  std::string_view pending = o.input ? std::string_view(*o.input) : std::string_view();
  if (inWrite.get() >= 0) {
    ::fcntl(inWrite.get(), F_SETFL, ::fcntl(inWrite.get(), F_GETFL) | O_NONBLOCK);
    if (pending.empty()) inWrite.reset();
  }

  const auto deadline = Clock::now() + o.timeout;
  char buf[65536];
  while (outRead.get() >= 0 || errRead.get() >= 0 || inWrite.get() >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (outRead.get() >= 0) { outIdx = static_cast<int>(n); fds[n++] = {outRead.get(), POLLIN, 0}; }
    if (errRead.get() >= 0) { errIdx = static_cast<int>(n); fds[n++] = {errRead.get(), POLLIN, 0}; }
    if (inWrite.get() >= 0) { inIdx = static_cast<int>(n); fds[n++] = {inWrite.get(), POLLOUT, 0}; }
    int ready = ::poll(fds, n, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      r.spawnError = std::string("poll: ") + std::strerror(errno);
      break;
    }
    auto drain = [&buf](base::Fd& fd, std::string& into, short revents) {
      if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        into.append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    if (outIdx >= 0) drain(outRead, r.out, fds[outIdx].revents);
    if (errIdx >= 0) drain(errRead, r.err, fds[errIdx].revents);
    if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t put = ::write(inWrite.get(), pending.data(), pending.size());
      if (put > 0) pending.remove_prefix(static_cast<size_t>(put));
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || pending.empty()) inWrite.reset();
    }
  }

  int wstatus = 0;
  if (r.timedOut || !r.spawnError.empty()) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    return r;
  }
  // Both streams closed; the child normally exits at once, but the deadline still holds.
  for (;;) {
    pid_t w = ::waitpid(pid, &wstatus, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return fail("waitpid", errno);
    if (Clock::now() >= deadline) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
      return r;
    }
    ::usleep(1000);
  }
  if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
  return r;
}

// Runs fn in a forked child as a process killed at the first byte it writes to a file:
// RLIMIT_FSIZE 0 with SIGXFSZ at its default action (and no core file). Returns the
// signal that ended the child, or 0 when fn returned.
inline int killedAtFirstFileWrite(const std::function<void()>& fn) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::setrlimit(RLIMIT_FSIZE, &none);
    std::signal(SIGXFSZ, SIG_DFL);
    fn();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// The parts of text that end at separator or at its end: its lines for '\n', the words
// of /proc/PID/cmdline and environ for '\0'.
inline std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}
inline std::vector<std::string> splitNul(std::string_view text) { return split(text, '\0'); }

// Polls pred every 20 ms until it holds (true) or limit has passed (false).
template <class Pred>
bool waitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// True when pid has ended: no such process, or a zombie waiting for its parent.
inline bool processGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// A program left running in the background, with standard input and output on /dev/null
// and the test's environment; killed and reaped when it goes out of scope.
class Background {
 public:
  explicit Background(std::vector<std::string> argv) {
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;
  ~Background() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport
