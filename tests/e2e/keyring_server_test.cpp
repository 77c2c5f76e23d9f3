// Passwords moved into a real desktop keyring: a session D-Bus of the test's own with
// gnome-keyring's Secret Service on it, in a throw-away home; the definitions then log in
// to the real servers through secret-tool, and survive a rename.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/leak_scan.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::TempHome;
using testsupport::fileText;
using namespace std::chrono_literals;

// A session bus and a Secret Service on it, unlocked, keeping its keyrings under home.
class SecretService {
 public:
  explicit SecretService(const std::string& home) : home_(home) {
    const std::string runtime = home + "/run";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    env_ = {{"HOME", home}, {"XDG_RUNTIME_DIR", runtime}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};

    testsupport::ProcessOptions bus;
    bus.program = "dbus-daemon";
    bus.args = {"--session", "--fork", "--print-address=1", "--print-pid=1"};
    bus.inheritEnv = false;
    bus.env = env_;
    const ProcessResult started = testsupport::runProcess(bus);
    const auto lines = testsupport::split(started.out, '\n');
    if (started.status != 0 || lines.size() < 2) throw std::runtime_error("dbus-daemon did not start: " + started.err);
    address_ = lines[0];
    busPid_ = std::stoi(lines[1]);
    env_["DBUS_SESSION_BUS_ADDRESS"] = address_;

    // In the foreground, as our child, with the keyring's password on its standard input.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      stop();
      throw std::runtime_error("pipe");
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env_) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                                     "--components=secrets"};
    std::vector<char*> argp;
    for (auto& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&keyringPid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    (void)!::write(in[1], "unlock", 6);
    ::close(in[1]);
    // No destructor runs after a throw: what started stops here.
    if (rc != 0) {
      keyringPid_ = -1;
      stop();
      throw std::runtime_error("gnome-keyring-daemon did not start");
    }
    // Up once the daemon owns the service's name, asked without starting anything: a
    // secret-tool call before that has the bus start a daemon of its own from its service
    // file, one that never unlocks, and ours then cannot take the name.
    if (!testsupport::waitUntil([&] { return ownsServiceName(); })) {
      stop();
      throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service's name");
    }
    if (!testsupport::waitUntil([&] { return tool({"search", "application", "none"}).status <= 1 && serving(); })) {
      stop();
      throw std::runtime_error("the Secret Service did not come up");
    }
  }
  ~SecretService() { stop(); }
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  const std::string& address() const { return address_; }

  // secret-tool on this bus.
  ProcessResult tool(std::vector<std::string> args, const std::string& input = "") const {
    testsupport::ProcessOptions o;
    o.program = "secret-tool";
    o.args = std::move(args);
    o.inheritEnv = false;
    o.env = env_;
    o.input = input;
    o.timeout = 10s;
    return testsupport::runProcess(o);
  }
  // The item quillon keeps for name: its password, or nullopt.
  std::optional<std::string> item(const std::string& name) const {
    ProcessResult r = tool({"lookup", "application", "quillon", "name", name});
    if (r.status != 0) return std::nullopt;
    return r.out;
  }
  void lock() const {
    testsupport::ProcessOptions o;
    o.program = "dbus-send";
    o.args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
              "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/collection/login"};
    o.inheritEnv = false;
    o.env = env_;
    ProcessResult r = testsupport::runProcess(o);
    if (r.status != 0) throw std::runtime_error("cannot lock the keyring: " + r.err);
  }

 private:
  void stop() {
    for (pid_t pid : {keyringPid_, static_cast<pid_t>(busPid_)}) {
      if (pid > 0) ::kill(pid, SIGTERM);
    }
    if (keyringPid_ > 0) ::waitpid(keyringPid_, nullptr, 0);
    keyringPid_ = -1;
    busPid_ = -1;
  }
  bool ownsServiceName() const {
    testsupport::ProcessOptions o;
    o.program = "dbus-send";
    o.args = {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"};
    o.inheritEnv = false;
    o.env = env_;
    const ProcessResult r = testsupport::runProcess(o);
    return r.status == 0 && r.out.find("boolean true") != std::string::npos;
  }
  bool serving() const {
    ProcessResult r = tool({"store", "--label=probe", "application", "probe"}, "probe");
    return r.status == 0;
  }
  std::string home_, address_;
  std::map<std::string, std::string> env_;
  long busPid_ = -1;
  pid_t keyringPid_ = -1;
};

