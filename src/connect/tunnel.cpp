#include "connect/tunnel.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "config/config.h"
#include "connect/definition.h"
#include "connect/job.h"
#include "connect/run.h"
#include "term/signals.h"

extern char** environ;

namespace conn {
namespace {

using Clock = std::chrono::steady_clock;

// The clean-up records of the tunnels alive: plain data, filled before a record is live,
// so that a signal handler may end them with kill, unlink and rmdir alone.
struct Record {
  std::atomic<bool> live{false};
  // 0: a free record; -1: taken, before the keeper; else the keeper, whose process group
  // is ssh's too.
  std::atomic<pid_t> keeper{0};
  char dir[PATH_MAX]{};
  char socket[sizeof(sockaddr_un::sun_path)]{};
};
Record records[8];

void endTunnels(void*) {
  for (Record& r : records)
    if (const pid_t keeper = r.keeper.load(); r.live.load() && keeper > 0) ::kill(-keeper, SIGTERM);
}

void removeTunnelDirectories(void*) {
  for (Record& r : records) {
    if (!r.live.exchange(false)) continue;
    if (r.socket[0] != '\0') ::unlink(r.socket);
    ::rmdir(r.dir);
  }
}

// The processes go first, the files after: by the registry's stages.
const term::Cleanup& processCleanup() {
  static const term::Cleanup cleanup(term::CleanupStage::Processes, endTunnels, nullptr);
  return cleanup;
}
const term::Cleanup& fileCleanup() {
  static const term::Cleanup cleanup(term::CleanupStage::Files, removeTunnelDirectories, nullptr);
  return cleanup;
}

// ssh's lines: the last one that is no warning or notice of its own, without the CR a
// terminal's output carries.
std::string lastComplaint(std::string_view text) {
  std::string last;
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.starts_with("Warning: Permanently added") || line.starts_with("debug")) continue;
    last = line;
  }
  return last;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A host as ssh's -L reads it: an IPv6 address in brackets.
std::string forwardHost(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The far end of the forward: a socket path at the ssh server for a host that is a
// directory (postgres) or a socket (mysql), else HOST:PORT.
std::string farEnd(const Definition& def) {
  const std::string& host = def.host.Hostname;
  const std::string port = std::to_string(def.portOrDefault());
  if (host.starts_with('/')) {
    return def.engineOrDefault() == Engine::Postgres ? host + "/.s.PGSQL." + port : host;
  }
  return forwardHost(host) + ":" + port;
}

// A loopback port nobody listens on now; ssh binds it (and fails when it is taken meanwhile).
base::Result<std::uint16_t> freeLoopbackPort() {
  base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return std::unexpected(base::systemError("socket", "", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(base::systemError("bind", "127.0.0.1", errno));
  }
  return ntohs(addr.sin_port);
}

// The pid of the keeper's child (ssh), 0 while there is none.
pid_t childOf(pid_t keeper) {
  const std::string path = "/proc/" + std::to_string(keeper) + "/task/" + std::to_string(keeper) + "/children";
  auto text = base::readFile(path, {});
  if (!text) return 0;
  return static_cast<pid_t>(std::atol(text->text.c_str()));
}

// Whether pid holds a socket that listens on 127.0.0.1:port: the inode of the listening
// entry in /proc/net/tcp among its descriptors. Someone else's listener is no tunnel.
bool listensOn(pid_t pid, std::uint16_t port) {
  auto table = base::readFile("/proc/net/tcp", {});
  if (!table || pid <= 0) return false;
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::string inode;
  std::string_view rest = table->text;
  while (!rest.empty()) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::vector<std::string_view> fields;
    for (std::string_view l = line; !l.empty();) {
      while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
      const std::string_view field = l.substr(0, l.find(' '));
      if (!field.empty()) fields.push_back(field);
      l.remove_prefix(field.size());
    }
    if (fields.size() > 9 && fields[1] == local && fields[3] == "0A") inode = "socket:[" + std::string(fields[9]) + "]";
  }
  if (inode.empty()) return false;
  const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fdDir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    char target[64];
    const std::string link = fdDir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == inode) found = true;
  }
  ::closedir(d);
  return found;
}

// The directory that holds the socket: $XDG_RUNTIME_DIR when it is set and ours, else
// $TMPDIR or /tmp; the socket's path must fit a sockaddr_un.
std::string runtimeBase() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    struct stat st{};
    if (value != nullptr && value[0] == '/' && std::strlen(value) < 64 && ::stat(value, &st) == 0 &&
        S_ISDIR(st.st_mode) && std::string_view(value).find(':') == std::string_view::npos) {
      return value;
    }
  }
  return "/tmp";
}

