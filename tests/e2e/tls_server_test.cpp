// Connection options against servers that speak TLS: the options of a definition reach
// psql and mariadb, and the servers say whether the connection is encrypted.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/quillon.h"
#include "support/servers.h"
#include "support/temp_home.h"

namespace {

using testsupport::ProcessResult;
using testsupport::RealServer;
using testsupport::saveDefinition;
using testsupport::TempHome;

// HOME is looked up on each call, as runCases does for saveDefinition, so the command reads the
// home the definition was saved in.
ProcessResult quillon(const std::vector<std::string>& args) {
  return testsupport::runQuillon(std::getenv("HOME"), args, {});
}

// Only adds the quotes and escapes nothing, so text must hold no quote, backslash or control
// character. The callers pass file paths.
std::string json(const std::string& text) { return "\"" + text + "\""; }

// options is the JSON object text saved with the definition. failure is a fragment to look for in
// the output, not a whole message.
struct Case {
  std::string name, options;
  std::string failure;  // "" when the connection must be made over TLS
};

// Each definition checked, and one that connects asked through open whether it uses TLS.
void runCases(const RealServer& s, const std::string& user, const std::vector<Case>& cases,
              const std::vector<std::string>& askTls, const std::string& encrypted) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The password is derived from the user name, so each test must create its login with the same
    // "pw of " text before calling runCases.
    saveDefinition(std::getenv("HOME"), c.name, s, user, "pw of " + user, "vault", "", c.options);
    ProcessResult check = quillon({"check", c.name});
    if (c.failure.empty()) {
      EXPECT_EQ(check.status, 0) << check;
      EXPECT_EQ(check.out, c.name + ": ok (" + s.version() + ")\n");
      // What follows "--" is meant for the database client, so the query goes through the same
      // saved options that check has just used.
      std::vector<std::string> args = {"open", c.name, "--"};
      args.insert(args.end(), askTls.begin(), askTls.end());
      ProcessResult open = quillon(args);
      EXPECT_EQ(open.status, 0) << open;
      // Only the start is compared, so an answer may go on: "Ssl_version\tTLSv1." accepts any
      // minor version after the dot.
      EXPECT_TRUE(open.out.starts_with(encrypted)) << open;
    } else {
      EXPECT_EQ(check.status, 1) << check;
      EXPECT_TRUE(check.out.starts_with(c.name + ": ")) << check;
      // The reason may be on either stream, so both are searched as one text, while the line
      // beginning with the name must be on standard output.
      EXPECT_NE((check.out + check.err).find(c.failure), std::string::npos) << check;
    }
  }
}

// The first two cases differ only in the CA file, so the failure of "otherca" shows that the
// certificate is really checked. "plain" turns TLS off and expects the server itself to refuse.
TEST(Tls, PsqlVerifiesTheServerWithTheDefinitionsOptions) {
  const RealServer& s = testsupport::tlsPostgres();
  TempHome home;
  s.createLogin("tina", "pw of tina", "vault");
  const std::string verify = "{\"sslmode\": \"verify-full\", \"sslrootcert\": ";
  runCases(s, "tina",
           {{"verified", verify + json(s.caFile()) + "}", ""},
            {"otherca", verify + json(s.otherCaFile()) + "}", "certificate verify failed"},
            // Without options the client's default, prefer, would negotiate TLS itself.
            {"plain", "{\"sslmode\": \"disable\"}", "pg_hba.conf rejects connection"}},
           {"-X", "-At", "-c", "select ssl from pg_stat_ssl where pid = pg_backend_pid()"}, "t\n");
  // sslmode verify-full requires TLS, disable does not.
  ProcessResult list = quillon({"list", "-l"});
  const std::string port = std::to_string(s.port());
  // The leading newline ties "plain" to the start of a line, and the text runs on into the next
  // row, so "verified" must follow directly. The "plain" row ends at the user name, which shows
  // that "required" is absent there.
  EXPECT_NE(list.out.find("\nplain     postgres  127.0.0.1  " + port + "  vault     tina\nverified  postgres  "
                          "127.0.0.1  " + port + "  vault     tina  required\n"),
            std::string::npos)
      << list;
}

