// open and check with a password from a secret command, against real servers: the
// command's first line logs in, a failing command starts no client, and the password it
// gave is in no command line, environment or file while the client runs.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
using testsupport::servers;
using testsupport::TempHome;
using testsupport::fileText;
using namespace std::chrono_literals;

// The password the example command prints: a colon, a backslash, a hash, a space
// and a non-ASCII letter.
const std::string password = "p:w\\d#x \xc3\xa9";
const std::string printsPassword = "printf '%s\\n' 'p:w\\d#x \xc3\xa9'";

// A definition of the server's login "sc" with the stored secret and, unless empty, a
// secret command.
void define(const TempHome& home, const std::string& name, const RealServer& s, const std::string& secret,
            const std::string& command) {
  testsupport::saveDefinition(home.path(), name, s, "sc", secret, "shop", command);
}

// quillon in the home the current TempHome made, HOME.
ProcessResult quillon(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  return testsupport::runQuillon(std::getenv("HOME"), args, env);
}

std::vector<std::string> whoAmI(const RealServer& s) {
  if (isPostgres(s)) return {"-X", "-At", "-c", "select current_user || ' ' || current_database()"};
  return {"-N", "-B", "-e", "select concat(substring_index(current_user(), '@', 1), ' ', database())"};
}

TEST(PasswordCommand, ItsFirstLineLogsInAndTheStoredSecretIsIgnored) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("sc", password, "shop");
    define(home, "shop", *s, "stale stored password", printsPassword);

    ProcessResult checked = quillon({"check", "shop"});
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_EQ(checked.out, "shop: ok (" + s->version() + ")\n");

    std::vector<std::string> args = {"open", "shop", "--"};
    for (const auto& w : whoAmI(*s)) args.push_back(w);
    ProcessResult opened = quillon(args);
    EXPECT_EQ(opened.status, 0) << opened;
    EXPECT_EQ(opened.out, "sc shop\n");
    EXPECT_EQ(fileText(home.path() + "/.quillon/logs/log").find(password), std::string::npos);
  }
}

// Several checks side by side whose commands ask on the terminal: each gets it in turn,
// one prompt at a time, while a check with a stored password runs beside them.
TEST(PasswordCommand, ChecksSideBySideAskOnTheTerminalOneAtATime) {
  TempHome home;
  const RealServer& pg = testsupport::postgres();
  pg.createLogin("sc", password, "shop");
  const std::string asks = "printf 'password for %s: ' \"$QUILLON_NAME\" >&2; IFS= read -r pw </dev/tty; "
                           "printf '%s\\n' \"$pw\"";
  define(home, "ask1", pg, "", asks);
  define(home, "ask2", pg, "", asks);
  define(home, "plain", pg, password, "");
  e2e::Options o;
  o.home = home.path();
  o.cols = 120;
  o.args = {"check", "ask1", "plain", "ask2"};
  e2e::Terminal t(o);
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitFor("password for ask1:")) << t.dump();
  t.settle();
  EXPECT_FALSE(t.contains("password for ask2")) << t.dump();
  t.type(password + "\r");
  ASSERT_TRUE(t.waitFor("password for ask2:")) << t.dump();
  t.type(password + "\r");
  const auto exit = t.waitExit(10s);
  ASSERT_TRUE(exit) << t.dump();
  EXPECT_EQ(exit->code, 0) << t.dump();
  const std::string ok = ": ok (" + pg.version().substr(0, 20);
  EXPECT_TRUE(t.contains("ask1" + ok)) << t.dump();
  EXPECT_TRUE(t.contains("plain" + ok)) << t.dump();
  EXPECT_TRUE(t.contains("ask2" + ok)) << t.dump();
  // In the order given, though plain was done first.
  const std::string screen = t.dump();
  EXPECT_LT(screen.find("ask1" + ok), screen.find("plain" + ok)) << screen;
  EXPECT_LT(screen.find("plain" + ok), screen.find("ask2" + ok)) << screen;
}

