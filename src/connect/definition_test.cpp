/*
 * Pins down how a definition travels between JSON text, the Definition struct and a host file, and
 * how the helpers judge its options. Most texts are built from one shared, unclosed JSON prefix
 * plus the members a case is about, so the line numbers in the expected errors follow from that
 * prefix. Error messages are compared whole, which makes their wording part of the contract. Other
 * cases fill a Definition by hand and so reach the helpers without the decoder's checks. The file
 * reading cases work in a directory of their own; the rest touch no files.
 */
#include "connect/definition.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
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

// Covers absent members, then repeated, oddly cased and null ones in a single text, so that the
// rules for folding, null and later members are tested together.
TEST(Definition, DecodesOptionalMembersAndTheirDefaults) {
  auto plain = conn::decodeDefinition(fourMembers + "\n}");
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->host.Hostname, "db1");
  EXPECT_EQ(plain->host.Secret, "pw");
  EXPECT_FALSE(plain->port);
  EXPECT_EQ(plain->engineOrDefault(), conn::Engine::Postgres);
  // No port and no engine were given: the engine falls back to Postgres first, and the port then
  // follows from that engine.
  EXPECT_EQ(plain->portOrDefault(), 5432);

  // Keys fold as the four do, null is absence, the later member wins.
  auto full = conn::decodeDefinition(fourMembers +
                                     ",\n \"PORT\": \"1\",\n \"Engine\": \"mysql\",\n"
                                     " \"port\": \"65535\",\n \"secretcommand\": \"pass db1\","
                                     "\n \"SSH\": \"bastion\", \"ssh\": \"deploy@jump:2222\","
                                     "\n \"options\": {\"ssl\": \"1\"}, \"engine\": null,\n"
                                     " \"Options\": {\"ssl_ca\": \"/ca.pem\",\n \"ssl-ca\": \"/b.pem\", "
                                     "\"ssl_ca\": \"/c.pem\"}\n}");
  ASSERT_TRUE(full) << full.error().message;
  // "PORT" and "port" fold to one key, so the later 65535 replaces 1. It is also the highest port
  // allowed.
  EXPECT_EQ(full->port, 65535);
  // The null "engine" comes after "Engine": "mysql" and does not clear it: a null member counts as
  // not written, rather than as a later value. The options further on are mysql keywords and pass
  // only because mysql still holds.
  EXPECT_EQ(full->engine, conn::Engine::Mysql);
  EXPECT_EQ(full->secretCommand, "pass db1");
  EXPECT_EQ(full->ssh, "deploy@jump:2222");
  // The later "options" replaces the earlier whole; within one, a keyword keeps its place.
  using Options = decltype(full->options);
  // The first object, with "ssl", is gone. In the second, the last "ssl_ca" overwrites the value
  // of the first in its old position, giving /c.pem ahead of /b.pem. "ssl-ca" stays a separate
  // entry, since the two spellings are not merged when stored.
  EXPECT_EQ(full->options, (Options{{"ssl_ca", "/c.pem"}, {"ssl-ca", "/b.pem"}}));

  // With an engine but no port, the default port has to come from the engine that was decoded.
  auto mysql = conn::decodeDefinition(fourMembers + ",\n \"engine\": \"mysql\"\n}");
  ASSERT_TRUE(mysql);
  EXPECT_EQ(mysql->portOrDefault(), 3306);

  // What the host file reader takes, this takes: null as the whole document.
  EXPECT_TRUE(conn::decodeDefinition("null"));
}

