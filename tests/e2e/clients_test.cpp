// open and check against real servers: the built quillon hands a saved definition to psql
// and mariadb, and the password reaches the server without showing on a command line, in
// an environment or in a file on disk.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "support/files.h"
#include "support/leak_scan.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::isPostgres;
using testsupport::saveDefinition;
using testsupport::servers;
using testsupport::TempHome;
using testsupport::fileText;
using namespace std::chrono_literals;

// Every character a pass file or an option file must escape or quote, and a non-ASCII one.
const std::string awkwardPassword = "a:b\\c #d 'e\" f\xc3\xa9";


// quillon in the home the current TempHome made, HOME.
ProcessResult quillon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return testsupport::runQuillon(std::getenv("HOME"), args, env);
}

// The client's words that print "USER DATABASE" as the server sees them.
std::vector<std::string> whoAmI(const RealServer& s) {
  if (isPostgres(s)) return {"-X", "-At", "-c", "select current_user || ' ' || current_database()"};
  return {"-N", "-B", "-e", "select concat(substring_index(current_user(), '@', 1), ' ', database())"};
}


TEST(Open, RunsTheClientAsTheDefinitionsUserWithAnAwkwardPassword) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("ann", awkwardPassword, "shop");
    saveDefinition(home.path(), "shop", *s, "ann", awkwardPassword, "shop");
    std::vector<std::string> args = {"open", "shop", "--"};
    for (const auto& w : whoAmI(*s)) args.push_back(w);
    ProcessResult r = quillon(args);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "ann shop\n") << r;
    EXPECT_NE(fileText(home.path() + "/.quillon/logs/log").find("opened=shop"), std::string::npos);

    // The client's own failure is its exit status and its message.
    ProcessResult failed = quillon({"open", "shop", "--", isPostgres(*s) ? "-c" : "-e", "select nothing_here"});
    EXPECT_EQ(failed.status, 1) << failed;
    EXPECT_NE(failed.err.find("nothing_here"), std::string::npos) << failed;
  }
}

TEST(Open, AnInteractiveClientHasTheTerminal) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("dee", awkwardPassword, "desk");
    saveDefinition(home.path(), "desk", *s, "dee", awkwardPassword, "desk");
    e2e::Options options;
    options.args = {"open", "desk"};
    options.home = home.path();
    e2e::Terminal t(options);
    ASSERT_TRUE(t.started()) << t.startError();
    ASSERT_TRUE(t.waitFor(isPostgres(*s) ? "desk=>" : "MariaDB [desk]>", 15s)) << t.dump();
    t.type("select 6*7 as answer;\r");
    EXPECT_TRUE(t.waitFor("42", 15s)) << t.dump();
    t.type(isPostgres(*s) ? "\\q\r" : "quit\r");
    const auto exit = t.waitExit(15s);
    ASSERT_TRUE(exit.has_value()) << t.dump();
    EXPECT_EQ(exit->code, 0);
  }
}

TEST(Open, OneNameBeforeTheDash) {
  TempHome home;
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"open"}, "Error: requires exactly one NAME, received 0\n"},
      {{"open", "a", "b", "--", "-c", "select 1"}, "Error: requires exactly one NAME, received 2\n"},
      {{"open", "--", "a", "-c", "select 1"}, "Error: requires exactly one NAME, received 0\n"},
      {{"open", "nobody-here", "--", "-c", "select 1"}, "no definition named nobody-here\n"},
      {{"check", "nobody-here"}, "no definition named nobody-here\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessResult r = quillon(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r;
    EXPECT_EQ(r.out, "");
  }
}