// Stand-ins for the clients that leave a mark when started, first on PATH.
std::string markingClients(const TempHome& home, const std::string& mark) {
  const std::string bin = home.path() + "/bin";
  fs::create_directories(bin);
  for (const char* client : {"psql", "mariadb", "mysql"}) {
    std::ofstream(bin + "/" + client) << "#!/bin/sh\ntouch '" << mark << "'\n";
    fs::permissions(bin + "/" + client, fs::perms::owner_all);
  }
  return bin + ":/usr/bin:/bin";
}

TEST(PasswordCommand, AFailingCommandStartsNoClient) {
  const RealServer& s = testsupport::postgres();
  struct Case {
    std::string command;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"echo 'p:w'; exit 3", "exited with status 3"},
      {"true", "printed nothing"},
      {"sleep 5; " + printsPassword, "timed out after 1 s"},
      {"kill -TERM $$", "ended by signal 15"},
      {"printf 'p\\rw\\n'", "printed a password with a line end, which psql's pass file cannot carry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempHome home;
    const std::string mark = home.path() + "/client-started";
    define(home, "shop", s, "stored", c.command);
    const std::map<std::string, std::string> env = {{"PATH", markingClients(home, mark)},
                                                   {"SECRETCOMMANDTIMEOUT", "1"}};
    for (const char* command : {"check", "open"}) {
      ProcessResult r = quillon({command, "shop"}, env);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.err, std::string(command) + ": secret command of shop " + c.why + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(mark)) << "a client was started";
    }
    EXPECT_NE(fileText(home.path() + "/.quillon/logs/log").find("secretCommandFailed=shop"), std::string::npos);
  }
}

TEST(PasswordCommand, TheTimeoutSettingIsCheckedAndNotWrittenToTheConfigFile) {
  TempHome home;
  define(home, "shop", testsupport::postgres(), "", "sleep 3; echo pw");
  for (const char* value : {"0", "-1", "soon", "1000000000"}) {
    SCOPED_TRACE(value);
    ProcessResult r = quillon({"check", "shop"}, {{"SECRETCOMMANDTIMEOUT", value}});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, std::string("check: secretCommandTimeout must be a whole number of seconds from 1 to "
                                 "999999999, not ") + value + "\n");
  }
  // From the configuration file as well as the environment.
  const std::string configDir = home.path() + "/.quillon/config";
  fs::create_directories(configDir);
  std::ofstream(configDir + "/.config.toml") << "secretCommandTimeout = \"1\"\n";
  ProcessResult r = quillon({"check", "shop"});
  EXPECT_EQ(r.err, "check: secret command of shop timed out after 1 s\n") << r;
  EXPECT_EQ(fileText(configDir + "/config.toml").find("secret"), std::string::npos) << fileText(configDir + "/config.toml");
}

TEST(PasswordCommand, ThePasswordIsInNoProcessOrFileWhileTheClientRuns) {
  // The scan below reads every process of the machine, so the password is this run's own:
  // another test's password command, which spells its password out, cannot be mistaken
  // for a leak.
  const std::string ownPassword = password + " " + std::to_string(::getpid());
  const std::string printsOwnPassword = "printf '%s\\n' '" + ownPassword + "'";
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("sc", ownPassword, "shop");
    define(home, "shop", *s, "", printsOwnPassword);

    const std::string sleep = isPostgres(*s) ? "select pg_sleep(30)" : "select sleep(30)";
    std::vector<std::string> argv = {testsupport::quillonBinary(), "open", "shop", "--", isPostgres(*s) ? "-c" : "-e", sleep};
    // Temporary files, if any were made, would land in the home, which is searched below.
    const std::string tmp = home.path() + "/tmp";
    fs::create_directories(tmp);
    testsupport::ScopedEnv tmpdir("TMPDIR", tmp.c_str());
    testsupport::Background client(argv);
    ASSERT_TRUE(client.started());

    const std::string sessions = isPostgres(*s)
                                     ? "select count(*) from pg_stat_activity where usename = 'sc'"
                                     : "select count(*) from information_schema.processlist where user = 'sc'";
    ASSERT_TRUE(testsupport::waitUntil([&] { return s->admin(sessions) == "1\n"; }));

    // Every process of the machine, the files the client holds open, and every file under
    // the home but the definition itself (whose command text spells the password out).
    EXPECT_EQ(testsupport::leaksOf({ownPassword, client.pid(), true, home.path(), "shop"}), std::vector<std::string>{});
  }
}

