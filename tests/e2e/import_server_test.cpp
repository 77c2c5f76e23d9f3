// import against real servers: a pass file, a service file and an option file that the
// real psql and mariadb connect with are imported, and check then connects through each
// imported definition.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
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

// An administrator's files: several pass-file lines for one server, a "*" database, a
// MariaDB server on the same address and a suffixed option file group. Each becomes a
// definition of its own that check connects with; a second import saves nothing.
TEST(ImportRoundTrip, EveryUsableEntryOfOneAddressIsADefinition) {
  const RealServer& pg = testsupport::postgres();
  const RealServer& db = testsupport::mariadb();
  pg.createLogin("nina", "pw-n", "nina");
  pg.createLogin("otto", "pw-o", "otto");
  pg.admin("DROP DATABASE IF EXISTS nina_archive");
  pg.admin("CREATE DATABASE nina_archive OWNER nina");
  db.createLogin("mia", "pw-m", "mia_db");
  db.createLogin("mo", "pw-mo", "mo_db");
  ASSERT_EQ(pg.host(), db.host());
  const std::string& host = pg.host();
  TempHome home;
  const std::string at = host + ":" + std::to_string(pg.port()) + ":";
  writePrivate(home.path() + "/.pgpass", at + "nina:nina:pw-n\n" + at + "nina_archive:nina:pw-n\n" + at +
                                             "*:otto:pw-o\n" + at + "otto:otto:pw-o\n");
  writePrivate(home.path() + "/.my.cnf", "[client]\nhost=" + host + "\nport=" + std::to_string(db.port()) +
                                             "\nuser=mia\npassword=pw-m\ndatabase=mia_db\n"
                                             "[client-ro]\nuser=mo\npassword=pw-mo\n[mysql-ro]\ndatabase=mo_db\n");

  ProcessResult imported = runIn(home, "quillon", {"import", "--pgpass"});
  EXPECT_EQ(imported.status, 0) << imported;
  EXPECT_EQ(imported.out, "imported " + host + "\nimported nina_archive@" + host + "\nimported otto@" + host +
                              " (database * read as the user name)\nunchanged otto@" + host +
                              "\nimported 3, unchanged 1, skipped 0\n");
  imported = runIn(home, "quillon", {"import", "--my-cnf"});
  EXPECT_EQ(imported.status, 0) << imported;
  EXPECT_EQ(imported.out, "imported mia_db@" + host + "\nimported ro\nimported 2, unchanged 0, skipped 0\n");

  const std::pair<std::string, const RealServer*> saved[] = {
      {host, &pg}, {"nina_archive@" + host, &pg}, {"otto@" + host, &pg}, {"mia_db@" + host, &db}, {"ro", &db}};
  for (const auto& [name, server] : saved) {
    ProcessResult checked = runIn(home, "quillon", {"check", name});
    EXPECT_EQ(checked.status, 0) << checked;
    EXPECT_EQ(checked.out, name + ": ok (" + server->version() + ")\n");
  }
  imported = runIn(home, "quillon", {"import", "--pgpass"});
  EXPECT_EQ(imported.out.substr(imported.out.rfind("imported ")), "imported 0, unchanged 4, skipped 0\n");
}

