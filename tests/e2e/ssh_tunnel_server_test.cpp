// Definitions reached through an ssh tunnel: a real sshd on loopback ports, the real
// database servers behind it, and proof from both ends that the connection went through
// sshd (the server's peer is a socket that sshd's process holds).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "e2e/harness.h"
#include "support/files.h"
#include "support/leak_scan.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/sshd.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::TempHome;
using testsupport::fileText;
using namespace std::chrono_literals;

// One sshd for the program: the first port forwards, the second refuses every forward.
const testsupport::Sshd& sshd() {
  static const std::unique_ptr<testsupport::Sshd> server = std::make_unique<testsupport::Sshd>();
  return *server;
}

// The ssh program and a config of the test's home (ssh itself reads the user database's
// home, never $HOME): "target" forwards, "refusing" refuses forwards, "stranger" has no
// known host key, "wrongkey" offers a key sshd does not know.
std::map<std::string, std::string> sshSetting(const std::string& home, const std::string& more = "") {
  const auto& s = sshd();
  fs::create_directories(home + "/.ssh");
  std::ofstream(home + "/.ssh/config")
      << more << s.hostEntry("target", s.port()) << s.hostEntry("refusing", s.secondPort())
      << "Host stranger\n  HostName 127.0.0.1\n  Port " << s.port() << "\n  User root\n  IdentityFile " << s.key()
      << "\n  IdentitiesOnly yes\n  UserKnownHostsFile /dev/null\n  GlobalKnownHostsFile /dev/null\n"
      << "Host wrongkey\n  HostName 127.0.0.1\n  Port " << s.port() << "\n  User root\n  IdentityFile "
      << s.wrongKey() << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << s.knownHosts() << "\n"
      << "Host locked\n  HostName 127.0.0.1\n  Port " << s.port() << "\n  User root\n  IdentityFile " << s.lockedKey()
      << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << s.knownHosts() << "\n"
      << "Host newhost\n  HostName 127.0.0.1\n  Port " << s.port() << "\n  User root\n  IdentityFile " << s.key()
      << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << home << "/.ssh/known_hosts\n"
      << "  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking ask\n";
  return {{"SSHCOMMAND", "ssh -F ~/.ssh/config"}};
}

ProcessResult quillon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
  return testsupport::runQuillon(std::getenv("HOME"), args, env);
}

// A definition of s for user through the ssh destination, imported as a user would.
void importThrough(const RealServer& s, const std::string& name, const std::string& user, const std::string& dest,
                   const std::string& query = "") {
  const std::string scheme = testsupport::isPostgres(s) ? "postgresql" : "mysql";
  const ProcessResult r =
      quillon({"import", "--ssh", dest, "--name", name,
               scheme + "://" + user + ":pw%20of%20" + user + "@127.0.0.1:" + std::to_string(s.port()) + "/vault" +
                   query},
              {});
  ASSERT_EQ(r.status, 0) << r;
}

std::vector<std::string> queryArgs(const RealServer& s, const std::string& sql) {
  if (testsupport::isPostgres(s)) return {"--", "-X", "-At", "-c", sql};
  return {"--", "-N", "-B", "-e", sql};
}

std::uint16_t firstNumber(const std::string& text) {
  return static_cast<std::uint16_t>(std::atoi(text.c_str()));
}

// Opens name in the background with a query that sleeps, and says whether the server's
// peer of user's session is a socket of sshd's while it runs.
bool connectsThroughSshd(const RealServer& s, const std::string& name, const std::string& user,
                         const std::map<std::string, std::string>& env) {
  testsupport::ScopedEnv command("SSHCOMMAND", env.at("SSHCOMMAND").c_str());
  const bool pg = testsupport::isPostgres(s);
  std::vector<std::string> argv = {testsupport::quillonBinary(), "open", name};
  for (const std::string& a : queryArgs(s, pg ? "select pg_sleep(30)" : "select sleep(30)")) argv.push_back(a);
  testsupport::Background client(argv);
  const std::string peer =
      pg ? "select client_port from pg_stat_activity where usename = " + s.literal(user)
         : "select substring_index(host, ':', -1) from information_schema.processlist where user = " + s.literal(user);
  std::string port;
  if (!testsupport::waitUntil([&] { return !(port = s.admin(peer)).empty(); })) return false;
  return sshd().holdsConnectionFrom(firstNumber(port));
}

