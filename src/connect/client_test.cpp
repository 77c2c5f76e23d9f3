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
#include "support/process.h"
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
  // A host that would start a comment line, and values that would match any user.
  auto odd = definition(conn::Engine::Postgres);
  odd.host.Hostname = "#h";
  odd.host.Username = "*";
  EXPECT_EQ(conn::passFileText(odd, "*"), "\\#h:5432:*:\\*:\\*\n");
  odd.host.Hostname = "h#";
  odd.host.Username = "**";
  EXPECT_EQ(conn::passFileText(odd, "#"), "h#:5432:*:**:#\n");
}

// The real mariadb reads the option file: a password that is refused is exactly one whose
// line it would take apart, and every other one reaches it byte for byte.
TEST(ClientFiles, APasswordIsRefusedExactlyWhenTheClientWouldMisreadItsLine) {
  TempHome home;
  const std::string file = home.path() + "/option.cnf";
  const auto mysql = definition(conn::Engine::Mysql);
  struct Case {
    const char* what;
    std::string password;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"longest plain", std::string(4083, 'a'), true},
      {"one more", std::string(4084, 'a'), false},
      {"longest escaped", std::string(2041, '\\') + "a", true},
      {"one more escaped", std::string(2042, '\\'), false},
      {"quotes and line ends", std::string(1020, '"') + std::string(1020, '\n') + "\ra", true},
      {"a quote past the end", std::string(4082, 'a') + "\"", false},
      {"an option in the tail", std::string(4084, 'a') + "tee=" + home.path() + "/tee", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string why = conn::clientFileProblem(mysql, c.password);
    EXPECT_EQ(why.empty(), c.fits) << why;
    if (!c.fits) {
      EXPECT_EQ(why,
                "password too long for the mysql client's option file (at most 4083 bytes, "
                "a \\, \", CR or LF counting twice)");
    }
    std::ofstream(file, std::ios::trunc) << conn::optionFileText(c.password);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    testsupport::ProcessOptions o;
    o.program = "mariadb";
    o.args = {"--defaults-file=" + file, "--print-defaults"};
    const auto r = testsupport::runProcess(o);
    ASSERT_EQ(r.status, 0) << r;
    const std::string whole =
        "mariadb would have been started with the following arguments:\n--password=" + c.password + " \n";
    EXPECT_EQ(r.out == whole, c.fits) << r.out.substr(r.out.size() - std::min<std::size_t>(r.out.size(), 80));
  }

  // psql reads a pass-file line whole, however long; only a line end cannot be carried.
  const auto postgres = definition(conn::Engine::Postgres);
  EXPECT_EQ(conn::clientFileProblem(postgres, std::string(100000, '\\')), "");
  for (const char* end : {"\n", "\r"}) {
    EXPECT_EQ(conn::clientFileProblem(postgres, std::string("p") + end + "w"),
              "password with a line end, which psql's pass file cannot carry");
    auto d = postgres;
    d.host.Username = std::string("u") + end;
    EXPECT_EQ(conn::clientFileProblem(d, "pw"),
              "username with a line end, which psql's pass file cannot carry");
    d = postgres;
    d.host.Hostname = std::string(end) + "h";
    EXPECT_EQ(conn::clientFileProblem(d, "pw"),
              "hostname with a line end, which psql's pass file cannot carry");
  }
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

  // Options follow in the same string, each quoted: a value adds no keyword of its own.
  d.options = {{"sslmode", "verify-full"}, {"application_name", "a' host='x"}};
  auto withOptions = conn::prepareClient(d, "pw", conn::ClientUse::Open);
  ASSERT_TRUE(withOptions);
  EXPECT_EQ(withOptions->argv.at(2),
            "host='db.example' port='6543' user='ann' dbname='app\\' host=\\'elsewhere' "
            "sslmode='verify-full' application_name='a\\' host=\\'x'");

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

TEST(ClientRun, MariadbReadsTheOptionsFromTheOptionFileAsWritten) {
  TempHome home;
  auto d = definition(conn::Engine::Mysql);
  d.options = {{"ssl-ca", home.path() + "/ca \"1\".pem"}, {"ssl_verify_server_cert", "1"}, {"ssl", ""}};
  // With a password and without (the interactive client then asks): the options are there.
  for (const std::string password : {"p\"w", ""}) {
    SCOPED_TRACE(password);
    auto run = conn::prepareClient(d, password, conn::ClientUse::Open);
    ASSERT_TRUE(run) << run.error().message;
    const std::string file = valueAfter({run->argv.at(1)}, "--defaults-extra-file=");
    ASSERT_FALSE(file.empty()) << run->argv.at(1);
    EXPECT_EQ(std::count(run->argv.begin(), run->argv.end(), "--password"), password.empty() ? 1 : 0);
    testsupport::ProcessOptions o;
    o.program = "mariadb";
    o.args = {"--defaults-file=" + file, "--print-defaults"};
    const auto r = testsupport::runProcess(o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "mariadb would have been started with the following arguments:\n" +
                         (password.empty() ? std::string() : "--password=p\"w ") + "--ssl-ca=" + home.path() +
                         "/ca \"1\".pem --ssl_verify_server_cert=1 --ssl \n");
  }
  // An option's line is held to the client's limit as the password's is.
  d.options = {{"ssl-ca", std::string(4094 - 9, 'a')}};
  EXPECT_EQ(conn::clientFileProblem(d, "pw"), "");
  d.options = {{"ssl-ca", std::string(4094 - 8, 'a')}};
  EXPECT_EQ(conn::clientFileProblem(d, "pw"),
            "option ssl-ca too long for the mysql client's option file (at most 4094 bytes a line, "
            "a \\ or \" counting twice)");
}

TEST(ClientRun, AMissingClientNamesItsPackageAndAnUnreadablePasswordIsNoRun) {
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
  ScopedEnv clients("PATH", fakePath(home, "clients", {"psql", "mariadb"}).c_str());
  for (const auto& [engine, password] : {std::pair{conn::Engine::Postgres, std::string("p\nw")},
                                         std::pair{conn::Engine::Mysql, std::string(4084, 'a')}}) {
    auto run = conn::prepareClient(definition(engine), password, conn::ClientUse::Check);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, conn::clientFileProblem(definition(engine), password));
    EXPECT_EQ(run.error().errnum, EINVAL);
  }
}

}  // namespace