TEST(Check, ReportsTheServersVersionOrItsRefusal) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("bob", awkwardPassword, "stock");
    saveDefinition(home.path(), "good", *s, "bob", awkwardPassword, "stock");
    saveDefinition(home.path(), "wrong", *s, "bob", "not the password", "stock");

    ProcessResult ok = quillon({"check", "good"});
    EXPECT_EQ(ok.status, 0) << ok;
    EXPECT_EQ(ok.out, "good: ok (" + s->version() + ")\n");

    ProcessResult refused = quillon({"check", "wrong"});
    EXPECT_EQ(refused.status, 1) << refused;
    const std::string why = isPostgres(*s) ? "password authentication failed for user \"bob\""
                                           : "Access denied for user 'bob'@";
    EXPECT_TRUE(refused.out.starts_with("wrong: ")) << refused;
    EXPECT_NE(refused.out.find(why), std::string::npos) << refused;
    EXPECT_EQ(std::count(refused.out.begin(), refused.out.end(), '\n'), 1) << refused;

    const std::string log = fileText(home.path() + "/.quillon/logs/log");
    EXPECT_NE(log.find("checked=good"), std::string::npos) << log;
    EXPECT_NE(log.find("checkFailed=wrong"), std::string::npos) << log;
    EXPECT_EQ(log.find(awkwardPassword), std::string::npos);
  }
}

TEST(Check, SeveralNamesOrAllOfThemOneLineEachInOrder) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("bob", awkwardPassword, "stock");
    saveDefinition(home.path(), "good", *s, "bob", awkwardPassword, "stock");
    saveDefinition(home.path(), "wrong", *s, "bob", "not the password", "stock");
    const std::string ok = "good: ok (" + s->version() + ")\n";

    ProcessResult all = quillon({"check", "--all"});
    EXPECT_EQ(all.status, 1) << all;
    EXPECT_TRUE(all.out.starts_with(ok + "wrong: ")) << all;
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 2) << all;

    // A name that is no definition is its line on standard error; the rest still run.
    ProcessResult missing = quillon({"check", "absent", "good"});
    EXPECT_EQ(missing.status, 1) << missing;
    EXPECT_EQ(missing.out, ok);
    EXPECT_EQ(missing.err, "no definition named absent\n");

    for (const std::vector<std::string>& args : {std::vector<std::string>{"check"},
                                                 std::vector<std::string>{"check", "--all", "good"}}) {
      ProcessResult refused = quillon(args);
      EXPECT_EQ(refused.status, 1) << refused;
      EXPECT_EQ(refused.out, "") << refused;
      EXPECT_TRUE(refused.err.starts_with("Error: ")) << refused;
    }
  }
}

