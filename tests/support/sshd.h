#pragma once
// A real OpenSSH server for the tunnel tests: the system's sshd in a throw-away
// directory with a host key and an authorized key made for it, on two free 127.0.0.1
// ports (the second refuses every forward: PermitOpen none), as root with StrictModes
// off, PAM off and a PidFile of its own. It dies with the test program and is stopped and
// removed when the object goes.
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace testsupport {

class Sshd {
 public:
  // extraConfig: sshd_config lines put last, such as a Match block. Throws
  // std::runtime_error with the reason when the server cannot be started.
  explicit Sshd(const std::string& extraConfig = "");
  ~Sshd();
  Sshd(const Sshd&) = delete;
  Sshd& operator=(const Sshd&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t secondPort() const { return secondPort_; }
  pid_t pid() const { return pid_; }
  const std::string& key() const { return key_; }            // a private key it accepts
  const std::string& wrongKey() const { return wrongKey_; }  // one it does not know
  // A key it accepts that ssh opens only with lockedKeyPassphrase, asked on the terminal.
  const std::string& lockedKey() const { return lockedKey_; }
  static constexpr const char* lockedKeyPassphrase = "open sesame";
  const std::string& knownHosts() const { return knownHosts_; }  // its host key, both ports
  std::string log() const;  // what it has logged (LogLevel VERBOSE)

  // "Host ALIAS" lines of an ssh_config for this server at port as root, with key() and
  // knownHosts(), and nothing else offered.
  std::string hostEntry(const std::string& alias, std::uint16_t port) const;

  // Whether the TCP connection that has the local end 127.0.0.1:localPort is held by a
  // process of this server (the server's end of a database connection through a tunnel).
  bool holdsConnectionFrom(std::uint16_t localPort) const;

 private:
  std::string dir_, key_, wrongKey_, lockedKey_, knownHosts_;
  std::uint16_t port_ = 0, secondPort_ = 0;
  pid_t pid_ = -1;
};

// The process that holds the TCP socket of inode text "socket:[N]", or -1.
pid_t socketHolder(const std::string& inode);

// The inode ("socket:[N]") of the IPv4 TCP socket whose local end is 127.0.0.1:port in
// state state (hex as /proc/net/tcp shows it: "01" established, "0A" listening), or "".
std::string tcpSocketInode(std::uint16_t port, const std::string& state);

}  // namespace testsupport