// Each row gives a text and its exact error. Two rows fix the order of checks: a bad "Port" after
// a bad "options" on the same line is what gets reported, and "options" ahead of "engine": "mysql"
// is still judged by mysql's keywords. Options therefore have to be checked once the other members
// are known, while keeping their own line number.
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
      {fourMembers + ",\n \"options\": {\"port\": \"1\", \"sslmode\": \",\"}, \"Port\": []\n}",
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
      // A member of no definition: a connection keyword, a typo, anything else.
      {fourMembers + ",\n\n \"sslmode\": \"verify-full\"\n}",
       "line 7: unknown member \"sslmode\"; connection settings go under \"options\""},
      {fourMembers + ",\n \"ssl_ca\": \"/ca\"\n}",
       "line 6: unknown member \"ssl_ca\"; connection settings go under \"options\""},
      {fourMembers + ",\n \"prot\": \"5433\"\n}",
       "line 6: unknown member \"prot\"; the members are secret, hostname, databaseName, username, port, "
       "engine, secretCommand, ssh, options"},
      // An ssh destination ssh would read as an option, or as two words.
      {fourMembers + ",\n \"ssh\": \"-oProxyCommand=x\"\n}",
       "line 6: ssh must not start with \"-\", which ssh would take for an option"},
      {fourMembers + ",\n \"ssh\": \"jump host\"\n}",
       "line 6: ssh must not contain a space, a control character or a line end"},
      {fourMembers + ",\n \"ssh\": \"\"\n}",
       "line 6: ssh must be a destination such as bastion or user@host:2222, not empty"},
      {fourMembers + ",\n \"ssh\": 22\n}", "line 6: ssh must be a string"},
      // Options: an object of strings, each keyword one the engine's client is given.
      {fourMembers + ",\n \"options\": \"sslmode=require\"\n}", "line 6: options must be an object of strings"},
      {fourMembers + ",\n \"options\": {\n  \"sslmode\": \"require\",\n  \"connect_timeout\": 5}\n}",
       "line 8: options: \"connect_timeout\" must be a string"},
      {fourMembers + ",\n \"options\": {\"sslmode\": {}}\n}", "line 6: options: \"sslmode\" must be a string"},
      {fourMembers + ",\n \"options\": {\n\"sslmode\": \"require\", \"passfile\": \"/x\"}\n}",
       "line 7: option \"passfile\" is refused: it would move the password or the identity elsewhere"},
      {fourMembers + ",\n \"options\": {\"ssl-ca\": \"/ca\"}\n}",
       "line 6: option \"ssl-ca\" is not one quillon carries for postgres (see CONNECTION OPTIONS in quillon(1))"},
      {fourMembers + ",\n \"options\": {\"sslmode\": \"require\"},\n \"engine\": \"mysql\"\n}",
       "line 6: option \"sslmode\" is not one quillon carries for mysql (see CONNECTION OPTIONS in quillon(1))"},
      {fourMembers + ",\n \"engine\": \"mysql\",\n \"options\": {\"init_command\": \"drop\"}\n}",
       "line 7: option \"init_command\" is refused: it would move the password or the identity elsewhere"},
      {fourMembers + ",\n \"options\": {\"application_name\": \"a\\nb\"}\n}",
       "line 6: option \"application_name\" must not contain a control character or a line end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = conn::decodeDefinition(c.text);
    // Must stop here on a text that decodes, because the next line reads the error. The stop ends
    // the whole test, so later rows do not run.
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, c.error);
    // A file the host reader accepts is refused only for an optional member or a NUL.
    if (database::decodeHostDetails(c.text)) {
      // A substring is enough: "option" matches both the "options" and the "option ..." messages,
      // and the unknown member messages match through the member names they mention. A new kind of
      // refusal needs its own word here if the host reader accepts the text.
      EXPECT_TRUE(c.error.find("port") != std::string::npos ||
                  c.error.find("engine") != std::string::npos ||
                  c.error.find("secretCommand") != std::string::npos ||
                  c.error.find("ssh") != std::string::npos ||
                  c.error.find("option") != std::string::npos ||
                  c.error.find("NUL") != std::string::npos);
    }
  }
}

