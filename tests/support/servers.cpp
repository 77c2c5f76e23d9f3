#include "support/files.h"
#include "support/servers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/files.h"
#include "support/process.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Slow CI machines take a while for the first start of a server.
constexpr auto startLimit = std::chrono::seconds(60);
constexpr auto stopLimit = std::chrono::seconds(20);
const char* const serverPath = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin";

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

void writeSecretFile(const std::string& path, std::string_view text) {
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) fail("cannot create " + path + ": " + std::strerror(errno));
  const bool ok = base::writeAll(fd.get(), text) && fd.close();
  if (!ok) fail("cannot write " + path);
}

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t pos = text.size();
  if (pos > 0 && text[pos - 1] == '\n') --pos;
  for (std::size_t n = 0; n < count && pos != std::string::npos && pos > 0; ++n) {
    pos = text.rfind('\n', pos - 1);
  }
  return pos == std::string::npos ? text : text.substr(pos + 1);
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string randomHex(std::size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  static const char digits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes; ++i) {
    auto c = static_cast<unsigned char>(in.get());
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string findProgram(const std::string& name, const std::vector<std::string>& dirs) {
  for (const auto& d : dirs) {
    fs::path p = fs::path(d) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  fail(name + " not found in " + serverPath + " (scripts/install-deps installs it)");
}

std::vector<std::string> pathDirs() {
  std::vector<std::string> dirs;
  std::string_view all = serverPath;
  while (!all.empty()) {
    auto colon = all.find(':');
    dirs.emplace_back(all.substr(0, colon));
    all = colon == std::string_view::npos ? std::string_view() : all.substr(colon + 1);
  }
  return dirs;
}

// The newest installed PostgreSQL's programs (Debian keeps them off PATH).
std::string findPostgresBinDir() {
  std::error_code ec;
  std::string best;
  int bestVersion = -1;
  for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    int v = std::atoi(e.path().filename().c_str());
    if (v > bestVersion && ::access((e.path() / "bin/initdb").c_str(), X_OK) == 0) {
      bestVersion = v;
      best = (e.path() / "bin").string();
    }
  }
  if (best.empty()) fail("no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps installs postgresql)");
  return best;
}

const std::string& postgresBinDir() {
  static const std::string dir = findPostgresBinDir();
  return dir;
}

std::uint16_t freePort() {
  base::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    fail(std::string("no free port on 127.0.0.1: ") + std::strerror(errno));
  }
  return ntohs(a.sin_port);
}

// Servers refuse to run as root (initdb does), so as root they run as nobody. Every
// server program goes through setpriv, which also makes the server die with this
// program when it is killed (the parent-death signal).
struct Runner {
  bool asNobody = ::geteuid() == 0;
  uid_t uid = 0;
  gid_t gid = 0;

  Runner() {
    if (!asNobody) return;
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) fail("running as root, and there is no user nobody to run a server as");
    uid = pw->pw_uid;
    gid = pw->pw_gid;
  }

  std::vector<std::string> prefix() const {
    std::vector<std::string> p = {"setpriv"};
    if (asNobody) {
      p.push_back("--reuid=" + std::to_string(uid));
      p.push_back("--regid=" + std::to_string(gid));
      p.push_back("--clear-groups");
    }
    p.push_back("--pdeathsig=TERM");
    p.push_back("--");
    return p;
  }

  void giveAway(const std::string& path) const {
    if (asNobody && ::chown(path.c_str(), uid, gid) != 0) {
      fail("cannot hand " + path + " to nobody: " + std::strerror(errno));
    }
  }

  // Every server program runs in `dir`: the caller's working directory may be one that
  // nobody cannot enter.
  ProcessOptions options(const std::string& dir, const std::string& program,
                         const std::vector<std::string>& args) const {
    ProcessOptions o;
    o.workdir = dir;
    auto p = prefix();
    o.program = findProgram("setpriv", pathDirs());
    o.args.assign(p.begin() + 1, p.end());
    o.args.push_back(program);
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.argv0 = "setpriv";
    o.inheritEnv = false;
    o.env = {{"PATH", serverPath}, {"LC_ALL", "C.UTF-8"}, {"TZ", "UTC"}};
    o.timeout = startLimit;
    return o;
  }

  // Starts a long-running server with its output in logPath; returns its process id.
  pid_t spawn(const std::string& dir, const std::string& program,
              const std::vector<std::string>& args, const std::string& logPath) const {
    ProcessOptions o = options(dir, program, args);
    std::vector<std::string> argv = {o.argv0};
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    std::vector<std::string> env = detail::buildEnvironment(o);
    auto argvP = detail::pointers(argv);
    auto envP = detail::pointers(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, o.program.c_str(), &actions, &attr, argvP.data(), envP.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) fail("cannot start " + program + ": " + std::strerror(rc));
    return pid;
  }

  void run(const std::string& dir, const std::string& what, const std::string& program,
           const std::vector<std::string>& args) const {
    ProcessResult r = runProcess(options(dir, program, args));
    if (!r.exited() || r.status != 0) {
      std::ostringstream s;
      s << what << " failed: " << r;
      fail(s.str());
    }
  }
};