struct KeeperPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  int lifeline;  // read end
  int err;       // ssh's standard error, write end
  int devNull;
  bool session;  // a session of its own (no terminal), else a process group
  const char* socket;
  const char* dir;
  sigset_t mask;  // the signal mask to give ssh
};

// The keeper, in the child of a fork: only async-signal-safe calls. It starts ssh, then
// waits for ssh to end, for the lifeline to close (we ended, however) or for SIGTERM or
// SIGHUP; then it ends ssh, removes the socket and the directory, and exits with ssh's
// status.
// Closes every descriptor from 3 up but those in keep (ascending).
void closeAllBut(std::initializer_list<int> keep) {
  unsigned from = 3;
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0U, 0);
}

[[noreturn]] void keep(const KeeperPlan& p) {
  int kept[] = {p.lifeline, p.err, p.devNull};
  std::sort(std::begin(kept), std::end(kept));
  closeAllBut({kept[0], kept[1], kept[2]});
  if (p.session) {
    ::setsid();
  } else {
    ::setpgid(0, 0);
  }
  sigset_t all;
  sigfillset(&all);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&all, sig);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  sigset_t wanted;
  sigemptyset(&wanted);
  for (int sig : {SIGCHLD, SIGTERM, SIGHUP}) sigaddset(&wanted, sig);
  const int sigFd = ::signalfd(-1, &wanted, SFD_CLOEXEC);
  const pid_t self = ::getpid();
  const pid_t ssh = ::fork();
  if (ssh == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != self) ::_exit(255);
    ::dup2(p.devNull, STDIN_FILENO);
    ::dup2(p.devNull, STDOUT_FILENO);
    ::dup2(p.err, STDERR_FILENO);
    term::signalsForExec();
    ::sigprocmask(SIG_SETMASK, &p.mask, nullptr);
    ::execve(p.program, p.argv, p.envp);
    static const char text[] = "cannot run the ssh program\n";
    (void)!::write(STDERR_FILENO, text, sizeof text - 1);
    ::_exit(127);
  }
  ::close(p.err);
  ::dup2(p.devNull, STDIN_FILENO);
  ::dup2(p.devNull, STDOUT_FILENO);
  ::dup2(p.devNull, STDERR_FILENO);
  int status = 255 << 8;
  bool ended = ssh < 0;
  bool stop = false;
  while (!ended && !stop) {
    pollfd fds[2] = {{p.lifeline, POLLIN, 0}, {sigFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) stop = true;
    if (fds[1].revents != 0) {
      signalfd_siginfo info;
      if (::read(sigFd, &info, sizeof info) == sizeof info && info.ssi_signo != SIGCHLD) stop = true;
    }
    if (::waitpid(ssh, &status, WNOHANG) == ssh) ended = true;
  }
  if (!ended) {
    ::kill(ssh, SIGTERM);
    // A second for ssh to go on its own, then SIGKILL.
    for (int waited = 0; waited < 100 && ::waitpid(ssh, &status, WNOHANG) != ssh; ++waited) {
      pollfd fd = {sigFd, POLLIN, 0};
      if (::poll(&fd, 1, 10) > 0) {
        signalfd_siginfo info;
        (void)!::read(sigFd, &info, sizeof info);
      }
      if (waited == 99) {
        ::kill(ssh, SIGKILL);
        while (::waitpid(ssh, &status, 0) < 0 && errno == EINTR) {}
      }
    }
  }
  if (p.socket[0] != '\0') ::unlink(p.socket);
  ::rmdir(p.dir);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

base::Result<std::vector<std::string>> splitCommandLine(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, tildeOk = true;
  char quote = 0;
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote == 0 && isSpace(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      tildeOk = true;
      continue;
    }
    if (!inWord && quote == 0 && c == '~' && tildeOk && (i + 1 == text.size() || text[i + 1] == '/' || isSpace(text[i + 1]))) {
      auto home = config::homeDir();
      if (!home) return std::unexpected(base::Error{"sshCommand: " + home.error().message, 0});
      word += *home;
      inWord = true;
      continue;
    }
    inWord = true;
    tildeOk = false;
    if (quote == 0 && (c == '\'' || c == '"')) {
      quote = c;
    } else if (c == quote) {
      quote = 0;
    } else {
      if (c == '\\' && quote != '\'') {
        if (++i == text.size()) return std::unexpected(base::Error{"sshCommand ends with \\", 0});
        c = text[i];
      }
      word += c;
    }
  }
  if (quote != 0) return std::unexpected(base::Error{"sshCommand has an unclosed quote", 0});
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return std::unexpected(base::Error{"sshCommand names no program", 0});
  return words;
}