TEST(Tunnel, OpenAndCheckGoThroughSshdForBothEngines) {
  for (const RealServer* s : testsupport::servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    const auto env = sshSetting(home.path());
    s->createLogin("tu", "pw of tu", "vault");
    importThrough(*s, "far", "tu", "target");

    ProcessResult r = quillon({"check", "far"}, env);
    EXPECT_EQ(r.out, "far: ok (" + s->version() + ")\n") << r;
    EXPECT_EQ(r.status, 0);

    std::vector<std::string> args = {"open", "far"};
    for (const std::string& a : queryArgs(*s, "select 6 * 7")) args.push_back(a);
    r = quillon(args, env);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "42\n") << r;
    // The server's peer is not us: it is sshd, which forwarded the connection.
    EXPECT_TRUE(connectsThroughSshd(*s, "far", "tu", env));

    // The client's own exit status comes back.
    args = {"open", "far"};
    for (const std::string& a : queryArgs(*s, "select nonsense_column")) args.push_back(a);
    r = quillon(args, env);
    EXPECT_EQ(r.status, 1) << r;

    // show, url and list -l say which destination it goes through; the URL reads back.
    r = quillon({"show", "far"}, {});
    EXPECT_NE(r.out.find("\nssh: target\n"), std::string::npos) << r;
    r = quillon({"url", "far"}, {});
    EXPECT_TRUE(r.out.ends_with("/vault?ssh=target\n")) << r;
    r = quillon({"list", "-l"}, {});
    EXPECT_TRUE(r.out.starts_with("NAME  ENGINE")) << r;
    EXPECT_NE(r.out.find("  TLS  SSH\n"), std::string::npos) << r;
    EXPECT_TRUE(r.out.ends_with("  target\n")) << r;
  }
}

TEST(Tunnel, VerifyFullChecksTheServersOwnNameThroughTheTunnel) {
  TempHome home;
  const auto env = sshSetting(home.path());
  const RealServer& pg = testsupport::tlsPostgres();
  pg.createLogin("tl", "pw of tl", "vault");
  importThrough(pg, "pgtls", "tl", "target", "?sslmode=verify-full&sslrootcert=" + pg.caFile());
  const RealServer& my = testsupport::tlsMariadb();
  my.createLogin("tl", "pw of tl", "vault");
  my.admin("ALTER USER 'tl'@'%' REQUIRE SSL");
  importThrough(my, "mytls", "tl", "target", "?ssl-verify-server-cert=1&ssl-ca=" + my.caFile());

  const struct {
    const RealServer* server;
    std::string name, sql, encrypted;
  } cases[] = {
      {&pg, "pgtls", "select ssl from pg_stat_ssl where pid = pg_backend_pid()", "t\n"},
      {&my, "mytls", "show session status like 'Ssl_version'", "Ssl_version\tTLSv1."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = quillon({"check", c.name}, env);
    EXPECT_EQ(r.out, c.name + ": ok (" + c.server->version() + ")\n") << r;
    std::vector<std::string> args = {"open", c.name};
    for (const std::string& a : queryArgs(*c.server, c.sql)) args.push_back(a);
    r = quillon(args, env);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_TRUE(r.out.starts_with(c.encrypted)) << r;
    EXPECT_TRUE(connectsThroughSshd(*c.server, c.name, "tl", env));
  }
  // The CA that did not sign the certificate fails the check: nothing is dropped on the way.
  importThrough(pg, "otherca", "tl", "target", "?sslmode=verify-full&sslrootcert=" + pg.otherCaFile());
  const ProcessResult r = quillon({"check", "otherca"}, env);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.out.find("certificate verify failed"), std::string::npos) << r;
}

// A TCP port that takes connections into its backlog and never answers them.
class SilentPort {
 public:
  SilentPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_.get(), 8) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  base::Fd fd_;
  std::uint16_t port_ = 0;
};

