#pragma once
// Real database servers for the tests that talk to one: a PostgreSQL and a MariaDB from
// the system's packages, each in its own temporary directory, listening on a Unix socket
// and on a free 127.0.0.1 port, with password authentication only. Each test program
// starts a server of a kind on first use and stops and removes it when the program ends;
// the server also dies with the program if the program is killed. Under ctest a server
// starts from a copy of a data directory made once for the whole run (see
// resetServerTemplates), so that a server costs a fraction of a second; run by hand, a
// program makes its own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

class RealServer {
 public:
  enum class Kind { Postgres, Mariadb };

  Kind kind() const { return kind_; }
  const std::string& host() const { return host_; }  // "127.0.0.1"
  std::uint16_t port() const { return port_; }
  // Postgres: the socket's directory (what a client takes as host); MariaDB: the socket.
  const std::string& socket() const { return socket_; }
  const std::string& version() const { return version_; }  // what version() answers
  // A TLS server (tlsPostgres, tlsMariadb): the CA that signed its certificate (for
  // 127.0.0.1 and localhost), and another CA that did not; "" for the others.
  const std::string& caFile() const { return caFile_; }
  const std::string& otherCaFile() const { return otherCaFile_; }

  // Runs one SQL statement as the server's superuser over the socket and returns what
  // the client printed (unaligned, no headers); throws std::runtime_error with the
  // client's error output when it fails. database: where it runs; empty: postgres
  // (PostgreSQL), none (MariaDB).
  std::string admin(std::string_view sql, std::string_view database = {}) const;

  // A login `user` with `password` that owns (postgres) or may use everything in
  // (mariadb) a fresh database `database`; an earlier login or database of these names
  // is dropped first.
  void createLogin(std::string_view user, std::string_view password,
                   std::string_view database) const;

  // Runs make, which fills this server with what tests read (a seeded database). Under
  // ctest only the run's first server of its kind to ask for `name` runs it; the others
  // restart, on their own port and socket, from a copy of what it made: the same logins,
  // passwords and data, in a fraction of the time. So a server loses what was made on it
  // before, and its open sessions: seed first. name: letters, digits, - and _.
  void seed(std::string_view name, const std::function<void()>& make) const;

  // A string literal and an identifier in this server's SQL dialect.
  std::string literal(std::string_view text) const;
  std::string identifier(std::string_view name) const;

  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;
  ~RealServer();

 private:
  friend struct ServerStarter;
  RealServer(Kind kind, bool tls) : kind_(kind), tls_(tls) {}

  Kind kind_;
  bool tls_ = false;
  std::string caFile_, otherCaFile_;
  std::string host_ = "127.0.0.1";
  std::uint16_t port_ = 0;
  std::string socket_;
  std::string version_;
  std::string dir_;        // the temporary directory that holds everything
  std::string adminFile_;  // the superuser's pass file or option file, 0600, in dir_
  std::string password_;   // the superuser's
  int pid_ = -1;
};

// This program's server of each kind, started on the first call. When it cannot be
// started, every call throws std::runtime_error with the reason, so each test that needs
// it fails with that reason.
const RealServer& postgres();
const RealServer& mariadb();

// Servers of their own that speak TLS, with a certificate signed by a CA made for them
// (caFile). The PostgreSQL one refuses every TCP connection without TLS (a hostnossl
// reject rule); the MariaDB one accepts both, and a login may require it (REQUIRE SSL).
const RealServer& tlsPostgres();
const RealServer& tlsMariadb();

// Both, PostgreSQL first, for the tests that run each case against each.
std::vector<const RealServer*> servers();
inline bool isPostgres(const RealServer& s) { return s.kind() == RealServer::Kind::Postgres; }

// A saved definition `name` under home for a login of the server, as a user would have
// it: the four members, the server's port and engine, and a secret command unless it is
// empty; mode 0600.
// `options` is the text of an "options" object, such as {"sslmode": "require"}, when not
// empty.
void saveDefinition(const std::string& home, const std::string& name, const RealServer& s,
                    const std::string& user, const std::string& password, const std::string& database,
                    const std::string& secretCommand = "", const std::string& options = "");

// The ctest fixture's side (the program server_templates). When QUILLON_SERVER_TEMPLATES
// names a file, that file holds a directory shared by every test of the run: the first
// server of a kind to start makes there a data directory after initdb (or
// mariadb-install-db), while the others wait for it, and every server starts from a copy.
// resetServerTemplates makes a fresh, empty directory and names it in the file (removing
// the one it named before); removeServerTemplates removes both. When the variable is set
// and the file names no directory, every server start fails.
void resetServerTemplates(const std::string& file);
void removeServerTemplates(const std::string& file);

}  // namespace testsupport