TEST(Tls, MariadbVerifiesTheServerWithTheDefinitionsOptions) {
  const RealServer& s = testsupport::tlsMariadb();
  TempHome home;
  s.createLogin("tom", "pw of tom", "vault");
  // Makes the server refuse this login without TLS. Otherwise the "plain" case could connect with
  // its correct password and its expected error would not appear. The login must exist before it
  // is altered.
  s.admin("ALTER USER 'tom'@'%' REQUIRE SSL");
  const std::string verify = "{\"ssl-verify-server-cert\": \"1\", \"ssl-ca\": ";
  runCases(s, "tom",
           {{"verified", verify + json(s.caFile()) + "}", ""},
            {"otherca", verify + json(s.otherCaFile()) + "}", "ERROR 2026"},
            {"plain", "{\"ssl\": \"0\"}", "ERROR 1045"}},
           {"-N", "-B", "-e", "show session status like 'Ssl_version'"}, "Ssl_version\tTLSv1.");
}

// The clients' own files, imported: the TLS settings they hold are carried, what cannot be
// is named, and each definition checks out against the TLS server.
TEST(Tls, ImportedServiceAndOptionFileSettingsReachTheServers) {
  TempHome home;
  const RealServer& pg = testsupport::tlsPostgres();
  const RealServer& my = testsupport::tlsMariadb();
  pg.createLogin("sam", "pw of sam", "vault");
  my.createLogin("sam", "pw of sam", "vault");
  my.admin("ALTER USER 'sam'@'%' REQUIRE SSL");
  // No saveDefinition is called in this test: host, port, login and TLS settings all reach the
  // definitions through the two imported files. passfile is there to be reported as not carried.
  const std::string services = home.path() + "/services.conf";
  ASSERT_TRUE(testsupport::writeFile(
      services, "[vault]\nhost=127.0.0.1\nport=" + std::to_string(pg.port()) +
                    "\ndbname=vault\nuser=sam\npassword=pw of sam\nsslmode=verify-full\nsslrootcert=" +
                    pg.caFile() + "\nconnect_timeout=5\npassfile=/nonexistent\n"));
  // The part of the group name after "client-" becomes the definition's name, "myvault".
  // ssl_verify_server_cert is written with underscores and no value, a form the import has to
  // accept, and auto-rehash is the setting it must name as left out.
  const std::string options = home.path() + "/my.cnf";
  ASSERT_TRUE(testsupport::writeFile(
      options, "[client-myvault]\nhost=127.0.0.1\nport=" + std::to_string(my.port()) +
                   "\nuser=sam\npassword=pw of sam\ndatabase=vault\nssl-ca=" + my.caFile() +
                   "\nssl_verify_server_cert\nauto-rehash\n"));
  // The output is compared whole, so any further setting reported as not carried, connect_timeout
  // for example, would fail the test.
  ProcessResult r = quillon({"import", "--pg-service", services});
  EXPECT_EQ(r.out, "imported vault (not carried: passfile)\nimported 1, unchanged 0, skipped 0\n") << r;
  r = quillon({"import", "--my-cnf", options});
  EXPECT_EQ(r.out, "imported myvault (not carried: auto-rehash)\nimported 1, unchanged 0, skipped 0\n") << r;
  // The pairs hold pointers because std::pair would otherwise deduce the server type by value and
  // copy the servers.
  for (const auto& [name, s] : {std::pair{"vault", &pg}, std::pair{"myvault", &my}}) {
    ProcessResult check = quillon({"check", name});
    EXPECT_EQ(check.out, std::string(name) + ": ok (" + s->version() + ")\n") << check;
  }
  // Both require TLS: verify-full, and ssl-verify-server-cert given bare.
  r = quillon({"list", "-l"});
  const std::string line = "  required\n";
  const auto first = r.out.find(line);
  // Must stop the test when nothing is found: npos + 1 wraps to 0. Searching again from first + 1
  // then demands a second row ending in "required", one for each definition.
  ASSERT_NE(first, std::string::npos) << r;
  EXPECT_NE(r.out.find(line, first + 1), std::string::npos) << r;
}

}  // namespace