const std::string password = "k:e\\y #r 'i\" n\xc3\xa9";

ProcessResult quillon(const TempHome& home, const std::vector<std::string>& args,
                      std::map<std::string, std::string> env) {
  return testsupport::runQuillon(home.path(), args, env);
}

// The same with input on its standard input.
ProcessResult quillonIn(const TempHome& home, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env, const std::string& input) {
  testsupport::ProcessOptions o = testsupport::quillonOptions(home.path(), args);
  for (const auto& [name, value] : env) o.env[name] = value;
  o.input = input;
  return testsupport::runProcess(o);
}

// Every byte but the unreserved ones as %XX (RFC 3986).
std::string percentEncoded(const std::string& text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      const char* hex = "0123456789ABCDEF";
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

std::string definitionFile(const TempHome& home, const std::string& name) {
  return fileText(home.path() + "/.quillon/hosts/" + name);
}

// Every regular file under the home that holds text.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && fileText(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
  }
  return found;
}

// A run of quillon while the command line and environment of every process of the
// machine are read over and over, where secret was seen. secret-tool lives a few
// milliseconds, less than one round of reads on a busy machine, so a script of that name
// first on PATH writes down its own command line and environment, keeps the run in
// sight a while, then becomes the real tool: toolRuns counts the runs, toolText holds
// what they were given, toolSeen counts the rounds of reads that met one at work.
struct Watched {
  ProcessResult result;
  std::set<std::string> leaks;
  int toolRuns = 0, toolSeen = 0;
  std::string toolText;
};
Watched watched(const TempHome& home, const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env, const std::string& secret, const std::string& input = "") {
  const std::string bin = home.path() + "/watched-bin", record = home.path() + "/tool-runs";
  fs::create_directories(bin);
  fs::remove(record);
  std::ofstream(bin + "/secret-tool") << "#!/bin/bash\n{ tr '\\000' '\\n' </proc/$$/cmdline; tr '\\000' '\\n' "
                                         "</proc/$$/environ; echo ---; } >>'"
                                      << record << "'\nsleep 0.3\nexec -a secret-tool /usr/bin/secret-tool \"$@\"\n";
  fs::permissions(bin + "/secret-tool", fs::perms::owner_all);
  Watched w;
  std::atomic<bool> done{false};
  std::thread run([&] {
    testsupport::ProcessOptions o = testsupport::quillonOptions(home.path(), args);
    for (const auto& [name, value] : env) o.env[name] = value;
    o.env["PATH"] = bin + ":" + o.env["PATH"];
    if (!input.empty()) o.input = input;
    w.result = testsupport::runProcess(o);
    done = true;
  });
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + env.at("DBUS_SESSION_BUS_ADDRESS") + '\0';
  while (!done) {
    for (const std::string& place : testsupport::processLeaksOf(secret)) w.leaks.insert(place);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string dir = entry.path();
      const std::string cmdline = fileText(dir + "/cmdline");
      const bool tool = cmdline.starts_with("secret-tool") || cmdline.find("/watched-bin/secret-tool") != std::string::npos;
      if (tool && fileText(dir + "/environ").find(bus) != std::string::npos) {
        ++w.toolSeen;
        break;
      }
    }
  }
  run.join();
  w.toolText = fileText(record);
  for (std::size_t at = 0; (at = w.toolText.find("\n---\n", at)) != std::string::npos; at += 5) ++w.toolRuns;
  return w;
}