// What every MariaDB runs with, from its install on. Nothing it writes need survive a
// crash: no sync and no direct I/O, which would wait for the disk past the page cache
// (many servers starting at once then wait seconds). Small files: the install writes the
// log file in the size the server then takes as it is.
const std::vector<std::string> mariadbSettings = {
    "--skip-log-bin", "--innodb-flush-log-at-trx-commit=0", "--innodb-flush-method=nosync",
    "--innodb-log-file-buffering=ON", "--innodb-doublewrite=0", "--innodb-buffer-pool-size=16M",
    "--innodb-log-file-size=8M", "--innodb-temp-data-file-path=ibtmp1:1M:autoextend"};

// A fresh PostgreSQL data directory at data; returns the superuser's password.
std::string initPostgres(const Runner& runner, const std::string& dir, const std::string& data) {
  const std::string pwfile = dir + "/initdb-password";
  const std::string password = randomHex(16);
  writeSecretFile(pwfile, password + "\n");
  runner.giveAway(pwfile);
  runner.run(dir, "initdb", postgresBinDir() + "/initdb",
             {"-D", data, "-U", "postgres", "--pwfile=" + pwfile, "--auth=scram-sha-256",
              "-E", "UTF8", "--locale=C.UTF-8", "--no-sync", "--no-instructions",
              // Small WAL segments: a smaller directory to copy for each server.
              "--wal-segsize=1"});
  fs::remove(pwfile);
  return password;
}

// A fresh MariaDB data directory at data, whose root logs in over the socket without a
// password until the first start sets one.
void initMariadb(const Runner& runner, const std::string& dir, const std::string& data) {
  std::vector<std::string> args = {"--no-defaults", "--datadir=" + data,
                                   "--auth-root-authentication-method=normal", "--skip-test-db",
                                   "--skip-name-resolve",
                                   // Its scratch tables go here, not in /tmp, where other
                                   // installs run at once.
                                   "--tmpdir=" + dir};
  args.insert(args.end(), mariadbSettings.begin(), mariadbSettings.end());
  runner.run(dir, "mariadb-install-db", findProgram("mariadb-install-db", pathDirs()), args);
}

// The environment variable that names the file holding the directory of this run's
// templates (see resetServerTemplates).
constexpr const char* templatesVariable = "QUILLON_SERVER_TEMPLATES";
const std::string templatesPrefix = "quillon-templates-";

// The run's templates directory when the variable is set, else null. Set but naming no
// directory is an error: the servers would otherwise start slowly and unnoticed.
const std::string* templatesDir() {
  static const std::optional<std::string> dir = []() -> std::optional<std::string> {
    const char* file = std::getenv(templatesVariable);
    if (file == nullptr || *file == '\0') return std::nullopt;
    return trim(fileText(file));
  }();
  if (!dir) return nullptr;
  if (dir->empty() || !fs::is_directory(*dir)) {
    fail(std::string(templatesVariable) + " names " + std::getenv(templatesVariable) +
         ", which names no templates directory" + (dir->empty() ? "" : " (" + *dir + ")") +
         "; ctest's test server_templates_reset makes one");
  }
  return &*dir;
}

