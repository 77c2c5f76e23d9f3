// import against real servers: a pass file, a service file and an option file that the
// real psql and mariadb connect with are imported, and check then connects through each
// imported definition.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::TempHome;

// Every character the files escape or quote, a comment sign and a non-ASCII one.
const std::string awkwardPassword = "a:b\\c #d 'e\" f\xc3\xa9";

void writePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0600);
}

ProcessResult runIn(const TempHome& home, const std::string& program, const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}) {
  ProcessOptions o;
  o.program = program == "quillon" ? testsupport::quillonBinary() : program;
  o.args = args;
  env["HOME"] = home.path();
  o.env = std::move(env);
  o.unsetEnv = {"PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGSERVICEFILE", "MYSQL_PWD"};
  o.workdir = home.path();
  o.timeout = std::chrono::seconds(20);
  return testsupport::runProcess(o);
}

std::string passField(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(ImportRoundTrip, PassFileAndServiceFileThatPsqlConnectsWith) {
  const RealServer& pg = testsupport::postgres();
  pg.createLogin("ivy", awkwardPassword, "books");
  TempHome home;
  const std::string port = std::to_string(pg.port());
  const std::string pass = home.path() + "/.pgpass";
  // psql ends the password at its first unescaped ':': a note may follow it.
  writePrivate(pass, "# other entries first\n*:*:*:nobody:x\n" + pg.host() + ":" + port +
                         ":books:ivy:" + passField(awkwardPassword) + ":old-note\n");
  const std::string services = home.path() + "/.pg_service.conf";
  writePrivate(services, "[books]\nhost=" + pg.host() + "\nport=" + port +
                             "\ndbname=books\nuser=ivy\npassword=" + awkwardPassword + "\n");

  // The client itself takes both files (-w: it never asks for a password).
  const std::vector<std::string> query = {"-X", "-w", "-At", "-c", "select current_user || ' ' || current_database()"};
  std::vector<std::string> direct = {"-h", pg.host(), "-p", port, "-U", "ivy", "-d", "books"};
  direct.insert(direct.end(), query.begin(), query.end());
  ProcessResult viaPass = runIn(home, "psql", direct);
  ASSERT_EQ(viaPass.status, 0) << viaPass;
  EXPECT_EQ(viaPass.out, "ivy books\n");
  std::vector<std::string> viaServiceArgs = {"service=books"};
  viaServiceArgs.insert(viaServiceArgs.end(), query.begin(), query.end());
  ProcessResult viaService = runIn(home, "psql", viaServiceArgs);
  ASSERT_EQ(viaService.status, 0) << viaService;
  EXPECT_EQ(viaService.out, "ivy books\n");

  ProcessResult imported = runIn(home, "quillon", {"import", "--pgpass"});
  EXPECT_EQ(imported.status, 0) << imported;
  EXPECT_EQ(imported.out, "skipped line 2: wildcard host\nimported " + pg.host() + "\nimported 1, unchanged 0, skipped 1\n");
  imported = runIn(home, "quillon", {"import", "--pg-service"});
  EXPECT_EQ(imported.status, 0) << imported;
  // The service reaches the same connection as the pass file's line: saved once.
  EXPECT_EQ(imported.out, "unchanged " + pg.host() + "\nimported 0, unchanged 1, skipped 0\n");

  ProcessResult checked = runIn(home, "quillon", {"check", pg.host()});
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.out, pg.host() + ": ok (" + pg.version() + ")\n");
}

TEST(ImportRoundTrip, OptionFileThatMariadbConnectsWith) {
  const RealServer& db = testsupport::mariadb();
  db.createLogin("ivy", awkwardPassword, "books");
  TempHome home;
  std::string quoted = "\"";
  for (char c : awkwardPassword) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  // The password sits in an included file, as users keep it apart.
  const std::string secret = home.path() + "/secret.cnf";
  writePrivate(secret, "[client]\npassword=" + quoted + "  # the included file\n");
  const std::string options = home.path() + "/.my.cnf";
  writePrivate(options, "[client]\nhost=" + db.host() + "\nport=" + std::to_string(db.port()) +
                            "\nuser=ivy\n!include " + secret + "\n[mysql]\ndatabase=books\n"
                            "[mysqld]\nuser=mysql\n");

  ProcessResult direct = runIn(home, "mariadb", {"--defaults-file=" + options, "-N", "-B", "-e",
                                                 "select concat(substring_index(current_user(), '@', 1), ' ', database())"});
  ASSERT_EQ(direct.status, 0) << direct;
  EXPECT_EQ(direct.out, "ivy books\n");

  ProcessResult imported = runIn(home, "quillon", {"import", "--my-cnf"});
  EXPECT_EQ(imported.status, 0) << imported;
  EXPECT_EQ(imported.out, "imported " + db.host() + "\nimported 1, unchanged 0, skipped 0\n");
  ProcessResult checked = runIn(home, "quillon", {"check", db.host()});
  EXPECT_EQ(checked.status, 0) << checked;
  EXPECT_EQ(checked.out, db.host() + ": ok (" + db.version() + ")\n");
}

}  // namespace