// A pass-file field with ":" and "\" escaped, as libpq reads it.
std::string passField(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(Keyring, MovesThePasswordsOutOfTheFilesAndTheDefinitionsStillLogIn) {
  TempHome home;
  SecretService keyring(home.path());
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}};
  const RealServer& pg = testsupport::postgres();
  const RealServer& my = testsupport::mariadb();
  // Each its own password, so that each is looked for on its own.
  const std::vector<std::pair<std::string, const RealServer*>> defs = {
      {"sales", &pg}, {"books", &pg}, {"stock", &my}};
  for (const auto& [name, server] : defs) {
    server->createLogin("k" + name, password + name, name);
    testsupport::saveDefinition(home.path(), name, *server, "k" + name, password + name, name);
  }

  // No process shows a password while they move, secret-tool included.
  Watched run = watched(home, {"keyring", "sales", "books", "stock"}, env, password);
  const ProcessResult& moved = run.result;
  EXPECT_EQ(moved.status, 0) << moved;
  EXPECT_EQ(moved.out + moved.err, "");
  EXPECT_EQ(run.leaks, std::set<std::string>{});
  // Each password stored, then read back, each through a secret-tool run of its own.
  EXPECT_GE(run.toolRuns, 6) << run.toolText;
  EXPECT_GT(run.toolSeen, 0);
  EXPECT_EQ(run.toolText.find(password), std::string::npos);
  for (const auto& [name, server] : defs) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keyring.item(name), password + name);
    const std::string file = definitionFile(home, name);
    EXPECT_NE(file.find("\"secret\": \"\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"secretCommand\": \"secret-tool lookup application quillon name '" + name + "'\""),
              std::string::npos)
        << file;
    EXPECT_EQ(filesHolding(home.path(), password + name), std::vector<std::string>{});
    ProcessResult checked = quillon(home, {"check", name}, env);
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_EQ(checked.out, name + ": ok (" + server->version() + ")\n");
  }
  // Again: already there, nothing to do.
  const std::string before = definitionFile(home, "sales");
  EXPECT_EQ(quillon(home, {"keyring", "sales"}, env).status, 0);
  EXPECT_EQ(definitionFile(home, "sales"), before);

  // rename takes the keyring item along; remove takes it away.
  ProcessResult renamed = quillon(home, {"rename", "sales", "shop"}, env);
  EXPECT_EQ(renamed.status, 0) << renamed;
  EXPECT_EQ(keyring.item("shop"), password + "sales");
  EXPECT_EQ(keyring.item("sales"), std::nullopt);
  ProcessResult checked = quillon(home, {"check", "shop"}, env);
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.out, "shop: ok (" + pg.version() + ")\n");
  ProcessResult removed = quillon(home, {"remove", "books"}, env);
  EXPECT_EQ(removed.status, 0) << removed;
  EXPECT_EQ(keyring.item("books"), std::nullopt);
  EXPECT_EQ(keyring.item("stock"), password + "stock");
}

// import --keyring saves what it imports as keyring moves it. An entry is the same as a
// saved definition whose password is in the keyring when the keyring holds the entry's
// password, so a run again, with --keyring or without, saves no second copy, and a
// password changed at the source is a new definition.
TEST(Keyring, ImportPutsThePasswordsInTheKeyringAndARunAgainIsUnchanged) {
  TempHome home;
  SecretService keyring(home.path());
  const std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}};
  const RealServer& pg = testsupport::postgres();
  const RealServer& my = testsupport::mariadb();
  // This run's own, as the scan reads every process of the machine.
  const std::string own = password + std::to_string(::getpid());
  const std::string at = "127.0.0.1:" + std::to_string(pg.port()) + ":";
  const std::string pass = home.path() + "/.pgpass";
  for (const char* user : {"ia", "ib"}) pg.createLogin(user, own + user, user);
  my.createLogin("im", own + "im", "im");
  auto passFile = [&](const std::string& bPassword) {
    ASSERT_TRUE(testsupport::writeFile(pass, at + "ia:ia:" + passField(own + "ia") + "\n" + at + "ib:ib:" +
                                                 passField(bPassword) + "\n"));
    fs::permissions(pass, fs::perms::owner_read | fs::perms::owner_write);
  };
  passFile(own + "ib");

  Watched run = watched(home, {"import", "--pgpass", "--keyring"}, env, own);
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(run.result.out,
            "imported 127.0.0.1 (password in the keyring)\n"
            "imported ib@127.0.0.1 (password in the keyring)\n"
            "imported 2, unchanged 0, skipped 0\n");
  EXPECT_EQ(run.leaks, std::set<std::string>{});
  // The keyring tried (store, read back, clear), then each password stored and read back.
  EXPECT_GE(run.toolRuns, 7) << run.toolText;
  EXPECT_GT(run.toolSeen, 0);
  EXPECT_EQ(run.toolText.find(own), std::string::npos);
  // A URL, from standard input so that no command line holds it.
  const std::string url = "mysql://im:" + percentEncoded(own + "im") + "@127.0.0.1:" +
                          std::to_string(my.port()) + "/im";
  run = watched(home, {"import", "--keyring", "-"}, env, own, url + "\n");
  EXPECT_EQ(run.result.status, 0) << run.result;
  EXPECT_EQ(run.result.out, "imported im@127.0.0.1 (password in the keyring)\n");
  EXPECT_EQ(run.leaks, std::set<std::string>{});

  const std::vector<std::pair<std::string, std::string>> saved = {
      {"127.0.0.1", "ia"}, {"ib@127.0.0.1", "ib"}, {"im@127.0.0.1", "im"}};
  for (const auto& [name, user] : saved) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keyring.item(name), own + user);
    EXPECT_NE(definitionFile(home, name).find("\"secretCommand\": \"secret-tool lookup application quillon name '" +
                                              name + "'\""),
              std::string::npos);
    ProcessResult checked = quillon(home, {"check", name}, env);
    EXPECT_EQ(checked.status, 0) << checked;
  }
  EXPECT_EQ(filesHolding(home.path() + "/.quillon", own), std::vector<std::string>{});

  for (const auto& args : std::vector<std::vector<std::string>>{{"import", "--pgpass", "--keyring"},
                                                                {"import", "--pgpass"},
                                                                {"import", "--pgpass", "--keyring", "--dry-run"}}) {
    SCOPED_TRACE(args.size());
    ProcessResult again = quillon(home, args, env);
    EXPECT_EQ(again.status, 0) << again;
    EXPECT_EQ(again.out,
              "unchanged 127.0.0.1 (password in the keyring)\n"
              "unchanged ib@127.0.0.1 (password in the keyring)\n" +
                  std::string(args.back() == "--dry-run" ? "would import" : "imported") +
                  " 0, unchanged 2, skipped 0\n");
  }
  ProcessResult again = quillonIn(home, {"import", "--keyring", "-"}, env, url + "\n");
  EXPECT_EQ(again.out, "unchanged im@127.0.0.1 (password in the keyring)\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path() + "/.quillon/hosts"), fs::directory_iterator{}), 3);

  // The keyring's password is the one compared: a new one at the source is a new entry.
  passFile(own + "ib-new");
  ProcessResult changed = quillon(home, {"import", "--pgpass", "--keyring"}, env);
  EXPECT_EQ(changed.out,
            "unchanged 127.0.0.1 (password in the keyring)\n"
            "imported ib@ib@127.0.0.1 (password in the keyring)\n"
            "imported 1, unchanged 1, skipped 0\n");
  EXPECT_EQ(keyring.item("ib@ib@127.0.0.1"), own + "ib-new");
  EXPECT_EQ(keyring.item("ib@127.0.0.1"), own + "ib");
}