// A socket on 127.0.0.1 that listens and never accepts: the kernel completes the
// handshake, then a client waits for a greeting that does not come.
struct SilentServer {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::string port;
  SilentServer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("no silent server");
    }
    port = std::to_string(ntohs(a.sin_port));
  }
  ~SilentServer() { ::close(fd); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  // A definition `name` under home for it.
  void save(const std::string& home, const std::string& name, const char* engine) const {
    const fs::path file = fs::path(home) / ".quillon/hosts" / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{\"secret\": \"pw\", \"hostname\": \"127.0.0.1\", \"databaseName\": \"d\", "
                           "\"username\": \"u\", \"port\": \""
                        << port << "\", \"engine\": \"" << engine << "\"}";
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  }
};

// Many checks against both servers, passing and failing, run side by side: each line in
// the order the names were given, whatever order they end in (the first one last).
TEST(Check, SideBySideEachLineInTheOrderGiven) {
  TempHome home;
  SilentServer silent;
  silent.save(home.path(), "slow", "postgres");
  const std::vector<const RealServer*> both = servers();
  for (const RealServer* s : both) s->createLogin("bob", awkwardPassword, "stock");
  std::vector<std::string> names;
  std::string want;
  // Given in an order that is not the sorted one.
  for (int i = 11; i >= 0; --i) {
    const RealServer& s = *both[static_cast<std::size_t>(i) % 2];
    const bool good = i % 3 != 0;
    const std::string name = "c" + std::to_string(i);
    saveDefinition(home.path(), name, s, "bob", good ? awkwardPassword : "not it", "stock");
    names.push_back(name);
    want += good ? name + ": ok (" + s.version() + ")\n" : name + ": \n";
  }
  names.insert(names.begin() + 3, "absent");
  names.insert(names.begin(), "slow");
  want = "slow: timed out after 1 s\n" + want;
  std::vector<std::string> args = {"check"};
  args.insert(args.end(), names.begin(), names.end());
  ProcessResult r = quillon(args, {{"CHECKTIMEOUT", "1"}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "no definition named absent\n");
  // A failed line is the name and the client's refusal, which differs by server.
  std::vector<std::string> got = testsupport::split(r.out, '\n'), wanted = testsupport::split(want, '\n');
  ASSERT_EQ(got.size(), wanted.size()) << r;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(wanted[i]);
    if (wanted[i].ends_with(": ")) {
      EXPECT_TRUE(got[i].starts_with(wanted[i])) << got[i];
      EXPECT_EQ(got[i].find(": ok ("), std::string::npos) << got[i];
    } else {
      EXPECT_EQ(got[i], wanted[i]);
    }
  }
  ProcessResult passing = quillon({"check", "c1", "c2", "c4"});
  EXPECT_EQ(passing.status, 0) << passing;
  EXPECT_EQ(std::count(passing.out.begin(), passing.out.end(), '\n'), 3) << passing;
}

// The processes whose parent is pid.
std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = fileText(entry.path().string() + "/stat");
    // pid (comm) state ppid ...: comm may hold spaces, so from its last ")".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// Checks that wait on a server that never answers: at most eight at once, and a signal
// that ends quillon meanwhile ends every check and every client with it.
TEST(Check, AtMostEightAtOnceAndASignalLeavesNoProcessBehind) {
  SilentServer silent;
  TempHome home;
  for (int i = 0; i < 10; ++i) silent.save(home.path(), "s" + std::to_string(i), i % 2 ? "mysql" : "postgres");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    // Every process of this run carries the mark in its environment.
    const std::string mark = "QUILLON_CHECK_RUN=" + std::to_string(::getpid()) + "-" + std::to_string(sig);
    std::vector<std::string> argv = {testsupport::quillonBinary(), "check", "--all"};
    std::vector<std::string> envs = {"HOME=" + home.path(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8", mark};
    std::vector<char*> argp, envp;
    for (auto& w : argv) argp.push_back(w.data());
    for (auto& e : envs) envp.push_back(e.data());
    argp.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // Not ignored, whatever ran this test: a shell without job control starts its
    // background commands with SIGINT ignored, and quillon keeps a signal so given ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argp[0], &actions, &attr, argp.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (most < 8 && std::chrono::steady_clock::now() < until) most = std::max(most, childrenOf(pid).size());
    // Each waits out its 5 s connect timeout: the eight stay for a while.
    for (int i = 0; i < 50; ++i) most = std::max(most, childrenOf(pid).size());
    EXPECT_EQ(most, 8u);
    // Each check and each client waits with no signal blocked, so that each can be ended.
    std::size_t clients = 0;
    for (pid_t check : childrenOf(pid)) {
      const std::string status = fileText("/proc/" + std::to_string(check) + "/status");
      EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string environ = fileText(entry.path().string() + "/environ");
      const std::string comm = fileText(entry.path().string() + "/comm");
      if (environ.find(mark + '\0') == std::string::npos || comm == "quillon\n") continue;
      ++clients;
      const std::string status = fileText(entry.path().string() + "/status");
      EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << comm << status;
    }
    EXPECT_GT(clients, 0u);
    ASSERT_EQ(::kill(pid, sig), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    // Checked once, at once: quillon has ended, so each of its processes must be gone,
    // not on its way out. What one is (its name, state, parent) is told.
    const std::vector<std::string> left = testsupport::processLeaksOf(mark);
    std::string what;
    for (const std::string& place : left) what += fileText(fs::path(place).parent_path() / "status");
    EXPECT_EQ(left, std::vector<std::string>{}) << what;
  }
}

TEST(Check, ThePasswordLineTheClientReadsWholeLogsInAndALongerOneStartsNoClient) {
  TempHome home;
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    // mariadb: the longest option line it reads whole, each "\" written twice; psql: a
    // pass-file line of 15,000 bytes, which libpq reads whole.
    std::string password;
    for (int i = 0; i < 3000 && isPostgres(*s); ++i) password += "a:\\";
    if (!isPostgres(*s)) password = std::string(1000, '\\') + std::string(2083, 'x');
    s->createLogin("lee", password, "long");
    saveDefinition(home.path(), "long", *s, "lee", password, "long");
    ProcessResult ok = quillon({"check", "long"});
    EXPECT_EQ(ok.status, 0) << ok;
    EXPECT_EQ(ok.out, "long: ok (" + s->version() + ")\n");
  }

  // One byte more would carry on as options of its own (here "tee", which writes a file).
  const std::string tee = home.path() + "/tee";
  const std::string longer = std::string(1000, '\\') + std::string(2084, 'x') + "tee=" + tee;
  saveDefinition(home.path(), "longer", testsupport::mariadb(), "lee", longer, "long");
  for (const std::string command : {"check", "open"}) {
    ProcessResult r =
        quillon(command == "open" ? std::vector<std::string>{"open", "longer", "--", "-e", "select 1"}
                                  : std::vector<std::string>{"check", "longer"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, command +
                         ": password too long for the mysql client's option file "
                         "(at most 4083 bytes, a \\, \", CR or LF counting twice)\n");
  }
  EXPECT_FALSE(fs::exists(tee));
}

// mariadb quotes what it could not take from an option file, such as a password under a
// misspelt key: check neither prints nor logs that line.
TEST(Check, AClientLineThatMayQuoteAnOptionFileIsWithheld) {
  TempHome home;
  const fs::path hosts = fs::path(home.path()) / ".quillon/hosts";
  fs::create_directories(hosts);
  // Port 1 on the loopback: nothing listens, so the client fails at once when it gets that far.
  std::ofstream(hosts / "my") << "{\"secret\": \"pw\", \"hostname\": \"127.0.0.1\", \"databaseName\": \"d\", "
                                 "\"username\": \"u\", \"port\": \"1\", \"engine\": \"mysql\"}";
  const std::string withheld =
      "my: mariadb refused one of its options (message withheld: it may quote an option file)\n";
  struct Case {
    std::string line;  // in ~/.my.cnf under [client]
    std::string out;   // what check prints begins with this
  };
  const std::vector<Case> cases = {
      {"pasword=hunter2", withheld},
      {"connect-timeout=9hunter2", withheld},
      // A warning that quotes the value comes before the connection's own error, which is shown.
      {"ssl=hunter2", "my: ERROR 2002 (HY000): Can't connect to server on '127.0.0.1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::ofstream(home.path() + "/.my.cnf", std::ios::trunc) << "[client]\n" << c.line << "\n";
    ProcessResult r = quillon({"check", "my"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.out.starts_with(c.out)) << r;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r;
    EXPECT_EQ((r.out + r.err + fileText(home.path() + "/.quillon/logs/log")).find("hunter2"),
              std::string::npos);
  }
}

TEST(Check, GivesUpOnAServerThatNeverAnswers) {
  // A socket that listens and never accepts: the kernel completes the handshake, then the
  // client waits for a greeting that does not come, until its connect timeout.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));

  TempHome home;
  const fs::path hosts = fs::path(home.path()) / ".quillon/hosts";
  fs::create_directories(hosts);
  const std::vector<std::string> engines = {"postgres", "mysql"};
  for (const auto& engine : engines) {
    std::ofstream(hosts / engine) << "{\"secret\": \"pw\", \"hostname\": \"127.0.0.1\", "
                                     "\"databaseName\": \"d\", \"username\": \"u\", \"port\": \""
                                  << port << "\", \"engine\": \"" << engine << "\"}";
  }
  // Both wait out their client's connect timeout, side by side.
  std::vector<std::future<ProcessResult>> runs;
  for (const auto& engine : engines) {
    runs.push_back(std::async(std::launch::async, [engine] { return quillon({"check", engine}); }));
  }
  for (size_t i = 0; i < engines.size(); ++i) {
    const std::string& engine = engines[i];
    SCOPED_TRACE(engine);
    ProcessResult r = runs[i].get();
    EXPECT_FALSE(r.timedOut) << r;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_TRUE(r.out.starts_with(std::string(engine) + ": ")) << r;
  }
  ::close(listener);
}

// A listener on 127.0.0.1 that relays one connection to the real server, the login
// included, until the client sends `trigger`; from then on it relays nothing and keeps
// both ends open, as a server that answered the login and fell silent. clientGone() says
// whether the client has since closed its end.
class SilentAfterLogin {
 public:
  SilentAfterLogin(const RealServer& server, std::string trigger) : trigger_(std::move(trigger)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
    }
    port_ = ntohs(a.sin_port);
    upstream_.sin_family = AF_INET;
    upstream_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    upstream_.sin_port = htons(server.port());
    ::pipe2(stop_, O_CLOEXEC);
    relay_ = std::thread([this] { relay(); });
  }
  ~SilentAfterLogin() {
    ::close(stop_[1]);
    relay_.join();
    ::close(stop_[0]);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  bool fellSilent() const { return silent_; }
  bool clientGone() const { return clientGone_; }

 private:
  // Waits for fd or the stop pipe; false when told to stop.
  bool wait(pollfd* fds, nfds_t n) {
    std::vector<pollfd> all(fds, fds + n);
    all.push_back({stop_[0], POLLIN, 0});
    while (::poll(all.data(), all.size(), -1) < 0) {}
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = all[i].revents;
    return all.back().revents == 0;
  }
  void relay() {
    pollfd accept{listener_, POLLIN, 0};
    if (!wait(&accept, 1)) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(server, reinterpret_cast<const sockaddr*>(&upstream_), sizeof upstream_) == 0) {
      std::string seen;  // the client's bytes so far, to find the trigger across reads
      char buf[16384];
      for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {silent_ ? -1 : server, POLLIN, 0}};
        if (!wait(fds, 2)) break;
        if (fds[0].revents != 0) {
          const ssize_t n = ::read(client, buf, sizeof buf);
          if (n <= 0) {
            clientGone_ = silent_.load();
            break;
          }
          if (!silent_) {
            seen.append(buf, static_cast<std::size_t>(n));
            if (seen.find(trigger_) != std::string::npos) {
              silent_ = true;
            } else {
              ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
            }
          }
        }
        if (!silent_ && fds[1].revents != 0) {
          const ssize_t n = ::read(server, buf, sizeof buf);
          if (n <= 0) break;
          ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
        }
      }
    }
    ::close(server);
    ::close(client);
  }

  std::string trigger_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  sockaddr_in upstream_{};
  std::atomic<bool> silent_{false}, clientGone_{false};
  std::thread relay_;
};

TEST(Check, GivesUpWhenTheServerFallsSilentAfterTheLogin) {
  TempHome home;
  std::vector<std::unique_ptr<SilentAfterLogin>> relays;
  std::vector<std::future<ProcessResult>> runs;
  for (const RealServer* s : servers()) {
    s->createLogin("sil", "pw", "quiet");
    relays.push_back(std::make_unique<SilentAfterLogin>(*s, "version()"));
    const std::string name = isPostgres(*s) ? "pg" : "my";
    saveDefinition(home.path(), name, *s, "sil", "pw", "quiet");
    // The definition goes through the relay; the file keeps every other member.
    const std::string file = home.path() + "/.quillon/hosts/" + name;
    std::string text = fileText(file);
    const std::string port = "\"port\": \"" + std::to_string(s->port()) + "\"";
    text.replace(text.find(port), port.size(), "\"port\": \"" + std::to_string(relays.back()->port()) + "\"");
    std::ofstream(file, std::ios::trunc) << text;
    runs.push_back(std::async(std::launch::async, [&home, name] {
      testsupport::ProcessOptions o = testsupport::quillonOptions(home.path(), {"check", name});
      o.env["CHECKTIMEOUT"] = "1";
      o.timeout = std::chrono::seconds(8);
      return testsupport::runProcess(o);
    }));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string name = i == 0 ? "pg" : "my";
    SCOPED_TRACE(name);
    ProcessResult r = runs[i].get();
    EXPECT_FALSE(r.timedOut) << r;
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, name + ": timed out after 1 s\n") << r;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(relays[i]->fellSilent()) << "the client never sent its statement";
    // The client was ended: its end of the connection closes.
    EXPECT_TRUE(testsupport::waitUntil([&] { return relays[i]->clientGone(); })) << "the client still runs";
  }
  EXPECT_NE(fileText(home.path() + "/.quillon/logs/log").find("msg=\"timed out after 1 s\" checkFailed=my"),
            std::string::npos)
      << fileText(home.path() + "/.quillon/logs/log");

  // The setting is checked before anything runs.
  ProcessResult r = quillon({"check", "pg"}, {{"CHECKTIMEOUT", "0"}});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "check: checkTimeout must be a whole number of seconds from 1 to 999999999, not 0\n");
  const auto config = testsupport::readFile(home.path() + "/.quillon/config/config.toml");
  ASSERT_TRUE(config.has_value());
  std::string folded = *config;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(folded.find("checktimeout"), std::string::npos) << *config;
}

