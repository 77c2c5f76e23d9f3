// The test servers themselves: each starts, and over TCP it lets a login in with its
// password only, so the tests that rely on them prove that a password arrived.
#include <gtest/gtest.h>

#include <optional>

#include "support/process.h"
#include "support/servers.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::RealServer;

// The engine's own client over TCP, the password (if any) through its variable.
ProcessResult whoAmI(const RealServer& s, const std::string& user,
                     const std::optional<std::string>& password) {
  ProcessOptions o;
  o.inheritEnv = false;
  o.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  const std::string port = std::to_string(s.port());
  if (s.kind() == RealServer::Kind::Postgres) {
    o.program = "psql";
    if (password) o.env["PGPASSWORD"] = *password;
    o.args = {"-X", "-w", "-At", "-h", s.host(), "-p", port, "-U", user, "-d", "fixture_db",
              "-c", "select current_user || ' ' || current_database()"};
  } else {
    o.program = "mariadb";
    if (password) o.env["MYSQL_PWD"] = *password;
    o.args = {"--no-defaults", "-N", "-B", "-h", s.host(), "-P", port, "-u", user,
              "-D", "fixture_db", "-e", "select concat(substring_index(current_user(), '@', 1), ' ', database())"};
  }
  return testsupport::runProcess(o);
}

TEST(RealServers, OnlyTheRightPasswordLogsIn) {
  for (const RealServer* s : {&testsupport::postgres(), &testsupport::mariadb()}) {
    SCOPED_TRACE(s->version());
    EXPECT_NE(s->port(), 0);
    const std::string password = "p w:\\#'\"é";
    s->createLogin("fixture user", password, "fixture_db");

    ProcessResult ok = whoAmI(*s, "fixture user", password);
    EXPECT_EQ(ok.status, 0) << ok;
    EXPECT_EQ(ok.out, "fixture user fixture_db\n");

    for (const std::optional<std::string>& bad : {std::optional<std::string>("wrong"),
                                                  std::optional<std::string>()}) {
      ProcessResult refused = whoAmI(*s, "fixture user", bad);
      EXPECT_NE(refused.status, 0) << refused;
      EXPECT_EQ(refused.out, "");
    }
    ProcessResult root = whoAmI(*s, s->kind() == RealServer::Kind::Postgres ? "postgres" : "root",
                                std::nullopt);
    EXPECT_NE(root.status, 0) << root;
  }
}

TEST(RealServers, AdminErrorsCarryTheClientsMessage) {
  try {
    testsupport::postgres().admin("select no_such_function()");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no_such_function"), std::string::npos) << e.what();
  }
}

}  // namespace

// A seed: made on the run's first server of each kind to ask for it, copied onto the
// others. Two instances, each a ctest test of its own, so that a run takes both ways; each
// finds the seed's login and rows on its server, on the port it had before.
class Seeded : public ::testing::TestWithParam<int> {};

TEST_P(Seeded, TheSeedsLoginAndRowsAreThereOnTheSamePort) {
  for (const RealServer* s : {&testsupport::postgres(), &testsupport::mariadb()}) {
    SCOPED_TRACE(s->version());
    const auto port = s->port();
    const std::string password = "seed pw:\\é";
    int made = 0;
    s->seed("servers-test", [&] {
      ++made;
      s->createLogin("fixture user", password, "fixture_db");
      s->admin("CREATE TABLE t (v text); INSERT INTO t VALUES ('seeded')", "fixture_db");
    });
    EXPECT_LE(made, 1);
    EXPECT_EQ(s->port(), port);
    EXPECT_EQ(s->admin("SELECT v FROM t", "fixture_db"), "seeded\n");
    ProcessResult who = whoAmI(*s, "fixture user", password);
    EXPECT_EQ(who.status, 0) << who;
    EXPECT_EQ(who.out, "fixture user fixture_db\n");
    EXPECT_NE(whoAmI(*s, "fixture user", "wrong").status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Twice, Seeded, ::testing::Values(1, 2));