// A keyring that cannot take the passwords changes nothing, with one line.
TEST(Keyring, ALockedOrMissingKeyringChangesNothing) {
  TempHome home;
  SecretService keyring(home.path());
  const RealServer& pg = testsupport::postgres();
  for (const char* name : {"one", "two"}) testsupport::saveDefinition(home.path(), name, pg, "u", password, "d");
  const std::string empty = home.path() + "/empty";
  fs::create_directories(empty);
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string line;
    bool lockFirst;
  };
  const std::vector<Case> cases = {
      {"no secret-tool", {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}, {"PATH", empty}},
       "keyring: one: secret-tool not found; install libsecret-tools\n", false},
      {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus"}},
       "keyring: one: the keyring refused it: ", false},
      {"locked", {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}},
       "keyring: one: the keyring refused it: Cannot create an item in a locked collection\n", true},
  };
  const std::string one = definitionFile(home, "one"), two = definitionFile(home, "two");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.lockFirst) keyring.lock();
    ProcessResult r = quillon(home, {"keyring", "one", "two"}, c.env);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(c.line)) << r;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
    EXPECT_EQ(r.err.find(password), std::string::npos);
    EXPECT_EQ(definitionFile(home, "one"), one);
    EXPECT_EQ(definitionFile(home, "two"), two);

    // import --keyring saves nothing either.
    r = quillonIn(home, {"import", "--keyring", "-"}, c.env,
                  "postgresql://u:" + percentEncoded(password) + "@db.example/d\n");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("import: " + c.line.substr(std::string("keyring: one: ").size()))) << r;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r;
    EXPECT_FALSE(fs::exists(home.path() + "/.quillon/hosts/db.example"));
  }
  EXPECT_EQ(keyring.item("one"), std::nullopt);

  // A definition with no password of its own to move is refused before anything is stored.
  testsupport::saveDefinition(home.path(), "cmd", pg, "u", "", "d", "echo pw");
  ProcessResult r = quillon(home, {"keyring", "cmd"}, {{"DBUS_SESSION_BUS_ADDRESS", keyring.address()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "keyring: cmd takes its password from a secret command\n");
}

}  // namespace