// The template data directory `kind` in the run's directory, made by `make` (in a scratch
// directory, into the data directory) by the first server of the run that needs it while
// the others wait on its lock. A maker that dies leaves no mark, so the next one starts
// over.
std::string templateOf(const Runner& runner, const std::string& kind,
                       const std::function<void(const std::string& scratch, const std::string& data)>& make) {
  const std::string dir = *templatesDir();
  const std::string lockPath = dir + "/" + kind + ".lock";
  base::Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) fail("cannot open " + lockPath + ": " + std::strerror(errno));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) fail("cannot lock " + lockPath + ": " + std::strerror(errno));
  }
  const std::string data = dir + "/" + kind;
  const std::string ready = data + ".ready";
  if (!fs::exists(ready)) {
    const std::string scratch = data + ".scratch";
    fs::remove_all(data);
    fs::remove_all(scratch);
    fs::create_directory(scratch);
    runner.giveAway(scratch);
    make(scratch, data);
    fs::remove_all(scratch);
    if (!writeFile(ready, "")) fail("cannot write " + ready);
  }
  return data;
}

// A copy of a template data directory, made as the server's user so that it owns it.
void copyTemplate(const Runner& runner, const std::string& dir, const std::string& from,
                  const std::string& to) {
  runner.run(dir, "copying " + from, findProgram("cp", pathDirs()), {"-a", "--reflink=auto", from, to});
}

}  // namespace

struct ServerStarter {
  static std::unique_ptr<RealServer> start(RealServer::Kind kind, bool tls);
  static std::string admin(const RealServer& s, const std::vector<std::string>& statements,
                           std::string_view database = {});
  static void makeCertificates(RealServer& s, const Runner& runner);
  static void startPostgres(RealServer& s, const Runner& runner);
  static void startMariadb(RealServer& s, const Runner& runner);
  static void waitReady(RealServer& s, const std::string& log);
  static void launch(RealServer& s, const Runner& runner);
  static void stop(RealServer& s, bool keepData);
  static void writeAdminFile(RealServer& s);
  static void seed(RealServer& s, const std::string& name, const std::function<void()>& make);
};