TEST(Tunnel, CheckFailsInOneLineWithSshsOwnMessage) {
  const RealServer& s = testsupport::postgres();
  TempHome home;
  const auto env = sshSetting(home.path());
  const SilentPort silent;
  ASSERT_NE(silent.port(), 0);
  s.createLogin("tc", "pw of tc", "vault");
  const struct {
    std::string name, dest, out, err;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"wrongkey", "wrongkey", "wrongkey: ssh: root@127.0.0.1: Permission denied (publickey).\n", "", env},
      {"stranger", "stranger", "stranger: ssh: Host key verification failed.\n", "", env},
      // sshd refuses the forward only once the client connects through it.
      {"refusing", "refusing", "refusing: ssh: channel 1: open failed: administratively prohibited: open failed\n",
       "", env},
      {"nobody", "root@127.0.0.1:1", "nobody: ssh: connect to host 127.0.0.1 port 1: Connection refused\n", "", env},
      {"badcommand", "target", "", "check: sshCommand has an unclosed quote\n",
       {{"SSHCOMMAND", "ssh -F '~/.ssh/config"}}},
      // A server that never says a word: the check's time limit covers the tunnel.
      {"silent", "root@127.0.0.1:" + std::to_string(silent.port()), "silent: ssh: timed out after 1 s\n", "",
       {{"SSHCOMMAND", env.at("SSHCOMMAND")}, {"CHECKTIMEOUT", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    importThrough(s, c.name, "tc", c.dest);
    const ProcessResult r = quillon({"check", c.name}, c.env);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, c.out) << r;
    EXPECT_EQ(r.err, c.err) << r;
  }
  // open shows the client's failure and then ssh's reason for it.
  const ProcessResult r = quillon({"open", "refusing", "--", "-X", "-c", "select 1"}, env);
  EXPECT_NE(r.status, 0) << r;
  EXPECT_TRUE(r.err.ends_with("\nopen: ssh: channel 1: open failed: administratively prohibited: open failed\n")) << r;
  // The setting is read, never written.
  std::string config = fileText(home.path() + "/.quillon/config/config.toml");
  ASSERT_FALSE(config.empty());
  for (char& ch : config) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(config.find("sshcommand"), std::string::npos) << config;
}

// ssh's process for our tunnel: a child of the keeper, which is quillon's child.
pid_t tunnelOf(pid_t quillon) {
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto argv = testsupport::splitNul(fileText(proc.path().string() + "/cmdline"));
    if (argv.empty() || argv[0] != "ssh") continue;
    const std::string stat = fileText(proc.path().string() + "/stat");
    const pid_t keeper = std::atoi(stat.substr(stat.rfind(')') + 4).c_str());
    const std::string keeperStat = fileText("/proc/" + std::to_string(keeper) + "/stat");
    if (keeperStat.empty()) continue;
    if (std::atoi(keeperStat.substr(keeperStat.rfind(')') + 4).c_str()) == quillon) return std::stoi(name);
  }
  return -1;
}

// The -L argument's socket path of ssh's command line.
std::string forwardedSocket(pid_t ssh) {
  const auto argv = testsupport::splitNul(fileText("/proc/" + std::to_string(ssh) + "/cmdline"));
  for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
    if (argv[i] == "-L") return argv[i + 1].substr(0, argv[i + 1].find(':'));
  }
  return "";
}

// Every TCP listening socket's inode, IPv4 and IPv6.
std::set<std::string> listeningInodes() {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    const auto lines = testsupport::split(fileText(table), '\n');
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::istringstream fields(lines[i]);
      std::string f[10];
      for (auto& x : f) fields >> x;
      if (f[3] == "0A") out.insert("socket:[" + f[9] + "]");
    }
  }
  return out;
}

