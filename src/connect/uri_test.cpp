#include "connect/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace {

conn::Definition make(std::string user, std::string password, std::string host,
                      std::string db) {
  conn::Definition def;
  def.host = {std::move(password), std::move(host), std::move(db), std::move(user)};
  return def;
}

TEST(Uri, WritesEveryPartEncodedAndThePortAlways) {
  auto def = make("o'brien@corp", "p:w\\#\" ü", "db.example", "my db/x");
  EXPECT_EQ(conn::toUri(def, false), "postgresql://o%27brien%40corp@db.example:5432/my%20db%2Fx");
  EXPECT_EQ(conn::toUri(def, true),
            "postgresql://o%27brien%40corp:p%3Aw%5C%23%22%20%C3%BC@db.example:5432/my%20db%2Fx");

  def.engine = conn::Engine::Mysql;
  def.host.Hostname = "::1";
  EXPECT_EQ(conn::toUri(def, false), "mysql://o%27brien%40corp@[::1]:3306/my%20db%2Fx");
  def.host.Hostname = "fe80::1%eth0";
  def.port = 3307;
  EXPECT_EQ(conn::toUri(def, false), "mysql://o%27brien%40corp@[fe80::1%25eth0]:3307/my%20db%2Fx");
  // Not an address: a name with a colon is encoded, not bracketed.
  def.host.Hostname = "a:b";
  EXPECT_EQ(conn::toUri(def, false), "mysql://o%27brien%40corp@a%3Ab:3307/my%20db%2Fx");
}

TEST(Uri, RoundTripsAwkwardValues) {
  const struct {
    const char *user, *password, *host, *db;
    std::optional<std::uint16_t> port;
    std::optional<conn::Engine> engine;
  } cases[] = {
      {"a:b@c", "x:y@z/", "db1", "app", std::nullopt, std::nullopt},
      {"üser name", "%41%", "2001:db8::5", "d", 6543, std::nullopt},
      {"+plus;&=", "'\"\\#", "fe80::1%lo", "d?b#", std::nullopt, conn::Engine::Mysql},
      {"root", "pw", "/var/run/postgresql", "postgres", 1, std::nullopt},
      {"u", "\x01\x7f\xc3\xbf", "127.0.0.1", "d", 65535, conn::Engine::Mysql},
      {"u", "p", "::1%]:x/", "d", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto def = make(c.user, c.password, c.host, c.db);
    def.port = c.port;
    def.engine = c.engine;
    const std::string uri = conn::toUri(def, true);
    SCOPED_TRACE(uri);
    auto back = conn::fromUri(uri);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->host.Username, c.user);
    EXPECT_EQ(back->host.Secret, c.password);
    EXPECT_EQ(back->host.Hostname, c.host);
    EXPECT_EQ(back->host.DatabaseName, c.db);
    EXPECT_EQ(back->port, c.port);
    EXPECT_EQ(back->engine, c.engine);
    EXPECT_EQ(conn::toUri(*back, true), uri);
  }
}

TEST(Uri, ReadsSchemesDefaultsAndOptionalParts) {
  auto def = conn::fromUri("MariaDB://h:3306");
  ASSERT_TRUE(def) << def.error().message;
  EXPECT_EQ(def->engine, conn::Engine::Mysql);
  EXPECT_FALSE(def->port);  // the engine's default is not stored
  EXPECT_EQ(def->host.Hostname, "h");
  EXPECT_EQ(def->host.Username, "");
  EXPECT_EQ(def->host.Secret, "");

  def = conn::fromUri("postgres://u@[::1]:/d");
  ASSERT_TRUE(def) << def.error().message;
  EXPECT_FALSE(def->engine);
  EXPECT_FALSE(def->port);
  EXPECT_EQ(def->host.Hostname, "::1");
  EXPECT_EQ(def->host.DatabaseName, "d");
  EXPECT_EQ(def->host.Secret, "");

  def = conn::fromUri("postgresql://u:@h:3306/d");
  ASSERT_TRUE(def);
  EXPECT_EQ(def->port, 3306);
}

