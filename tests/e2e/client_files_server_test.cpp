// The passwords users keep in their clients' own files, against real servers: a
// definition without one leaves it to ~/.pgpass and ~/.my.cnf; one with a password keeps
// the user's pass file usable inside psql, and wins over a [client] password of mariadb's
// option files while their other settings still apply.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "support/files.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::TempHome;
using testsupport::isPostgres;
using testsupport::servers;
using namespace std::chrono_literals;

// A colon, a backslash, a hash, quotes, a space and a non-ASCII letter.
const std::string password = "c:f\\g #h 'i\" j\xc3\xa9";

void writePrivate(const std::string& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::trunc) << text;
  fs::permissions(path, mode);
}

std::string passField(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An option-file value: double-quoted, with "\" and '"' escaped.
std::string optionValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A saved definition `name` of the server's login `user`, keeping `secret`.
void define(const TempHome& home, const std::string& name, const RealServer& s, const std::string& user,
            const std::string& secret) {
  testsupport::saveDefinition(home.path(), name, s, user, secret, "shop");
}

ProcessResult quillon(const TempHome& home, const std::vector<std::string>& args) {
  return testsupport::runQuillon(home.path(), args);
}

// The client's words that print "USER DATABASE" as the server sees them.
std::vector<std::string> whoAmI(const RealServer& s) {
  if (isPostgres(s)) return {"-X", "-At", "-c", "select current_user || ' ' || current_database()"};
  return {"-N", "-B", "-e", "select concat(substring_index(current_user(), '@', 1), ' ', database())"};
}

std::vector<std::string> openArgs(const std::string& name, const std::vector<std::string>& clientArgs) {
  std::vector<std::string> args = {"open", name, "--"};
  args.insert(args.end(), clientArgs.begin(), clientArgs.end());
  return args;
}

// The client's own file with the login's password: a ~/.pgpass line, a [client] password
// in ~/.my.cnf.
void keepInClientFile(const TempHome& home, const RealServer& s, const std::string& user) {
  if (isPostgres(s)) {
    writePrivate(home.path() + "/.pgpass", "*:" + std::to_string(s.port()) + ":*:" + user + ":" + passField(password) + "\n");
  } else {
    writePrivate(home.path() + "/.my.cnf", "[client]\npassword=" + optionValue(password) + "\n");
  }
}

TEST(ClientFiles, ImportedWithoutAPasswordTheClientFindsItInItsOwnFile) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("ea", password, "shop");
    keepInClientFile(home, *s, "ea");
    const std::string port = std::to_string(s->port());
    // A service or an option file that names the connection and holds no password.
    std::vector<std::pair<std::vector<std::string>, std::string>> imports;  // the words, the name
    if (isPostgres(*s)) {
      writePrivate(home.path() + "/.pg_service.conf",
                   "[svc]\nhost=" + s->host() + "\nport=" + port + "\ndbname=shop\nuser=ea\n");
      imports = {{{"import", "--pg-service"}, "svc"},
                 {{"import", "postgres://ea@localhost:" + port + "/shop"}, "localhost"}};
    } else {
      writePrivate(home.path() + "/connect.cnf",
                   "[client]\nhost=" + s->host() + "\nport=" + port + "\nuser=ea\ndatabase=shop\n");
      imports = {{{"import", "--my-cnf", home.path() + "/connect.cnf"}, s->host()},
                 {{"import", "mariadb://ea@localhost:" + port + "/shop"}, "localhost"}};
    }
    for (const auto& [words, name] : imports) {
      SCOPED_TRACE(name);
      ProcessResult imported = quillon(home, words);
      EXPECT_EQ(imported.status, 0) << imported;
      const std::string line = "imported " + name + " (password from the client's own files)\n";
      EXPECT_EQ(imported.out, words[1] == "--pg-service" || words[1] == "--my-cnf" ? line + "imported 1, unchanged 0, skipped 0\n" : line);
      if (name == "localhost" && !isPostgres(*s)) {
        // localhost is the server's socket for mariadb; the test server has its own.
        std::ofstream(home.path() + "/.my.cnf", std::ios::app) << "socket=" << s->socket() << "\n";
      }
      ProcessResult checked = quillon(home, {"check", name});
      EXPECT_EQ(checked.status, 0) << checked;
      EXPECT_EQ(checked.out, name + ": ok (" + s->version() + ")\n");
      ProcessResult opened = quillon(home, openArgs(name, whoAmI(*s)));
      EXPECT_EQ(opened.status, 0) << opened;
      EXPECT_EQ(opened.out, "ea shop\n");
    }
  }
}

