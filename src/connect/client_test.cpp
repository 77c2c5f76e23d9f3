#include "connect/client.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "connect/definition.h"
#include "support/files.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ScopedEnv;
using testsupport::TempHome;
using testsupport::fileText;

conn::Definition definition(conn::Engine engine) {
  conn::Definition d;
  d.name = "db1";
  d.host = {"pw", "db.example", "app", "ann"};
  d.engine = engine;
  return d;
}

// A directory `name` holding empty executables of the given names.
std::string fakePath(const TempHome& home, const std::string& name,
                     std::initializer_list<const char*> programs) {
  const fs::path dir = fs::path(home.path()) / name;
  fs::create_directories(dir);
  for (const char* p : programs) {
    std::ofstream(dir / p) << "#!/bin/sh\n";
    fs::permissions(dir / p, fs::perms::owner_all);
  }
  return dir.string();
}

std::string valueAfter(const std::vector<std::string>& words, const std::string& prefix) {
  for (const auto& w : words) {
    if (w.starts_with(prefix)) return w.substr(prefix.size());
  }
  return "";
}

TEST(ClientFiles, PasswordEscapes) {
  struct Case {
    std::string password, passLine, optionValue;
  };
  const std::vector<Case> cases = {
      {"plain", "plain", "\"plain\""},
      {"a:b\\c", "a\\:b\\\\c", "\"a:b\\\\c\""},
      {"# q\"'é", "# q\"'é", "\"# q\\\"'é\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    auto d = definition(conn::Engine::Postgres);
    d.host.Hostname = "h:1";
    d.host.Username = "u\\x";
    EXPECT_EQ(conn::passFileText(d, c.password), "h\\:1:5432:*:u\\\\x:" + c.passLine + "\n");
    EXPECT_EQ(conn::optionFileText(c.password), "[client]\npassword=" + c.optionValue + "\n");
  }
  auto socket = definition(conn::Engine::Postgres);
  socket.host.Hostname = "/run/pg";
  EXPECT_EQ(conn::passFileText(socket, "pw"), "/run/pg:5432:*:ann:pw\nlocalhost:5432:*:ann:pw\n");
}

TEST(ClientRun, PsqlGetsAQuotedConnectionAndAPassFileOnADescriptor) {
  TempHome home;
  ScopedEnv path("PATH", fakePath(home, "bin", {"psql"}).c_str());
  ScopedEnv secret("PGPASSWORD", "from the environment");
  auto d = definition(conn::Engine::Postgres);
  d.host.DatabaseName = "app' host='elsewhere";
  d.port = 6543;
  auto run = conn::prepareClient(d, "s3:cret", conn::ClientUse::Open, {"-c", "select 1"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->program, home.path() + "/bin/psql");
  EXPECT_EQ(run->argv, (std::vector<std::string>{
                           "psql", "-d",
                           "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere'",
                           "-c", "select 1"}));
  EXPECT_EQ(std::count_if(run->env.begin(), run->env.end(),
                          [](const std::string& e) { return e.starts_with("PGPASSWORD="); }),
            0);
  const std::string passFile = valueAfter(run->env, "PGPASSFILE=");
  ASSERT_TRUE(passFile.starts_with("/proc/self/fd/")) << passFile;
  EXPECT_EQ(fileText(passFile), "db.example:6543:*:ann:s3\\:cret\n");
  struct stat st{};
  ASSERT_EQ(::stat(passFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_GT(std::stoi(passFile.substr(14)), 2);

  auto check = conn::prepareClient(d, "pw", conn::ClientUse::Check, {"ignored"});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->argv, (std::vector<std::string>{
                             "psql", "-X", "-w", "-At", "-d",
                             "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere' "
                             "connect_timeout=5",
                             "-c", "select version()"}));

  // Each run has a file of its own, and it goes with the run.
  const std::string checkFile = valueAfter(check->env, "PGPASSFILE=");
  EXPECT_NE(checkFile, passFile);
  { auto gone = std::move(*check); }
  EXPECT_NE(fileText(checkFile), "db.example:6543:*:ann:pw\n");
}

TEST(ClientRun, MariadbTakesTheOptionFileFirstAndFallsBackToMysql) {
  TempHome home;
  const auto d = definition(conn::Engine::Mysql);
  for (const char* present : {"mariadb", "mysql"}) {
    SCOPED_TRACE(present);
    ScopedEnv path("PATH", ("/nonexistent::" + fakePath(home, present, {present})).c_str());
    auto run = conn::prepareClient(d, "p\"w", conn::ClientUse::Check);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->program, home.path() + "/" + present + "/" + present);
    ASSERT_GE(run->argv.size(), 2u);
    EXPECT_EQ(run->argv[0], present);
    const std::string file = valueAfter({run->argv[1]}, "--defaults-extra-file=");
    EXPECT_EQ(fileText(file), "[client]\npassword=\"p\\\"w\"\n");
    EXPECT_EQ(std::vector<std::string>(run->argv.begin() + 2, run->argv.end()),
              (std::vector<std::string>{"--host=db.example", "--port=3306", "--user=ann",
                                        "--database=app", "--connect-timeout=5", "-N", "-B", "-e",
                                        "select version()"}));
  }
}

TEST(ClientRun, AMissingClientNamesItsPackage) {
  TempHome home;
  ScopedEnv path("PATH", fakePath(home, "bin", {}).c_str());
  const std::vector<std::pair<conn::Engine, std::string>> cases = {
      {conn::Engine::Postgres, "psql not found; install postgresql-client"},
      {conn::Engine::Mysql, "mariadb not found; install mariadb-client"},
  };
  for (const auto& [engine, message] : cases) {
    auto run = conn::prepareClient(definition(engine), "pw", conn::ClientUse::Open);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, message);
  }
}

}  // namespace
