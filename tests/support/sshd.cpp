/*
 * Runs a private sshd on two loopback ports and answers, from /proc, which process holds a given
 * TCP connection. The constructor writes keys, known_hosts and sshd_config into a fresh directory,
 * forks sshd and waits until both ports accept; it throws if that fails. The /proc helpers form a
 * chain: a port gives a socket inode, the inode gives a pid, and parent pids lead up to the
 * server's own pid.
 */
#include "support/sshd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/process.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error("sshd: " + why); }

// A file that can't be opened reads as "", which the /proc callers turn into "not found" (-1 or
// "").
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// addr starts zeroed, so bind asks for port 0 and the kernel picks a free one, which getsockname
// reads back in network byte order.
std::uint16_t freePort() {
  base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!s || ::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail(std::string("no free port: ") + std::strerror(errno));
  }
  return ntohs(addr.sin_port);
}

bool accepts(std::uint16_t port) {
  base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// Writes path and path.pub. The fixed key comment matters: the constructor cuts the host key's
// text at it.
void keygen(const std::string& path, const std::string& passphrase = "") {
  ProcessOptions o;
  o.program = "/usr/bin/ssh-keygen";
  o.args = {"-q", "-t", "ed25519", "-N", passphrase, "-C", "quillon-test", "-f", path};
  const ProcessResult r = runProcess(o);
  if (r.status != 0) fail("ssh-keygen: " + r.err);
}

pid_t parentOf(pid_t pid) {
  const std::string stat = readAll("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold spaces or ')', so fields are counted from the
  // last ')'. For "42 (a b) S 7" the rest is "S 7" and the parent is 7.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t parent = -1;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::string tcpSocketInode(std::uint16_t port, const std::string& state) {
  char local[32];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::istringstream table(readAll("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, address, remote, st, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> address >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (address == local && st == state) return "socket:[" + inode + "]";
  }
  return "";
}

pid_t socketHolder(const std::string& inode) {
  // An unreadable link below yields an empty path, which would equal an empty inode and name an
  // unrelated process.
  if (inode.empty()) return -1;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // With ec, a process that has exited or whose fd directory is closed to us gives an empty loop
    // instead of an exception.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError).string() == inode) return std::stoi(name);
    }
  }
  return -1;
}

Sshd::Sshd(const std::string& extraConfig) {
  char dir[] = "/tmp/quillon-sshd-XXXXXX";
  if (::mkdtemp(dir) == nullptr) fail(std::string("mkdtemp: ") + std::strerror(errno));
  dir_ = dir;
  // sshd wants its privilege separation directory, which the system's service makes.
  ::mkdir("/run/sshd", 0755);
  keygen(dir_ + "/host_key");
  keygen(dir_ + "/user_key");
  keygen(dir_ + "/wrong_key");
  keygen(dir_ + "/locked_key", lockedKeyPassphrase);
  key_ = dir_ + "/user_key";
  wrongKey_ = dir_ + "/wrong_key";
  lockedKey_ = dir_ + "/locked_key";
  // wrong_key is left out, so the server refuses it.
  std::ofstream(dir_ + "/authorized_keys") << readAll(key_ + ".pub") << readAll(lockedKey_ + ".pub");
  const std::string hostKey = readAll(dir_ + "/host_key.pub");
  // Keeps the key type and the base64 text, without the comment and newline, so that it can end a
  // known_hosts line.
  const std::string keyText = hostKey.substr(0, hostKey.find(" quillon-test"));

  for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
    port_ = freePort();
    secondPort_ = freePort();
    // Equal ports use up one of the five attempts.
    if (secondPort_ == port_) continue;
    knownHosts_ = dir_ + "/known_hosts";
    std::ofstream(knownHosts_) << "[127.0.0.1]:" << port_ << " " << keyText << "\n"
                               << "[127.0.0.1]:" << secondPort_ << " " << keyText << "\n";
    const std::string config = dir_ + "/sshd_config";
    // sshd takes the first value it finds for a keyword, so extraConfig can't override the global
    // lines before it. The closing Match line also ends any Match block that extraConfig opened.
    std::ofstream(config) << "ListenAddress 127.0.0.1:" << port_ << "\nListenAddress 127.0.0.1:" << secondPort_
                          << "\nHostKey " << dir_ << "/host_key\nAuthorizedKeysFile " << dir_
                          << "/authorized_keys\nPidFile " << dir_ << "/sshd.pid\n"
                          << "StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
                          << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                          << "AllowTcpForwarding yes\nAllowStreamLocalForwarding yes\nLogLevel VERBOSE\n"
                          << extraConfig << "\nMatch LocalPort " << secondPort_ << "\n  PermitOpen none\n";
    const std::string log = dir_ + "/sshd.log";
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) fail(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      // In the foreground (-D), our child, gone with the test program.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // If the parent died before prctl took effect, no death signal would come, so the changed
      // parent pid is checked here.
      if (::getppid() != parent) ::_exit(1);
      ::execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", log.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // An early exit of sshd ends the wait too, so up alone doesn't mean that it is serving.
    bool up = waitUntil([&] { return processGone(pid) || (accepts(port_) && accepts(secondPort_)); },
                        std::chrono::seconds(20));
    if (up && !processGone(pid)) {
      pid_ = pid;
      break;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (attempt == 4) fail("did not start: " + readAll(log));
  }
  // Reached with no server when the last attempt drew two equal ports and skipped the failure
  // check in the loop.
  if (pid_ < 0) fail("did not start");
}

Sshd::~Sshd() {
  // kill with -1 would signal every process we may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // Removal comes after the wait, when the main sshd process no longer uses the directory; ec
  // keeps the destructor from throwing.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string Sshd::hostEntry(const std::string& alias, std::uint16_t port) const {
  return "Host " + alias + "\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n  User root\n  IdentityFile " +
         key_ + "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + knownHosts_ +
         "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n";
}

std::string Sshd::log() const { return readAll(dir_ + "/sshd.log"); }

bool Sshd::holdsConnectionFrom(std::uint16_t localPort) const {
  // sshd serves connections in child processes, so the holder is usually a descendant of pid_. The
  // walk ends at init, or at once when no holder was found (-1).
  for (pid_t p = socketHolder(tcpSocketInode(localPort, "01")); p > 1; p = parentOf(p)) {
    if (p == pid_) return true;
  }
  return false;
}

}  // namespace testsupport