std::string RealServer::literal(std::string_view text) const {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += kind_ == Kind::Postgres ? "''" : "\\'";
    } else if (c == '\\' && kind_ == Kind::Mariadb) {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string RealServer::identifier(std::string_view name) const {
  const char q = kind_ == Kind::Postgres ? '"' : '`';
  std::string out(1, q);
  for (char c : name) {
    out += c;
    if (c == q) out += c;
  }
  return out + q;
}

std::string RealServer::admin(std::string_view sql, std::string_view database) const {
  return ServerStarter::admin(*this, {std::string(sql)}, database);
}

// The statements in one client run, each in a transaction of its own (PostgreSQL) or one
// after the other (MariaDB); the first that fails ends the run.
std::string ServerStarter::admin(const RealServer& s, const std::vector<std::string>& statements,
                                 std::string_view database) {
  ProcessOptions o;
  o.inheritEnv = false;
  o.env = {{"PATH", serverPath}, {"LC_ALL", "C.UTF-8"}};
  o.timeout = std::chrono::seconds(30);
  std::string all;
  if (s.kind_ == RealServer::Kind::Postgres) {
    // The program itself: Debian's psql on PATH is a wrapper that costs a Perl start.
    o.program = postgresBinDir() + "/psql";
    o.env["PGPASSFILE"] = s.adminFile_;
    o.env["PGCLIENTENCODING"] = "UTF8";
    o.args = {"-X", "-w", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", s.socket_,
              "-p", std::to_string(s.port_), "-U", "postgres",
              "-d", database.empty() ? std::string("postgres") : std::string(database)};
    for (const auto& sql : statements) {
      o.args.push_back("-c");
      o.args.push_back(sql);
      all += (all.empty() ? "" : "; ") + sql;
    }
  } else {
    for (const auto& sql : statements) all += (all.empty() ? "" : "; ") + sql;
    o.program = "mariadb";
    o.args = {"--defaults-file=" + s.adminFile_, "-N", "-B", "-e", all};
    if (!database.empty()) o.args.push_back("--database=" + std::string(database));
  }
  ProcessResult r = runProcess(o);
  if (!r.exited() || r.status != 0) {
    std::ostringstream out;
    out << "SQL as the superuser failed: " << all << "\n" << r;
    fail(out.str());
  }
  return r.out;
}

void RealServer::createLogin(std::string_view user, std::string_view password,
                             std::string_view database) const {
  if (kind_ == Kind::Postgres) {
    ServerStarter::admin(*this, {"DROP DATABASE IF EXISTS " + identifier(database) + " WITH (FORCE)",
                                 "DROP ROLE IF EXISTS " + identifier(user),
                                 "CREATE ROLE " + identifier(user) + " LOGIN PASSWORD " + literal(password),
                                 "CREATE DATABASE " + identifier(database) + " OWNER " + identifier(user)});
  } else {
    const std::string who = literal(user) + "@'%'";
    ServerStarter::admin(*this, {"DROP DATABASE IF EXISTS " + identifier(database),
                                 "DROP USER IF EXISTS " + who,
                                 "CREATE USER " + who + " IDENTIFIED BY " + literal(password),
                                 "CREATE DATABASE " + identifier(database),
                                 "GRANT ALL ON " + identifier(database) + ".* TO " + who});
  }
}

RealServer::~RealServer() {
  ServerStarter::stop(*this, false);
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// Postgres: SIGINT is the fast shutdown, which also ends its backends and leaves the data
// whole. MariaDB is one process: SIGTERM when its data is kept, else SIGKILL, which spares
// the shutdown's wait.
void ServerStarter::stop(RealServer& s, bool keepData) {
  if (s.pid_ <= 0) return;
  ::kill(s.pid_, s.kind_ == RealServer::Kind::Postgres ? SIGINT : keepData ? SIGTERM : SIGKILL);
  const auto deadline = Clock::now() + stopLimit;
  int status = 0;
  while (::waitpid(s.pid_, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(s.pid_, SIGKILL);
      ::waitpid(s.pid_, &status, 0);
      if (keepData) fail("the server did not stop within " + std::to_string(stopLimit.count()) + " s");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  s.pid_ = -1;
}

void ServerStarter::waitReady(RealServer& s, const std::string& log) {
  const auto deadline = Clock::now() + startLimit;
  const std::string socket =
      s.kind_ == RealServer::Kind::Postgres ? s.socket_ + "/.s.PGSQL." + std::to_string(s.port_) : s.socket_;
  std::string lastError;
  for (;;) {
    int status = 0;
    if (::waitpid(s.pid_, &status, WNOHANG) == s.pid_) {
      s.pid_ = -1;
      fail("the server ended at start-up; its log ends:\n" + lastLines(fileText(log), 15));
    }
    // A client is only worth starting once the socket is there.
    if (::access(socket.c_str(), F_OK) == 0) {
      try {
        s.admin("select 1");
        return;
      } catch (const std::runtime_error& e) {
        lastError = e.what();
      }
    } else {
      lastError = "no socket " + socket;
    }
    if (Clock::now() >= deadline) {
      fail("the server accepts no connection after " + std::to_string(startLimit.count()) +
           " s: " + lastError + "\nits log ends:\n" + lastLines(fileText(log), 15));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Two CAs in dir_/tls, and a key and certificate for 127.0.0.1 and localhost signed by the
// first; the server's user owns them, the key mode 0600 as the servers want it.
void ServerStarter::makeCertificates(RealServer& s, const Runner& runner) {
  const std::string dir = s.dir_ + "/tls";
  fs::create_directory(dir);
  runner.giveAway(dir);
  const std::string openssl = findProgram("openssl", pathDirs());
  auto run = [&](const std::vector<std::string>& args) { runner.run(dir, "openssl", openssl, args); };
  const std::vector<std::string> key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  for (const std::string ca : {"ca", "other-ca"}) {
    std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", "/CN=quillon test " + ca,
                                     "-keyout", ca + ".key", "-out", ca + ".pem"};
    args.insert(args.begin() + 2, key.begin(), key.end());
    run(args);
  }
  std::vector<std::string> request = {"req", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
                                      "-out", "server.csr"};
  request.insert(request.begin() + 1, key.begin(), key.end());
  run(request);
  if (!writeFile(dir + "/san.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) fail("cannot write san.cnf");
  runner.giveAway(dir + "/san.cnf");
  run({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-days", "2", "-extfile", "san.cnf", "-out", "server.pem"});
  fs::permissions(dir + "/server.key", fs::perms::owner_read | fs::perms::owner_write);
  s.caFile_ = dir + "/ca.pem";
  s.otherCaFile_ = dir + "/other-ca.pem";
}

void ServerStarter::startPostgres(RealServer& s, const Runner& runner) {
  const std::string data = s.dir_ + "/data";
  std::string password;
  if (templatesDir() != nullptr) {
    const std::string from = templateOf(runner, "postgres", [&](const std::string& scratch, const std::string& to) {
      const std::string secret = to + ".password";
      fs::remove(secret);
      writeSecretFile(secret, initPostgres(runner, scratch, to) + "\n");
    });
    copyTemplate(runner, s.dir_, from, data);
    password = trim(fileText(from + ".password"));
    if (password.empty()) fail("the template " + from + " comes without its password");
  } else {
    password = initPostgres(runner, s.dir_, data);
  }
  if (s.tls_) {
    makeCertificates(s, runner);
    // Over TCP, TLS or nothing: the rule comes before the ones initdb wrote.
    const std::string hba = data + "/pg_hba.conf";
    if (!writeFile(hba, "hostnossl all all all reject\n" + fileText(hba))) fail("cannot write " + hba);
  }
  s.socket_ = s.dir_;
  s.password_ = password;
  writeAdminFile(s);
  // A port taken between choosing and binding it only costs another try.
  for (int attempt = 1;; ++attempt) {
    s.port_ = freePort();
    try {
      launch(s, runner);
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3 || s.pid_ > 0) throw;
    }
  }
}

void ServerStarter::writeAdminFile(RealServer& s) {
  std::error_code ec;
  fs::remove(s.adminFile_, ec);
  if (s.kind_ == RealServer::Kind::Postgres) {
    s.adminFile_ = s.dir_ + "/admin.pgpass";
    fs::remove(s.adminFile_, ec);
    writeSecretFile(s.adminFile_, "*:*:*:postgres:" + s.password_ + "\n");
  } else {
    s.adminFile_ = s.dir_ + "/admin.cnf";
    fs::remove(s.adminFile_, ec);
    writeSecretFile(s.adminFile_, "[client]\nuser=root\npassword=" + s.password_ + "\nsocket=" + s.socket_ +
                                      "\ndefault-character-set=utf8mb4\n");
  }
}

// Starts the server from its data directory on s.port_ and waits until it answers.
void ServerStarter::launch(RealServer& s, const Runner& runner) {
  const std::string data = s.dir_ + "/data";
  const std::string log = s.dir_ + "/server.log";
  std::string program;
  std::vector<std::string> args;
  if (s.kind_ == RealServer::Kind::Postgres) {
    program = postgresBinDir() + "/postgres";
    args = {"-D", data, "-k", s.dir_, "-h", "127.0.0.1", "-p", std::to_string(s.port_),
            "-c", "fsync=off", "-c", "synchronous_commit=off",
            "-c", "full_page_writes=off", "-c", "max_connections=30",
            "-c", "shared_buffers=16MB", "-c", "logging_collector=off"};
    if (s.tls_) {
      args.insert(args.end(), {"-c", "ssl=on", "-c", "ssl_cert_file=" + s.dir_ + "/tls/server.pem",
                               "-c", "ssl_key_file=" + s.dir_ + "/tls/server.key"});
    }
  } else {
    program = findProgram("mariadbd", pathDirs());
    args = {"--no-defaults", "--datadir=" + data, "--socket=" + s.socket_,
            "--port=" + std::to_string(s.port_), "--bind-address=127.0.0.1",
            "--pid-file=" + s.dir_ + "/mariadbd.pid", "--tmpdir=" + s.dir_,
            "--character-set-server=utf8mb4"};
    args.insert(args.end(), mariadbSettings.begin(), mariadbSettings.end());
    if (s.tls_) {
      args.insert(args.end(), {"--ssl-ca=" + s.caFile_, "--ssl-cert=" + s.dir_ + "/tls/server.pem",
                               "--ssl-key=" + s.dir_ + "/tls/server.key"});
    }
    // One a killed server left behind would pass for the new one's.
    std::error_code ec;
    fs::remove(s.socket_, ec);
  }
  s.pid_ = runner.spawn(s.dir_, program, args, log);
  waitReady(s, log);
}

void ServerStarter::startMariadb(RealServer& s, const Runner& runner) {
  const std::string data = s.dir_ + "/data";
  if (templatesDir() != nullptr) {
    copyTemplate(runner, s.dir_, templateOf(runner, "mariadb", [&](const std::string& scratch, const std::string& to) {
                   initMariadb(runner, scratch, to);
                 }), data);
  } else {
    initMariadb(runner, s.dir_, data);
  }
  s.socket_ = s.dir_ + "/mariadbd.sock";
  // Until the root password is set below, root logs in over the socket without one.
  const std::string bootstrap = s.dir_ + "/bootstrap.cnf";
  writeSecretFile(bootstrap, "[client]\nuser=root\nsocket=" + s.socket_ +
                                 "\ndefault-character-set=utf8mb4\n");
  s.adminFile_ = bootstrap;
  if (s.tls_) makeCertificates(s, runner);
  for (int attempt = 1;; ++attempt) {
    s.port_ = freePort();
    try {
      launch(s, runner);
      break;
    } catch (const std::runtime_error&) {
      if (attempt == 3 || s.pid_ > 0) throw;
    }
  }
  // Only root@localhost stays, with a password: no login without one, over TCP or not.
  s.password_ = randomHex(16);
  s.admin("DELETE FROM mysql.global_priv WHERE NOT (User = 'root' AND Host = 'localhost')"
          " AND User <> 'mariadb.sys'; FLUSH PRIVILEGES; ALTER USER root@localhost"
          " IDENTIFIED VIA mysql_native_password USING PASSWORD('" + s.password_ + "')");
  writeAdminFile(s);  // in place of the bootstrap file
}

void RealServer::seed(std::string_view name, const std::function<void()>& make) const {
  // The server is only ever made through new (ServerStarter::start).
  ServerStarter::seed(const_cast<RealServer&>(*this), std::string(name), make);
}

void ServerStarter::seed(RealServer& s, const std::string& name, const std::function<void()>& make) {
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos) {
    fail("a seed's name is letters, digits, - and _, not \"" + name + "\"");
  }
  if (templatesDir() == nullptr) {
    make();
    return;
  }
  const Runner runner;
  const std::string data = s.dir_ + "/data";
  const std::string kind = std::string(s.kind_ == RealServer::Kind::Postgres ? "postgres" : "mariadb") +
                           (s.tls_ ? "-tls-" : "-") + name;
  bool made = false;
  const std::string from = templateOf(runner, kind, [&](const std::string&, const std::string& to) {
    make();
    // Stopped cleanly, its data is whole to copy.
    stop(s, true);
    copyTemplate(runner, s.dir_, data, to);
    const std::string secret = to + ".password";
    std::error_code ec;
    fs::remove(secret, ec);
    writeSecretFile(secret, s.password_ + "\n");
    made = true;
  });
  if (!made) {
    stop(s, false);
    fs::remove_all(data);
    copyTemplate(runner, s.dir_, from, data);
    s.password_ = trim(fileText(from + ".password"));
    if (s.password_.empty()) fail("the template " + from + " comes without its password");
    writeAdminFile(s);
  }
  // On the same port, which the test may already have handed out.
  for (int attempt = 1;; ++attempt) {
    try {
      launch(s, runner);
      return;
    } catch (const std::runtime_error&) {
      if (attempt == 3 || s.pid_ > 0) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

std::unique_ptr<RealServer> ServerStarter::start(RealServer::Kind kind, bool tls) {
  std::unique_ptr<RealServer> s(new RealServer(kind, tls));
  const Runner runner;
  const char* name = kind == RealServer::Kind::Postgres ? "postgres" : "mariadb";
  std::string tmpl = (fs::temp_directory_path() / (std::string("quillon-") + name + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  s->dir_ = tmpl;
  runner.giveAway(s->dir_);
  try {
    if (kind == RealServer::Kind::Postgres) {
      startPostgres(*s, runner);
    } else {
      startMariadb(*s, runner);
    }
    s->version_ = trim(s->admin("select version()"));
  } catch (const std::runtime_error& e) {
    fail(std::string("cannot start a ") + name + " server: " + e.what());
  }
  return s;
}

namespace {

// The directory the file names, if it is one of ours, and the file.
void removeNamed(const std::string& file) {
  const fs::path dir(trim(fileText(file)));
  if (dir.parent_path() == fs::temp_directory_path() && dir.filename().string().starts_with(templatesPrefix)) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::error_code ec;
  fs::remove(file, ec);
}

}  // namespace

void resetServerTemplates(const std::string& file) {
  // A run cut short leaves its directory behind.
  removeNamed(file);
  const Runner runner;
  std::string dir = (fs::temp_directory_path() / (templatesPrefix + "XXXXXX")).string();
  if (::mkdtemp(dir.data()) == nullptr) fail("mkdtemp: " + std::string(std::strerror(errno)));
  runner.giveAway(dir);
  // Whole or not at all: a server never reads half a name.
  const std::string part = file + ".part";
  if (!writeFile(part, dir + "\n")) fail("cannot write " + part);
  fs::rename(part, file);
}

void removeServerTemplates(const std::string& file) { removeNamed(file); }

namespace {

struct Slot {
  std::unique_ptr<RealServer> server;
  std::string error;
};

Slot startSlot(RealServer::Kind kind, bool tls = false) {
  Slot slot;
  try {
    slot.server = ServerStarter::start(kind, tls);
  } catch (const std::exception& e) {
    slot.error = e.what();
  }
  return slot;
}

const RealServer& shared(const Slot& slot) {
  if (!slot.server) throw std::runtime_error(slot.error);
  return *slot.server;
}

}  // namespace

const RealServer& postgres() {
  static const Slot slot = startSlot(RealServer::Kind::Postgres);
  return shared(slot);
}

const RealServer& mariadb() {
  static const Slot slot = startSlot(RealServer::Kind::Mariadb);
  return shared(slot);
}

const RealServer& tlsPostgres() {
  static const Slot slot = startSlot(RealServer::Kind::Postgres, true);
  return shared(slot);
}

const RealServer& tlsMariadb() {
  static const Slot slot = startSlot(RealServer::Kind::Mariadb, true);
  return shared(slot);
}

std::vector<const RealServer*> servers() { return {&postgres(), &mariadb()}; }

void saveDefinition(const std::string& home, const std::string& name, const RealServer& s,
                    const std::string& user, const std::string& password, const std::string& database,
                    const std::string& secretCommand, const std::string& options) {
  auto json = [](std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  };
  std::string text = "{\n \"secret\": " + json(password) + ",\n \"hostname\": " + json(s.host()) +
                     ",\n \"databaseName\": " + json(database) + ",\n \"username\": " + json(user) +
                     ",\n \"port\": \"" + std::to_string(s.port()) + "\",\n \"engine\": \"" +
                     (isPostgres(s) ? "postgres" : "mysql") + "\"";
  if (!secretCommand.empty()) text += ",\n \"secretCommand\": " + json(secretCommand);
  if (!options.empty()) text += ",\n \"options\": " + options;
  const std::string path = home + "/.quillon/hosts/" + name;
  if (!writeFile(path, text + "\n}") || ::chmod(path.c_str(), 0600) != 0) {
    throw std::runtime_error("cannot write the definition " + path);
  }
}

}  // namespace testsupport