std::string sshDestination(std::string_view destination) {
  const auto colon = destination.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == destination.size()) return std::string(destination);
  const std::string_view port = destination.substr(colon + 1);
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string(destination);
  }
  std::string_view host = destination.substr(0, colon);
  host.remove_prefix(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
  // host:port, or [v6]:port; a bare IPv6 address has colons of its own.
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (!bracketed && host.find(':') != std::string_view::npos) return std::string(destination);
  if (host.empty()) return std::string(destination);
  return "ssh://" + std::string(destination);
}

base::Result<Tunnel> Tunnel::Start(const Definition& def, const std::vector<std::string>& sshCommand, TunnelUse use,
                                   Clock::time_point deadline) {
  const bool check = use == TunnelUse::Check;
  const bool mysql = def.engineOrDefault() == Engine::Mysql;
  const bool tls = requiresTls(def);
  std::string program = sshCommand.front();
  if (program.find('/') == std::string::npos) program = detail::programOnPath(program);
  if (program.empty()) {
    return std::unexpected(base::Error{sshCommand.front() + " not found; install openssh-client", ENOENT});
  }
  for (int attempt = 0;; ++attempt) {
    Tunnel t;
    // The slot first: a signal from here on finds the directory in the record.
    for (int i = 0; i < static_cast<int>(std::size(records)) && t.slot_ < 0; ++i)
      if (!records[i].live.load() && records[i].keeper == 0) t.slot_ = i;
    if (t.slot_ < 0) return std::unexpected(base::Error{"too many ssh tunnels at once", EMFILE});
    Record& record = records[t.slot_];
    record.keeper = -1;  // taken
    const std::string base = runtimeBase() + "/quillon-ssh-XXXXXX";
    std::snprintf(record.dir, sizeof record.dir, "%s", base.c_str());
    record.socket[0] = '\0';
    processCleanup().arm();
    fileCleanup().arm();
    if (::mkdtemp(record.dir) == nullptr) return std::unexpected(base::systemError("mkdtemp", base, errno));
    record.live = true;
    std::string forward;
    if (tls) {
      auto port = freeLoopbackPort();
      if (!port) return std::unexpected(port.error());
      t.route_.tcpPort = *port;
      forward = "127.0.0.1:" + std::to_string(*port) + ":" + farEnd(def);
    } else {
      const std::string socket = std::string(record.dir) + (mysql ? "/mysql.sock" : "/.s.PGSQL.5432");
      std::snprintf(record.socket, sizeof record.socket, "%s", socket.c_str());
      if (mysql) {
        t.route_.socketPath = socket;
      } else {
        t.route_.socketDir = record.dir;
      }
      forward = socket + ":" + farEnd(def);
    }

    std::vector<std::string> argv = sshCommand;
    argv.insert(argv.end(), {"-N", "-o", "ExitOnForwardFailure=yes", "-o", "ControlMaster=no", "-o",
                             "ControlPath=none"});
    if (check) argv.insert(argv.end(), {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5"});
    argv.insert(argv.end(), {"-L", forward, "--", sshDestination(*def.ssh)});
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
    auto argvp = pointers(argv);
    auto envp = pointers(env);

    int lifeEnds[2], errEnds[2];
    if (::pipe2(lifeEnds, O_CLOEXEC) != 0 || ::pipe2(errEnds, O_CLOEXEC) != 0) {
      return std::unexpected(base::systemError("pipe", "", errno));
    }
    base::Fd lifeRead(lifeEnds[0]), errWrite(errEnds[1]);
    t.lifeline_.reset(lifeEnds[1]);
    t.err_.reset(errEnds[0]);
    base::Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    KeeperPlan plan{program.c_str(), argvp.data(), envp.data(), lifeRead.get(), errWrite.get(), devNull.get(),
                    check, record.socket, record.dir, {}};
    detail::Terminal terminal;
    // SIGTTOU waits while the terminal is handed to ssh and taken back from it.
    detail::BlockSignals blocked;
    plan.mask = blocked.old();
    {
      // A fatal signal waits until the record knows the keeper.
      term::SignalBlock fatal;
      const pid_t pid = ::fork();
      if (pid < 0) return std::unexpected(base::systemError("fork", "", errno));
      if (pid == 0) {
        t.lifeline_.release();  // the keeper must see it close
        ::close(lifeEnds[1]);
        ::close(errEnds[0]);
        keep(plan);
      }
      if (!check) ::setpgid(pid, pid);
      t.keeper_ = pid;
      record.keeper = pid;
      if (!check) {
        // ssh may ask on the terminal: it has the foreground until the forward is up.
        term::armJob(pid);
        terminal.handTo(pid);
      }
    }
    lifeRead.reset();
    errWrite.reset();
    ::fcntl(t.err_.get(), F_SETFL, O_NONBLOCK);

    // The socket's creation wakes the wait at once; a TCP listener is looked for often.
    base::Fd created;
    if (t.route_.tcpPort == 0) {
      created.reset(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
      if (created && ::inotify_add_watch(created.get(), record.dir, IN_CREATE) < 0) created.reset();
    }
    bool up = false, ended = false;
    for (;;) {
      t.drain();
      if (t.route_.tcpPort != 0) {
        up = listensOn(childOf(t.keeper_), t.route_.tcpPort);
      } else {
        struct stat st{};
        up = ::lstat(record.socket, &st) == 0 && S_ISSOCK(st.st_mode);
      }
      if (up) break;
      int status = 0;
      if (t.err_.get() < 0 || ::waitpid(t.keeper_, &status, WNOHANG) == t.keeper_) {
        while (::waitpid(t.keeper_, &status, 0) < 0 && errno == EINTR) {}
        t.drain();
        ended = true;
        break;
      }
      if (Clock::now() >= deadline) break;
      int wait = created ? 100 : 2;
      if (deadline != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        wait = static_cast<int>(std::clamp<long long>(left, 0, wait));
      }
      pollfd fds[2] = {{t.err_.get(), POLLIN, 0}, {created.get(), POLLIN, 0}};
      if (::poll(fds, created ? 2 : 1, wait) > 0 && fds[1].revents != 0) {
        char events[4096];
        while (::read(created.get(), events, sizeof events) > 0) {}
      }
    }
    if (!check) {
      terminal.takeBack(false);
      term::disarmJob();
    }
    if (up) {
      t.errText_.clear();  // what it said on the way is no complaint about the session
      return t;
    }
    const std::string said = lastComplaint(t.errText_);
    if (ended) {
      t.keeper_ = -1;  // reaped: the keeper removed what it made, end() what is left
      // Someone took the port between our look and ssh's bind: another one.
      const bool lostPort = tls && (t.errText_.find("Address already in use") != std::string::npos);
      if (lostPort && attempt < 3) continue;
      return std::unexpected(base::Error{said.empty() ? "ssh ended before the tunnel was up" : said, 0});
    }
    return std::unexpected(base::Error{"timed out", ETIMEDOUT});
  }
}

void Tunnel::drain() {
  if (!err_) return;
  char buf[4096];
  for (;;) {
    const ssize_t got = ::read(err_.get(), buf, sizeof buf);
    if (got > 0) {
      // Only the end matters: the last line of complaint.
      errText_.append(buf, static_cast<std::size_t>(got));
      if (errText_.size() > 64 * 1024) errText_.erase(0, errText_.size() - 16 * 1024);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 || errno != EAGAIN) err_.reset();
    return;
  }
}

std::string Tunnel::complaint() {
  drain();
  return lastComplaint(errText_);
}

void Tunnel::end() {
  if (keeper_ > 0) {
    // The keeper ends ssh and removes the directory once the lifeline closes.
    lifeline_.reset();
    int status = 0;
    while (::waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {}
    keeper_ = -1;
  }
  if (slot_ < 0) return;
  Record& record = records[slot_];
  if (record.live.exchange(false)) {
    if (record.socket[0] != '\0') ::unlink(record.socket);
    ::rmdir(record.dir);
  }
  record.keeper = 0;
  slot_ = -1;
}

Tunnel::~Tunnel() { end(); }

Tunnel::Tunnel(Tunnel&& other) noexcept
    : route_(std::move(other.route_)),
      slot_(std::exchange(other.slot_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      lifeline_(std::move(other.lifeline_)),
      err_(std::move(other.err_)),
      errText_(std::move(other.errText_)) {}

}  // namespace conn
