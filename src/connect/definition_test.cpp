#include "connect/definition.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "database/database.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;

const std::string fourMembers =
    "{\n"
    " \"secret\": \"pw\",\n"
    " \"hostname\": \"db1\",\n"
    " \"databaseName\": \"app\",\n"
    " \"username\": \"ann\"";

TEST(Definition, DecodesOptionalMembersAndTheirDefaults) {
  auto plain = conn::decodeDefinition(fourMembers + "\n}");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->host.Hostname, "db1");
  EXPECT_EQ(plain->host.Secret, "pw");
  EXPECT_FALSE(plain->port);
  EXPECT_EQ(plain->engineOrDefault(), conn::Engine::Postgres);
  EXPECT_EQ(plain->portOrDefault(), 5432);

  // Keys fold as the four do, null is absence, the later member wins, unknown ones pass.
  auto full = conn::decodeDefinition(fourMembers +
                                     ",\n \"PORT\": \"1\",\n \"Engine\": \"mysql\",\n"
                                     " \"port\": \"65535\",\n \"secretcommand\": \"pass db1\","
                                     "\n \"other\": 7, \"engine\": null\n}");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->port, 65535);
  EXPECT_EQ(full->engine, conn::Engine::Mysql);
  EXPECT_EQ(full->secretCommand, "pass db1");

  auto mysql = conn::decodeDefinition(fourMembers + ",\n \"engine\": \"mysql\"\n}");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->portOrDefault(), 3306);

  // What the host file reader takes, this takes: null as the whole document.
  EXPECT_TRUE(conn::decodeDefinition("null"));
}

TEST(Definition, RefusesBadValuesNamingTheLine) {
  const struct {
    std::string text, error;
  } cases[] = {
      {fourMembers + ",\n \"port\": \"0\"\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n \"port\": \"65536\"\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n \"port\": \" 80\"\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n \"port\": \"-1\"\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n \"port\": 5432\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n \"port\": \"\"\n}", "line 6: port must be a decimal number from 1 to 65535"},
      {fourMembers + ",\n\n \"engine\": \"Postgres\"\n}", "line 7: engine must be \"postgres\" or \"mysql\""},
      {fourMembers + ",\n \"secretCommand\": \"\"\n}", "line 6: secretCommand must be a non-empty string"},
      {fourMembers + ",\n \"x\": {\"port\": 1, \"a\": \",\"}, \"Port\": []\n}",
       "line 6: port must be a decimal number from 1 to 65535"},
      {"{\n \"hostName\": 1\n}", "line 2: hostName must be a string"},
      {"{\n \"hostname\": \"a\",\n x}", "line 3: invalid character 'x' looking for beginning of object key"},
      {"[]", "line 1: a definition must be a JSON object"},
      // The clients would stop at a NUL: each text member that reaches them refuses one.
      {"{\n \"hostname\": \"db1\\u0000.evil\"\n}", "line 2: hostname must not contain a NUL character (\\u0000)"},
      {"{\n \"Secret\": \"\\u0000\"\n}", "line 2: Secret must not contain a NUL character (\\u0000)"},
      {fourMembers + ",\n \"username\": \"a\\u0000\",\n \"databaseName\": \"d\"\n}",
       "line 6: username must not contain a NUL character (\\u0000)"},
      {fourMembers + ",\n\n \"databasename\": \"d\\u0000\"\n}",
       "line 7: databasename must not contain a NUL character (\\u0000)"},
      {fourMembers + ",\n \"secretCommand\": \"pass db\\u0000; x\"\n}",
       "line 6: secretCommand must not contain a NUL character (\\u0000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = conn::decodeDefinition(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.error);
    // A file the host reader accepts is refused only for an optional member or a NUL.
    if (database::decodeHostDetails(c.text)) {
      EXPECT_TRUE(c.error.find("port") != std::string::npos ||
                  c.error.find("engine") != std::string::npos ||
                  c.error.find("secretCommand") != std::string::npos ||
                  c.error.find("NUL") != std::string::npos);
    }
  }
}

TEST(Definition, EncodesAfterTheFourMembersInTheirOrder) {
  conn::Definition def;
  def.host = {"pw", "db1", "app", "ann"};
  EXPECT_EQ(conn::encodeDefinition(def), database::encodeHostDetails(def.host));

  def.secretCommand = "pass \"db\"";
  def.engine = conn::Engine::Mysql;
  def.port = 3307;
  const std::string text = conn::encodeDefinition(def);
  EXPECT_EQ(text, fourMembers +
                      ",\n \"port\": \"3307\",\n \"engine\": \"mysql\",\n"
                      " \"secretCommand\": \"pass \\\"db\\\"\"\n}");
  auto back = conn::decodeDefinition(text);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == def);
  EXPECT_EQ(database::decodeHostDetails(text), def.host);
}

TEST(Definition, ReadsByNameAndTellsMissingFromInvalid) {
  testsupport::TempHome home;
  const std::string hosts = home.path() + "/hosts";
  fs::create_directory(hosts);
  database::setHostsDirectory(hosts);
  std::ofstream(hosts + "/good") << fourMembers + ",\n \"port\": \"6543\"\n}";
  std::ofstream(hosts + "/bad") << fourMembers + ",\n \"engine\": \"oracle\"\n}";
  ASSERT_EQ(::mkfifo((hosts + "/fifo").c_str(), 0600), 0);

  auto good = conn::readDefinition("good");
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->name, "good");
  EXPECT_EQ(good->portOrDefault(), 6543);

  EXPECT_EQ(conn::readDefinition("absent").error().errnum, ENOENT);
  auto bad = conn::readDefinition("bad");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().errnum, 0);
  EXPECT_EQ(bad.error().message, "line 6: engine must be \"postgres\" or \"mysql\"");
  EXPECT_EQ(conn::readDefinition("fifo").error().errnum, 0);  // returns at once
}

TEST(Definition, EngineNames) {
  for (conn::Engine e : {conn::Engine::Postgres, conn::Engine::Mysql}) {
    EXPECT_EQ(conn::engineFromName(conn::engineName(e)), e);
  }
  EXPECT_FALSE(conn::engineFromName("mariadb"));
  EXPECT_EQ(conn::defaultPort(conn::Engine::Mysql), 3306);
}

}  // namespace