TEST(Definition, EncodesAfterTheFourMembersInTheirOrder) {
  conn::Definition def;
  // The values match fourMembers, so the encoder's output can be compared with that constant
  // below.
  def.host = {"pw", "db1", "app", "ann"};
  EXPECT_EQ(conn::encodeDefinition(def), database::encodeHostDetails(def.host));

  // The members are set in a different order from the one expected in the text, so the order must
  // come from the encoder. The quotes in two of the values test the escaping.
  def.secretCommand = "pass \"db\"";
  def.engine = conn::Engine::Mysql;
  def.port = 3307;
  def.ssh = "deploy@jump:2222";
  def.options = {{"ssl-ca", "/etc/ca \"a\".pem"}, {"ssl", "1"}};
  const std::string text = conn::encodeDefinition(def);
  EXPECT_EQ(text, fourMembers +
                      ",\n \"port\": \"3307\",\n \"engine\": \"mysql\",\n"
                      " \"secretCommand\": \"pass \\\"db\\\"\",\n"
                      " \"ssh\": \"deploy@jump:2222\",\n"
                      " \"options\": {\"ssl-ca\": \"/etc/ca \\\"a\\\".pem\", \"ssl\": \"1\"}\n}");
  auto back = conn::decodeDefinition(text);
  ASSERT_TRUE(back);
  // Compares every field, including name and fileMode, which have their defaults on both sides
  // because no file was read.
  EXPECT_TRUE(*back == def);
  // A reader that knows just the four members still gets them from a text carrying all the
  // optional ones.
  EXPECT_EQ(database::decodeHostDetails(text), def.host);
}

TEST(Definition, ReadsByNameAndTellsMissingFromInvalid) {
  testsupport::TempHome home;
  const std::string hosts = home.path() + "/hosts";
  fs::create_directory(hosts);
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before it is read.
  std::ofstream(hosts + "/good") << fourMembers + ",\n \"port\": \"6543\"\n}";
  std::ofstream(hosts + "/bad") << fourMembers + ",\n \"engine\": \"oracle\"\n}";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here. A reader
  // that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((hosts + "/fifo").c_str(), 0600), 0);

  auto good = conn::readDefinition(hosts, "good");
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(good->name, "good");
  EXPECT_EQ(good->portOrDefault(), 6543);

  EXPECT_EQ(conn::readDefinition(hosts, "absent").error().errnum, ENOENT);
  auto bad = conn::readDefinition(hosts, "bad");
  ASSERT_FALSE(bad);
  // Zero tells a file that was read but does not decode from one that is missing, which gives
  // ENOENT above.
  EXPECT_EQ(bad.error().errnum, 0);
  EXPECT_EQ(bad.error().message, "line 6: engine must be \"postgres\" or \"mysql\"");
  EXPECT_EQ(conn::readDefinition(hosts, "fifo").error().errnum, 0);  // returns at once
}

TEST(Definition, OptionKeywordsAndTheTlsTheyRequire) {
  using conn::Engine;
  // Postgres keywords are matched by exact case, so "SSLMODE" is refused, while for mysql "_" and
  // "-" are interchangeable, in refused keywords too.
  const struct {
    Engine engine;
    std::string keyword;
    bool carried;
  } keywords[] = {
      {Engine::Postgres, "sslmode", true},          {Engine::Postgres, "target_session_attrs", true},
      {Engine::Postgres, "keepalives_idle", true},  {Engine::Postgres, "options", true},
      {Engine::Postgres, "SSLMODE", false},         {Engine::Postgres, "host", false},
      {Engine::Postgres, "hostaddr", false},        {Engine::Postgres, "service", false},
      {Engine::Postgres, "dbname", false},          {Engine::Postgres, "sslpassword", false},
      {Engine::Mysql, "ssl-verify-server-cert", true}, {Engine::Mysql, "ssl_verify_server_cert", true},
      {Engine::Mysql, "default-character-set", true},  {Engine::Mysql, "defaults-file", false},
      {Engine::Mysql, "defaults_extra_file", false},   {Engine::Mysql, "socket", false},
      {Engine::Mysql, "sslmode", false},
  };
  for (const auto& k : keywords) {
    SCOPED_TRACE(k.keyword);
    // The value is "x" throughout, even for keepalives_idle, so the result depends on the keyword
    // alone.
    EXPECT_EQ(conn::optionProblem(k.engine, k.keyword, "x").empty(), k.carried);
  }

  const struct {
    Engine engine;
    std::vector<std::pair<std::string, std::string>> options;
    bool tls;
  } tls[] = {
      {Engine::Postgres, {}, false},
      {Engine::Postgres, {{"sslmode", "prefer"}}, false},
      {Engine::Postgres, {{"sslmode", "require"}}, true},
      {Engine::Postgres, {{"sslmode", "verify-full"}, {"sslrootcert", "/ca"}}, true},
      {Engine::Mysql, {{"ssl", "0"}}, false},
      {Engine::Mysql, {{"ssl", "1"}}, true},
      {Engine::Mysql, {{"ssl-ca", "/ca"}, {"ssl_verify_server_cert", "ON"}}, true},
      {Engine::Mysql, {{"ssl-verify-server-cert", "0"}}, false},
  };
  for (const auto& t : tls) {
    // A fresh definition for each row, so no options carry over from the row before.
    conn::Definition def;
    def.engine = t.engine;
    def.options = t.options;
    EXPECT_EQ(conn::requiresTls(def), t.tls) << conn::engineName(t.engine) << " " << t.options.size();
  }
}