TEST(Uri, QueryParametersAreOptionsBothWays) {
  auto def = conn::fromUri("postgresql://u@h/d?sslmode=prefer&connect_timeout=5&&sslrootcert=%2Fca%20a.pem"
                           "&sslmode=verify-full&application_name=a%26b%3Dc");
  ASSERT_TRUE(def) << def.error().message;
  using Options = decltype(def->options);
  EXPECT_EQ(def->options, (Options{{"sslmode", "verify-full"},
                                   {"connect_timeout", "5"},
                                   {"sslrootcert", "/ca a.pem"},
                                   {"application_name", "a&b=c"}}));
  EXPECT_EQ(def->host.DatabaseName, "d");
  EXPECT_EQ(conn::toUri(*def, false),
            "postgresql://u@h:5432/d?sslmode=verify-full&connect_timeout=5&sslrootcert=%2Fca%20a.pem"
            "&application_name=a%26b%3Dc");
  auto back = conn::fromUri(conn::toUri(*def, false));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->options, def->options);

  def = conn::fromUri("mariadb://u@h?ssl-ca=/ca.pem&ssl_verify_server_cert=1");
  ASSERT_TRUE(def) << def.error().message;
  EXPECT_EQ(def->options, (Options{{"ssl-ca", "/ca.pem"}, {"ssl_verify_server_cert", "1"}}));
  EXPECT_EQ(def->host.DatabaseName, "");

  // "ssh" is the destination of a tunnel, not an option, and comes last.
  def = conn::fromUri("postgres://u@h/d?ssh=deploy%40jump%3A2222&sslmode=require");
  ASSERT_TRUE(def) << def.error().message;
  EXPECT_EQ(def->ssh, "deploy@jump:2222");
  EXPECT_EQ(def->options, (Options{{"sslmode", "require"}}));
  EXPECT_EQ(conn::toUri(*def, false), "postgresql://u@h:5432/d?sslmode=require&ssh=deploy%40jump%3A2222");
  def->options.clear();
  EXPECT_EQ(conn::toUri(*def, false), "postgresql://u@h:5432/d?ssh=deploy%40jump%3A2222");
}

TEST(Uri, RefusesWhatItCannotRead) {
  const struct {
    const char *uri, *error;
  } cases[] = {
      {"db.example", "not a URL (no \"://\")"},
      {"http://h/d", "unsupported scheme (use postgres, postgresql, mysql or mariadb)"},
      {"postgres://h/d?sslmode=require&host=evil", "parameter \"host\" is refused: it would move the password "
                                                  "or the identity elsewhere"},
      {"postgres://h/d?passfile=%2Ftmp%2Fp", "parameter \"passfile\" is refused: it would move the password "
                                             "or the identity elsewhere"},
      {"mysql://h/d?sslmode=require", "parameter \"sslmode\" is not one quillon carries for mysql (see CONNECTION "
                                      "OPTIONS in quillon(1))"},
      {"postgres://h/d?sslmode", "parameter \"sslmode\" has no \"=\""},
      {"postgres://h/d?ssh=-oProxyCommand%3Dx", "parameter ssh must not start with \"-\", which ssh would take "
                                               "for an option"},
      {"postgres://h/d?application_name=a%0Ab", "parameter \"application_name\" must not contain a control "
                                                "character or a line end"},
      {"postgres://h/d?sslmode=%zz", "parameter: \"%\" must be followed by two hexadecimal digits"},
      {"postgres://u:p@h/d#x", "a fragment (\"#\") is not supported"},
      {"postgres://u:p@/d", "a host is required"},
      {"postgres://u:p@:5432/d", "a host is required"},
      {"postgres://h:0/d", "the port must be a decimal number from 1 to 65535"},
      {"postgres://h:65536/d", "the port must be a decimal number from 1 to 65535"},
      {"postgres://h:5x/d", "the port must be a decimal number from 1 to 65535"},
      {"postgres://[::1/d", "an IPv6 address lacks its \"]\""},
      {"postgres://[db1]/d", "not an IPv6 address between \"[\" and \"]\""},
      {"postgres://[::1]x/d", "unexpected text after \"]\""},
      {"postgres://u%4@h/d", "user name: \"%\" must be followed by two hexadecimal digits"},
      {"postgres://u:%zz@h/d", "password: \"%\" must be followed by two hexadecimal digits"},
      {"postgres://h/a%00", "database name: a NUL byte is not allowed"},
      {"postgres://h%/d", "host: \"%\" must be followed by two hexadecimal digits"},
      // A definition is UTF-8 text: other bytes, encoded or raw, would not come back.
      {"postgres://u:%FF%FE@h/d", "password: not valid UTF-8"},
      {"postgres://\xc3@h/d", "user name: not valid UTF-8"},
      {"postgres://u@h/%C0%AF", "database name: not valid UTF-8"},
      {"postgres://h%ED%A0%80/d", "host: not valid UTF-8"},
      // "a,b" is a list of hosts to the clients, encoded or not.
      {"postgres://u:p@a,b/d", "several hosts are not supported"},
      {"postgres://u:p@a%2Cb:5432/d", "several hosts are not supported"},
      {"postgres://h1:5432,h2:5433/d", "the port must be a decimal number from 1 to 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    auto def = conn::fromUri(c.uri);
    ASSERT_FALSE(def);
    EXPECT_EQ(def.error().message, c.error);
  }
  auto raw = conn::fromUri(std::string_view("postgres://a\0b", 15));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "host: a NUL byte is not allowed");
}

}  // namespace