// No password of ours nor in the client's files: check says so in the client's one line
// and never asks; open leaves the asking to the client.
TEST(ClientFiles, WithNoPasswordAnywhereCheckSaysSoAndOpenAsks) {
  for (const RealServer* s : servers()) {
    SCOPED_TRACE(s->version());
    TempHome home;
    s->createLogin("sc", password, "shop");
    define(home, "shop", *s, "sc", "");

    e2e::Options o;
    o.home = home.path();
    o.cols = 200;  // the client's line whole
    o.args = {"check", "shop"};
    {
      e2e::Terminal t(o);
      ASSERT_TRUE(t.started()) << t.startError();
      const auto exit = t.waitExit(10s);
      ASSERT_TRUE(exit) << t.dump();
      EXPECT_EQ(exit->code, 1);
      const std::string why = isPostgres(*s) ? "fe_sendauth: no password supplied" : "(using password: NO)";
      EXPECT_TRUE(t.contains("shop: ")) << t.dump();
      EXPECT_TRUE(t.contains(why)) << t.dump();
    }

    if (!isPostgres(*s)) {
      // A bare "password" has mariadb ask: check keeps it from the terminal.
      writePrivate(home.path() + "/.my.cnf", "[client]\npassword\n");
      e2e::Terminal t(o);
      ASSERT_TRUE(t.started()) << t.startError();
      const auto exit = t.waitExit(10s);
      ASSERT_TRUE(exit) << t.dump();
      EXPECT_EQ(exit->code, 1);
      EXPECT_TRUE(t.contains("shop: ERROR 1045 (28000): Access denied for user 'sc'@")) << t.dump();
      EXPECT_FALSE(t.contains("Enter password")) << t.dump();
      fs::remove(home.path() + "/.my.cnf");
    }

    o.args = openArgs("shop", whoAmI(*s));
    e2e::Terminal t(o);
    ASSERT_TRUE(t.started()) << t.startError();
    ASSERT_TRUE(t.waitFor(isPostgres(*s) ? "Password for user sc:" : "Enter password:")) << t.dump();
    t.type(password + "\r");
    ASSERT_TRUE(t.waitFor("sc shop")) << t.dump();
    const auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
}

// "\c" to another user inside psql finds that user's line in ~/.pgpass, as it would
// without quillon, when libpq itself would read the file.
TEST(ClientFiles, InsidePsqlTheUsersPassFileStillServes) {
  const RealServer& pg = testsupport::postgres();
  pg.createLogin("ann", "ann's own", "shop");
  pg.createLogin("bob", password, "stock");
  const std::string bobLine = "*:*:*:bob:" + passField(password) + "\n";
  struct Case {
    fs::perms mode;
    bool found;  // whether "\c stock bob" logs in
  };
  const std::vector<Case> cases = {
      {fs::perms::owner_read | fs::perms::owner_write, true},
      // libpq ignores a pass file that group or others may read: so does quillon.
      {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.found);
    TempHome home;
    define(home, "shop", pg, "ann", "ann's own");
    writePrivate(home.path() + "/.pgpass", bobLine, c.mode);
    // -w: a password that is not found is a failed "\c", never a prompt.
    ProcessResult r = quillon(home, openArgs("shop", {"-X", "-q", "-w", "-At", "-c", "\\c stock bob", "-c",
                                                      "select current_user || ' ' || current_database()"}));
    if (c.found) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_EQ(r.out, "bob stock\n") << r;
    } else {
      EXPECT_NE(r.status, 0) << r;
      EXPECT_NE(r.err.find("fe_sendauth: no password supplied"), std::string::npos) << r;
    }
  }
}

// A [client] password in ~/.my.cnf, for another user, no longer beats the definition's;
// the file's other settings still apply.
TEST(ClientFiles, OurMariadbPasswordWinsAndTheUsersOtherSettingsStay) {
  const RealServer& db = testsupport::mariadb();
  db.createLogin("ann", password, "shop");
  TempHome home;
  define(home, "shop", db, "ann", password);
  writePrivate(home.path() + "/.my.cnf",
               "[client]\nuser=other\npassword=\"not ann's\"\ndefault-character-set=latin1\n");
  ProcessResult checked = quillon(home, {"check", "shop"});
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.out, "shop: ok (" + db.version() + ")\n");
  ProcessResult opened = quillon(
      home, openArgs("shop", {"-N", "-B", "-e",
                              "select concat(substring_index(current_user(), '@', 1), ' ', @@character_set_client)"}));
  EXPECT_EQ(opened.status, 0) << opened;
  EXPECT_EQ(opened.out, "ann latin1\n");
}

}  // namespace