// An administrator's own files for five servers: the PostgreSQL one reached as 127.0.0.1,
// as localhost and through its socket directory, one that speaks TLS only, a MariaDB and a
// MariaDB with TLS, and a retired one that no longer answers. Every line a client could
// use becomes a definition, the TLS settings reach the servers, and a second import of
// each file saves nothing.
TEST(ImportRoundTrip, AnAdministratorsFilesForFiveServers) {
  const RealServer& pg = testsupport::postgres();
  const RealServer& tpg = testsupport::tlsPostgres();
  const RealServer& my = testsupport::mariadb();
  const RealServer& tmy = testsupport::tlsMariadb();
  pg.createLogin("ada", "pw-ada", "ada");
  pg.createLogin("ben", "pw-ben", "ben");
  pg.admin("DROP DATABASE IF EXISTS sales");
  pg.admin("CREATE DATABASE sales OWNER ada");
  tpg.createLogin("cat", "pw-cat", "vault");
  tpg.createLogin("dan", "pw-dan", "dan");
  my.createLogin("eve", "pw-eve", "shop");
  my.createLogin("fay", "pw-fay", "stats");
  tmy.createLogin("gus", "pw-gus", "ledger");
  tmy.admin("ALTER USER 'gus'@'%' REQUIRE SSL");
  TempHome home;
  const std::string p1 = std::to_string(pg.port()), p2 = std::to_string(tpg.port());
  const std::string& sock = pg.socket();
  // The retired server: the port the first one holds on 127.0.0.1, on another loopback
  // address, where nothing listens; the client is refused at once.
  const std::string gone = "127.0.0.2";
  writePrivate(home.path() + "/.pgpass",
               "# the main server, over TCP and through its socket\n"
               "127.0.0.1:" + p1 + ":sales:ada:pw-ada\n"
               "127.0.0.1:" + p1 + ":ben:ben:pw-ben\n"
               "127.0.0.1:" + p1 + ":*:ada:pw-ada\n"
               "localhost:" + p1 + ":sales:ben:pw-ben\n"
               "\n" +
               sock + ":" + p1 + ":ben:ben:pw-ben\n" +
               sock + ":" + p1 + ":sales:ada:pw-ada\n"
               "# the vault, TLS only\n"
               "127.0.0.1:" + p2 + ":vault:cat:pw-cat\n"
               "127.0.0.1:" + p2 + ":vault:dan:pw-dan\n"
               "localhost:" + p2 + ":*:dan:pw-dan\n"
               "# retired last year\n" +
               gone + ":" + p1 + ":sales:ada:pw-ada\n"
               "*:*:*:postgres:pw-super\n");
  writePrivate(home.path() + "/.pg_service.conf",
               "# verified against our own CA\n"
               "[vault]\nhost=localhost\nport=" + p2 + "\ndbname=vault\nuser=cat\npassword=pw-cat\n"
               "sslmode=verify-full\nsslrootcert=" + tpg.caFile() + "\nconnect_timeout=5\n\n"
               "# the password is in ~/.pgpass\n"
               "[reports]\nhost=127.0.0.1\nport=" + p1 + "\ndbname=ben\nuser=ben\n");
  writePrivate(home.path() + "/.my.cnf",
               "[client]\nhost=127.0.0.1\nport=" + std::to_string(my.port()) + "\nuser=eve\npassword=pw-eve\n"
               "[mysql]\ndatabase=shop\n\n"
               "[client-stats]\nuser=fay\npassword=pw-fay\n[mysql-stats]\ndatabase=stats\n\n"
               "# for --defaults-group-suffix=-ledger\n"
               "[client-ledger]\nport=" + std::to_string(tmy.port()) + "\nuser=gus\npassword=pw-gus\n"
               "database=ledger\nssl-ca=" + tmy.caFile() + "\nssl-verify-server-cert\n"
               "[mariadb-client-loopback]\nhost=localhost\nprotocol=tcp\n");

  const std::string star = " (database * read as the user name)";
  const std::string pgpassLines = "127.0.0.1\nben@127.0.0.1\nada@127.0.0.1" + star +
                                  "\nlocalhost\nlocal\nsales@local\nvault@127.0.0.1\ndan@vault@127.0.0.1\n"
                                  "dan@localhost" + star + "\n" + gone + "\n";
  auto each = [](const std::string& word, const std::string& lines) {
    std::string out;
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
      out += word + " " + lines.substr(at, lines.find('\n', at) + 1 - at);
    }
    return out;
  };
  const std::string skipped = "skipped line 15: wildcard host\n";
  ProcessResult r = runIn(home, "quillon", {"import", "--pgpass"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, each("imported", pgpassLines) + skipped + "imported 10, unchanged 0, skipped 1\n")
      << r.err;
  r = runIn(home, "quillon", {"import", "--pg-service"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported vault\nimported reports (password from the client's own files)\n"
                   "imported 2, unchanged 0, skipped 0\n") << r.err;
  r = runIn(home, "quillon", {"import", "--my-cnf"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "imported shop@127.0.0.1\nimported stats\nimported ledger\nimported loopback\n"
                   "imported 4, unchanged 0, skipped 0\n") << r.err;

  // check --all, sorted by bytes. The retired server's line is imported, as psql would use
  // it were the server there; its check fails in one line.
  std::map<std::string, const RealServer*> saved = {
      {"127.0.0.1", &pg}, {"ben@127.0.0.1", &pg}, {"ada@127.0.0.1", &pg}, {"localhost", &pg},
      {"local", &pg}, {"sales@local", &pg}, {"vault@127.0.0.1", &tpg}, {"dan@vault@127.0.0.1", &tpg},
      {"dan@localhost", &tpg}, {gone, nullptr}, {"vault", &tpg}, {"reports", &pg},
      {"shop@127.0.0.1", &my}, {"stats", &my}, {"ledger", &tmy}, {"loopback", &my}};
  std::string expected;
  for (const auto& [name, server] : saved) {
    expected += name + ": " +
                (server ? "ok (" + server->version() + ")"
                        : "psql: error: connection to server at \"" + gone + "\", port " + p1 +
                              " failed: Connection refused") +
                "\n";
  }
  r = runIn(home, "quillon", {"check", "--all"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, expected) << r.err;

  // The TLS settings were carried, and the connections went out over TLS (the 10.11
  // client asks for none unless told, and gus must use it).
  r = runIn(home, "quillon", {"show", "vault"});
  EXPECT_NE(r.out.find("\noptions.sslmode: verify-full\noptions.sslrootcert: " + tpg.caFile() +
                       "\noptions.connect_timeout: 5\n"),
            std::string::npos)
      << r;
  r = runIn(home, "quillon", {"show", "ledger"});
  EXPECT_NE(r.out.find("\noptions.ssl-ca: " + tmy.caFile() + "\noptions.ssl-verify-server-cert: \n"),
            std::string::npos)
      << r;
  r = runIn(home, "quillon",
            {"open", "vault", "--", "-X", "-Atc", "select ssl from pg_stat_ssl where pid = pg_backend_pid()"});
  EXPECT_EQ(r.out, "t\n") << r;
  r = runIn(home, "quillon",
            {"open", "ledger", "--", "-N", "-B", "-e", "show session status like 'Ssl_version'"});
  EXPECT_TRUE(r.out.starts_with("Ssl_version\tTLSv1.")) << r;

  // A second import of each saves nothing.
  r = runIn(home, "quillon", {"import", "--pgpass"});
  EXPECT_EQ(r.out, each("unchanged", pgpassLines) + skipped + "imported 0, unchanged 10, skipped 1\n") << r;
  r = runIn(home, "quillon", {"import", "--pg-service"});
  EXPECT_EQ(r.out, "unchanged vault\nunchanged reports (password from the client's own files)\n"
                   "imported 0, unchanged 2, skipped 0\n")
      << r;
  r = runIn(home, "quillon", {"import", "--my-cnf"});
  EXPECT_EQ(r.out, "unchanged shop@127.0.0.1\nunchanged stats\nunchanged ledger\nunchanged loopback\n"
                   "imported 0, unchanged 4, skipped 0\n") << r;
}

}  // namespace