TEST(Open, ThePasswordIsInNoCommandLineEnvironmentOrFileWhileTheClientRuns) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("cy", awkwardPassword, "vault");
    saveDefinition(home.path(), "vault", *s, "cy", awkwardPassword, "vault");

    const std::string sleep = isPostgres(*s) ? "select pg_sleep(30)" : "select sleep(30)";
    std::vector<std::string> argv = {testsupport::quillonBinary(), "open", "vault", "--", isPostgres(*s) ? "-c" : "-e", sleep};
    testsupport::Background client(argv);
    ASSERT_TRUE(client.started());

    // The client is connected (it has read its password) once the server lists the session.
    const std::string proc = "/proc/" + std::to_string(client.pid());
    const std::string sessions =
        isPostgres(*s) ? "select count(*) from pg_stat_activity where usename = 'cy'"
                       : "select count(*) from information_schema.processlist where user = 'cy'";
    ASSERT_TRUE(testsupport::waitUntil([&] { return s->admin(sessions) == "1\n"; }));

    const auto cmdline = testsupport::splitNul(fileText(proc + "/cmdline"));
    ASSERT_FALSE(cmdline.empty());
    EXPECT_EQ(fs::path(cmdline[0]).filename(), isPostgres(*s) ? "psql" : "mariadb");
    EXPECT_EQ(testsupport::leaksOf({awkwardPassword, client.pid(), false, home.path(), "vault"}),
              std::vector<std::string>{});

    // The password file it was given is a memory file.
    const std::string given = isPostgres(*s) ? [&] {
      for (const auto& e : testsupport::splitNul(fileText(proc + "/environ"))) {
        if (e.starts_with("PGPASSFILE=")) return e.substr(11);
      }
      return std::string();
    }() : cmdline.at(1).substr(std::string("--defaults-file=").size());
    ASSERT_TRUE(given.starts_with("/proc/self/fd/")) << given;
    const fs::path secretFd = proc + "/fd/" + given.substr(14);
    EXPECT_TRUE(fs::read_symlink(secretFd).string().starts_with("/memfd:")) << fs::read_symlink(secretFd);
  }
}