TEST(Tunnel, LivesExactlyAsLongAsTheClient) {
  const RealServer& s = testsupport::postgres();
  TempHome home;
  const auto env = sshSetting(home.path());
  s.createLogin("tk", "pw of tk", "vault");
  // The server notices a lost client during pg_sleep too.
  importThrough(s, "kept", "tk", "target", "?options=-c%20client_connection_check_interval%3D100");
  for (const auto& [sig, seconds] : {std::pair{0, "2"}, std::pair{SIGINT, "30"}, std::pair{SIGKILL, "30"}}) {
    SCOPED_TRACE(sig);
    testsupport::ScopedEnv command("SSHCOMMAND", env.at("SSHCOMMAND").c_str());
    const std::set<std::string> before = listeningInodes();
    testsupport::Background client(
        {testsupport::quillonBinary(), "open", "kept", "--", "-X", "-c", std::string("select pg_sleep(") + seconds + ")"});
    ASSERT_TRUE(client.started());
    pid_t ssh = -1;
    ASSERT_TRUE(testsupport::waitUntil([&] { return (ssh = tunnelOf(client.pid())) > 0; })) << "no ssh";
    const std::string socket = forwardedSocket(ssh);
    const std::string dir = fs::path(socket).parent_path();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return s.admin("select count(*) from pg_stat_activity where usename = 'tk'") == "1\n"; }));

    // A socket in a directory only we may enter, and no TCP port that anyone could reach.
    struct stat st{};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(::lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) << socket;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(ssh) + "/fd", ec)) {
      const std::string target = fs::read_symlink(fd.path(), ec).string();
      EXPECT_TRUE(!listeningInodes().contains(target) || before.contains(target)) << target;
    }
    // Nothing of the password in ssh's or the keeper's command line or environment.
    EXPECT_EQ(testsupport::processLeaksOf("pw of tk"), std::vector<std::string>{});

    if (sig != 0) ::kill(client.pid(), sig);
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(client.pid()); }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::processGone(ssh); })) << "ssh still runs";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !fs::exists(dir); })) << dir;
    // The server's session went with the client, its query cancelled or ended.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return s.admin("select count(*) from pg_stat_activity where usename = 'tk'") == "0\n"; }));
  }
}

std::string screen(const e2e::Terminal& t) {
  std::string out;
  for (const std::string& line : t.lines()) out += line + "\n";
  return out;
}

// ssh asks on the terminal before the client starts, and then the client has the terminal.
TEST(Tunnel, OpenLetsSshAskOnTheTerminalFirst) {
  const RealServer& s = testsupport::postgres();
  TempHome home;
  const auto env = sshSetting(home.path());
  s.createLogin("ta", "pw of ta", "vault");
  const struct {
    std::string dest, prompt, answer;
  } cases[] = {
      {"locked", "Enter passphrase for key", std::string(testsupport::Sshd::lockedKeyPassphrase) + "\r"},
      {"newhost", "Are you sure you want to continue connecting", "yes\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dest);
    importThrough(s, c.dest, "ta", c.dest);
    e2e::Options o;
    o.home = home.path();
    o.args = {"open", c.dest};
    o.env = env;
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor(c.prompt, 10000ms)) << screen(t);
    t.type(c.answer);
    ASSERT_TRUE(t.waitFor("vault=>", 10000ms)) << screen(t);
    t.type("select 6 * 7 as answer;\r");
    EXPECT_TRUE(t.waitFor("42")) << screen(t);
    t.type("\\q\r");
    const auto exit = t.waitExit(10000ms);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
}

TEST(Tunnel, ProxyJumpThroughASecondSshd) {
  const RealServer& s = testsupport::postgres();
  TempHome home;
  const testsupport::Sshd jump;
  auto env = sshSetting(home.path(), jump.hostEntry("jumphost", jump.port()) +
                                         "Host behind\n  ProxyJump jumphost\n" + sshd().hostEntry("", sshd().port()).substr(6));
  s.createLogin("tj", "pw of tj", "vault");
  importThrough(s, "jumped", "tj", "behind");
  const ProcessResult r = quillon({"check", "jumped"}, env);
  EXPECT_EQ(r.out, "jumped: ok (" + s.version() + ")\n") << r;
  // The jump host let the way through to the target's sshd.
  EXPECT_NE(jump.log().find("Accepted publickey for root"), std::string::npos) << jump.log();
}

}  // namespace