// Runs the same values through both engines, since the option belongs to neither client.
TEST(Definition, ReadOnlyIsQuillonsOwnSwitchForEitherEngine) {
  using conn::Engine;
  const struct {
    std::string value;
    std::optional<bool> readOnly;  // nullopt: refused
  } cases[] = {
      {"true", true}, {"TRUE", true}, {"on", true},    {"1", true},     {"false", false},
      {"Off", false}, {"0", false},   {"yes", {}},     {"", {}},        {"ture", {}},
  };
  for (Engine engine : {Engine::Postgres, Engine::Mysql}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(conn::engineName(engine)) + " " + c.value);
      const std::string problem = conn::optionProblem(engine, "readOnly", c.value);
      EXPECT_EQ(problem.empty(), c.readOnly.has_value()) << problem;
      if (!c.readOnly) {
        EXPECT_EQ(problem, "option \"readOnly\" must be \"true\" or \"false\" (or on, off, 1, 0)");
        // A refused value has no expected boolean, so the checks below, which dereference it, must
        // be skipped.
        continue;
      }
      conn::Definition def;
      def.engine = engine;
      // readOnly sits between two others so that removing it must keep their order. For mysql,
      // sslmode would not pass optionProblem, but neither readOnly nor clientOptions checks
      // keywords.
      def.options = {{"sslmode", "x"}, {"readOnly", c.value}, {"connect_timeout", "3"}};
      EXPECT_EQ(conn::readOnly(def), *c.readOnly);
      using Options = decltype(def.options);
      EXPECT_EQ(conn::clientOptions(def), (Options{{"sslmode", "x"}, {"connect_timeout", "3"}}));
    }
    // The keyword is matched exactly, as the clients' own are.
    EXPECT_FALSE(conn::optionProblem(engine, "readonly", "true").empty());
  }
  auto decoded = conn::decodeDefinition(fourMembers + ",\n \"options\": {\"readOnly\": \"true\"}\n}");
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(conn::readOnly(*decoded));
  EXPECT_FALSE(conn::readOnly(conn::Definition{}));
  // The same keyword as a member of its own is refused: it counts only inside "options".
  auto outside = conn::decodeDefinition(fourMembers + ",\n \"readOnly\": \"true\"\n}");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().message, "line 6: unknown member \"readOnly\"; connection settings go under \"options\"");
}

TEST(Definition, EngineNames) {
  for (conn::Engine e : {conn::Engine::Postgres, conn::Engine::Mysql}) {
    EXPECT_EQ(conn::engineFromName(conn::engineName(e)), e);
  }
  // An unknown name gives an empty optional instead of falling back to a default engine.
  EXPECT_FALSE(conn::engineFromName("mariadb"));
  EXPECT_EQ(conn::defaultPort(conn::Engine::Mysql), 3306);
}

}  // namespace