// One secretCommand setting serves every definition with neither a password nor a
// command of its own, told through its environment which one it serves.
TEST(PasswordCommand, OneSettingServesEveryDefinitionThroughItsEnvironment) {
  TempHome home;
  const RealServer& pg = testsupport::postgres();
  const RealServer& my = testsupport::mariadb();
  pg.createLogin("sa", password + "a", "sales");
  pg.createLogin("sb", password + "b", "books");
  my.createLogin("sm", password + "m", "stock");
  pg.createLogin("own", "own", "own");
  pg.createLogin("sp", password + "p", "pass");
  testsupport::saveDefinition(home.path(), "sales", pg, "sa", "", "sales");
  testsupport::saveDefinition(home.path(), "books", pg, "sb", "", "books");
  testsupport::saveDefinition(home.path(), "stock", my, "sm", "", "stock");
  // Its own password, and one the command knows nothing of: that one is the client's to find.
  testsupport::saveDefinition(home.path(), "own", pg, "own", "own", "own");
  testsupport::saveDefinition(home.path(), "pass", pg, "sp", "", "pass");
  std::string field;
  for (char c : password + "p") field += c == ':' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  std::ofstream(home.path() + "/.pgpass") << "*:*:pass:sp:" << field << "\n";
  fs::permissions(home.path() + "/.pgpass", fs::perms::owner_read | fs::perms::owner_write);

  // A keyring of its own: one line per connection, the password after a tab.
  const std::string keys = home.path() + "/keys";
  std::ofstream(keys) << "postgres 127.0.0.1 " << pg.port() << " sa sales sales\t" << password << "a\n"
                      << "postgres 127.0.0.1 " << pg.port() << " sb books books\t" << password << "b\n"
                      << "mysql 127.0.0.1 " << my.port() << " sm stock stock\t" << password << "m\n";
  const std::string calls = home.path() + "/calls";
  const std::string command =
      "echo \"$QUILLON_NAME\" >> '" + calls + "'; k=\"$QUILLON_ENGINE $QUILLON_HOST $QUILLON_PORT $QUILLON_USER "
      "$QUILLON_DATABASE $QUILLON_NAME\"; grep -F \"$k\t\" '" + keys + "' | cut -f 2";
  const std::string configDir = home.path() + "/.quillon/config";
  fs::create_directories(configDir);
  std::ofstream(configDir + "/.config.toml") << "secretCommand = '''" << command << "'''\n";
  const std::string using_ = "Using config file: " + configDir + "/.config.toml\n";

  for (const std::string name : {"sales", "books", "stock", "own", "pass"}) {
    SCOPED_TRACE(name);
    ProcessResult checked = quillon({"check", name});
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_EQ(checked.out, using_ + name + ": ok (" + (name == "stock" ? my : pg).version() + ")\n");
  }
  ProcessResult opened = quillon({"open", "stock", "--", "-N", "-B", "-e", "select current_user()"});
  EXPECT_EQ(opened.out, using_ + "sm@%\n") << opened;
  // Run for each definition without a password of its own, never for "own".
  EXPECT_EQ(fileText(calls), "sales\nbooks\nstock\npass\nstock\n");
  EXPECT_EQ(fileText(configDir + "/config.toml").find("secret"), std::string::npos) << fileText(configDir + "/config.toml");

  // The setting's own failure names it; the environment overrides the file.
  ProcessResult failed = quillon({"check", "sales"}, {{"SECRETCOMMAND", "exit 4"}});
  EXPECT_EQ(failed.status, 1) << failed;
  EXPECT_EQ(failed.err, "check: secretCommand setting for sales exited with status 4\n");
  EXPECT_EQ(failed.out, using_);
}

}  // namespace
