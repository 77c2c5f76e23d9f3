#pragma once
// A definition's server reached through the system's ssh: "ssh -N" forwards a Unix-domain
// socket in a private 0700 directory (or, for TLS, a loopback TCP port that ssh binds) to
// the server's host and port as the ssh destination sees them. The tunnel ends with its
// object, with a signal that ends this process, and with this process however it dies: a
// keeper process of ours is ssh's parent and ends it, and removes the directory, once we
// are gone.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace conn {

struct Definition;

// Where a client connects through a tunnel; all empty for a direct connection.
struct Route {
  std::string socketDir;    // postgres: the directory of .s.PGSQL.5432 (host=)
  std::string socketPath;   // mysql: the socket itself (--socket=)
  std::uint16_t tcpPort = 0;  // TLS: the port ssh listens on at 127.0.0.1
  bool direct() const { return socketDir.empty() && socketPath.empty() && tcpPort == 0; }
};

// The words of a command line as git splits core.sshCommand: apart by white space, with
// '...' and "..." quoting and "\" taking the next byte literally outside '...'; a word
// that starts "~/" unquoted has the home directory in its place. Error: an unclosed
// quote, a "\" at the end, or no word at all.
base::Result<std::vector<std::string>> splitCommandLine(std::string_view text);

// The destination as ssh is given it: "user@host:port" (a port in digits) as
// ssh://user@host:port, which ssh reads; anything else unchanged.
std::string sshDestination(std::string_view destination);

enum class TunnelUse {
  Open,   // ssh may ask on the terminal (a passphrase, a new host key) before it is up
  Check,  // BatchMode=yes, no terminal, and the time limit counts
};

class Tunnel {
 public:
  // Starts sshCommand (program and options; program looked up on PATH) with -N and the
  // forward for definition, and waits until the forward listens. The route is a Unix
  // socket unless requiresTls(definition), then a free loopback port (another is tried
  // when ssh loses it to someone else). Open hands ssh the terminal while it waits, when
  // the terminal is ours. Error: ssh ended first, with its last line of complaint
  // ("Host key verification failed."), errnum 0; it is not on PATH (ENOENT); the deadline
  // passed ("timed out", ETIMEDOUT); the directory or a process could not be made.
  static base::Result<Tunnel> Start(const Definition& definition, const std::vector<std::string>& sshCommand,
                                    TunnelUse use, std::chrono::steady_clock::time_point deadline);

  const Route& route() const { return route_; }
  // What ssh has written since it came up (a forward the server refused), read now
  // without waiting; the last line of complaint, or "".
  std::string complaint();
  // Reads ssh's standard error when there is some: for a wait loop's poll, so that ssh
  // never blocks writing it. -1 once closed.
  int errorFd() const { return err_.get(); }
  void drain();

  // Ends ssh (SIGTERM, then SIGKILL after a second) and removes the directory.
  ~Tunnel();
  Tunnel(Tunnel&& other) noexcept;
  Tunnel& operator=(Tunnel&&) = delete;
  Tunnel(const Tunnel&) = delete;

 private:
  Tunnel() = default;
  void end();

  Route route_;
  int slot_ = -1;      // its clean-up record
  pid_t keeper_ = -1;  // ssh's parent, in a process group (open) or session (check) of its own
  base::Fd lifeline_;  // the keeper ends ssh when this closes
  base::Fd err_;       // ssh's standard error
  std::string errText_;
};

}  // namespace conn