TEST(Open, AMissingClientIsStatus127WithThePackageToInstall) {
  TempHome home;
  saveDefinition(home.path(), "pg", testsupport::postgres(), "u", "pw", "d");
  saveDefinition(home.path(), "my", testsupport::mariadb(), "u", "pw", "d");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"open", "pg"}, "open: psql not found; install postgresql-client\n"},
      {{"open", "my", "--", "-e", "select 1"}, "open: mariadb not found; install mariadb-client\n"},
      {{"check", "pg"}, "check: psql not found; install postgresql-client\n"},
      {{"check", "my"}, "check: mariadb not found; install mariadb-client\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ProcessResult r = quillon(args, {{"PATH", home.path()}});
    EXPECT_EQ(r.status, 127) << r;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
  }

  // Nobody is asked for a password that no client could take.
  std::ofstream(home.path() + "/.quillon/hosts/asks")
      << "{\"secret\": \"\", \"hostname\": \"h\", \"databaseName\": \"d\", \"username\": \"u\",\n"
         " \"secretCommand\": \"echo asked > \\\"$HOME/asked\\\"; echo pw\"}";
  for (const char* command : {"open", "check"}) {
    ProcessResult r = quillon({command, "asks"}, {{"PATH", home.path()}});
    EXPECT_EQ(r.status, 127) << r;
  }
  EXPECT_FALSE(fs::exists(home.path() + "/asked"));
}

}  // namespace
