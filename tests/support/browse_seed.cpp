#include "support/browse_seed.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace testsupport {
namespace {

// Rows of people, the same on both servers: NULL beside '', a value wider than any
// screen, control characters (a bell, a tab, a line break, an escape sequence), a
// right-to-left override, and letters of two and three bytes, some of them double width.
// Each value is an expression in the server's dialect.
struct Person {
  int id;
  const char* name;      // never NULL
  const char* nickname;  // nullptr: NULL
  const char* note;
  bool wide;
  const char* born;
};

std::string pgText(const char* s) {
  if (s == nullptr) return "NULL";
  // E'' so that \x07 and \t in the table below mean the characters.
  std::string out = "E'";
  for (const char* p = s; *p; ++p) {
    if (*p == '\'') out += "''";
    else out += *p;
  }
  return out + "'";
}

std::string myText(const char* s) {
  if (s == nullptr) return "NULL";
  // MariaDB has no \x escape: the control characters go in through CHAR().
  std::string out = "CONCAT('";
  for (const char* p = s; *p; ++p) {
    if (p[0] == '\\' && p[1] == 'x') {
      out += "', CHAR(" + std::to_string(std::stoi(std::string(p + 2, 2), nullptr, 16)) + "), '";
      p += 3;
    } else if (p[0] == '\\' && (p[1] == 't' || p[1] == 'n')) {
      out += p[1] == 't' ? "', CHAR(9), '" : "', CHAR(10), '";
      ++p;
    } else if (*p == '\'') {
      out += "''";
    } else {
      out += *p;
    }
  }
  return out + "')";
}

const Person people[] = {
    {1, "Zoë Ångström", nullptr, "", true, "1990-05-01"},
    {2, "bell\\x07 and tab\\there", "nick", "line\\nbreak", false, nullptr},
    {3, "日本語の名前", "", nullptr, false, "2001-02-03"},
    {4, "rtl \u202e override", nullptr, "esc \\x1b[31m red", true, nullptr},
    {5, "plain", "p", "a note", false, "1970-01-01"},
};

std::string rows(bool postgres) {
  std::string out;
  for (const Person& p : people) {
    auto text = postgres ? pgText : myText;
    if (!out.empty()) out += ", ";
    out += "(" + std::to_string(p.id) + ", " + text(p.name) + ", " + text(p.nickname) + ", " +
           text(p.note) + ", " + (p.wide ? "REPEAT('wide value ', 40)" : "'short'") + ", " +
           (p.born ? "'" + std::string(p.born) + "'" : "NULL") + ")";
  }
  return out;
}

void seedPostgres(const RealServer& s, const BrowseSeed& b) {
  s.createLogin(b.user, b.password, b.database);
  auto id = [&](const std::string& n) { return s.identifier(n); };
  const std::string app = id(b.app), other = id(b.other);
  // As the login, so that it owns everything; one transaction.
  std::string sql = "SET ROLE " + id(b.user) + ";\n"
      "CREATE SCHEMA " + app + ";\n"
      "CREATE TABLE " + app + ".people (id integer PRIMARY KEY, name text NOT NULL, nickname text,"
      " note text, wide text, born date DEFAULT '2000-01-01');\n"
      "INSERT INTO " + app + ".people VALUES " + rows(true) + ";\n"
      "CREATE INDEX people_name_idx ON " + app + ".people (name);\n"
      "CREATE VIEW " + app + ".adults AS SELECT id, name FROM " + app + ".people WHERE born < '2000-01-01';\n"
      "CREATE TABLE " + app + ".big (id bigint PRIMARY KEY, label text NOT NULL, n integer);\n"
      "INSERT INTO " + app + ".big SELECT g, 'row ' || g, CASE WHEN g % 7 = 0 THEN NULL ELSE g % 1000 END"
      " FROM generate_series(1, " + std::to_string(b.bigRows) + ") g;\n"
      "CREATE TABLE " + app + "." + id(b.accented) + " (" + id("naïve col") + " text, " +
      id("tab\tcol") + " integer);\n"
      "INSERT INTO " + app + "." + id(b.accented) + " VALUES ('déjà vu', 1), (NULL, 2);\n"
      "CREATE TABLE " + app + "." + id(b.escape) + " (v text);\n"
      "CREATE TABLE " + other + ".t (id integer);\n"
      "INSERT INTO " + other + ".t VALUES (1);\n"
      "CREATE TABLE " + other + ".x (id integer);\n";
  for (const std::string& h : b.hostile) {
    sql += "CREATE TABLE " + other + "." + id(h) + " (id integer, v text);\n"
           "INSERT INTO " + other + "." + id(h) + " VALUES (1, 'still here');\n";
  }
  sql += "ANALYZE;\n";
  s.admin(sql, b.database);
}

void seedMariadb(const RealServer& s, const BrowseSeed& b) {
  // The login's database holds t, and is where an unqualified `drop table t` would go.
  s.createLogin(b.user, b.password, b.other);
  auto id = [&](const std::string& n) { return s.identifier(n); };
  const std::string app = id(b.app), other = id(b.other);
  std::string sql = "DROP DATABASE IF EXISTS " + app + "; CREATE DATABASE " + app + ";\n"
      "GRANT ALL ON " + app + ".* TO " + s.literal(b.user) + "@'%';\n"
      "CREATE TABLE " + app + ".people (id INT PRIMARY KEY, name VARCHAR(200) NOT NULL,"
      " nickname VARCHAR(50), note TEXT, wide TEXT, born DATE DEFAULT '2000-01-01',"
      " KEY people_name_idx (name));\n"
      "INSERT INTO " + app + ".people VALUES " + rows(false) + ";\n"
      "CREATE VIEW " + app + ".adults AS SELECT id, name FROM " + app + ".people WHERE born < '2000-01-01';\n"
      "CREATE TABLE " + app + ".big (id BIGINT PRIMARY KEY, label VARCHAR(40) NOT NULL, n INT);\n"
      "INSERT INTO " + app + ".big SELECT seq, CONCAT('row ', seq), IF(seq % 7 = 0, NULL, seq % 1000)"
      " FROM seq_1_to_" + std::to_string(b.bigRows) + ";\n"
      "CREATE TABLE " + app + "." + id(b.accented) + " (" + id("naïve col") + " TEXT, " +
      id("tab\tcol") + " INT);\n"
      "INSERT INTO " + app + "." + id(b.accented) + " VALUES ('déjà vu', 1), (NULL, 2);\n"
      "CREATE TABLE " + app + "." + id(b.escape) + " (v TEXT);\n"
      "CREATE TABLE " + other + ".t (id INT);\n"
      "INSERT INTO " + other + ".t VALUES (1);\n"
      "CREATE TABLE " + other + ".x (id INT);\n";
  for (const std::string& h : b.hostile) {
    sql += "CREATE TABLE " + other + "." + id(h) + " (id INT, v TEXT);\n"
           "INSERT INTO " + other + "." + id(h) + " VALUES (1, 'still here');\n";
  }
  sql += "ANALYZE TABLE " + app + ".big, " + app + ".people;\n";
  // In the login's database: the sequence engine's seq_1_to_N lives in the current one.
  s.admin(sql, b.other);
}

}  // namespace

const BrowseSeed& browseSeed(const RealServer& server) {
  static std::mutex mutex;
  static std::map<const RealServer*, std::unique_ptr<BrowseSeed>> made;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = made[&server];
  if (slot) return *slot;
  auto b = std::make_unique<BrowseSeed>();
  const auto start = std::chrono::steady_clock::now();
  if (isPostgres(server)) {
    b->database = "browse";
    b->app = "app";
    b->other = "public";
    b->hostile = {"x\"; drop table t; --"};
    server.seed("browse", [&] { seedPostgres(server, *b); });
  } else {
    b->database = "browse";
    b->app = "app";
    b->other = "browse";
    b->hostile = {"x\"; drop table t; --", "x`; drop table t; --"};
    server.seed("browse", [&] { seedMariadb(server, *b); });
  }
  b->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  slot = std::move(b);
  return *slot;
}

void seedManyTables(const RealServer& server, const std::string& database, const std::string& schema,
                    const std::string& user, int count) {
  if (isPostgres(server)) {
    // One statement per table would cost a round trip each; a DO block makes a batch, no
    // more at once than the server's lock table holds in one transaction.
    for (int from = 1; from <= count; from += 200) {
      const int to = std::min(count, from + 199);
      server.admin("SET ROLE " + server.identifier(user) + "; DO $$ BEGIN FOR i IN " + std::to_string(from) +
                       ".." + std::to_string(to) + " LOOP EXECUTE format('CREATE TABLE %I.%I (id integer"
                       " PRIMARY KEY, v text)', " + server.literal(schema) +
                       ", 't' || lpad(i::text, 5, '0')); END LOOP; END $$",
                   database);
    }
  } else {
    std::string sql;
    for (int i = 1; i <= count; ++i) {
      std::string n = std::to_string(i);
      sql += "CREATE TABLE " + server.identifier(schema) + ".t" + std::string(5 - std::min<std::size_t>(5, n.size()), '0') +
             n + " (id INT PRIMARY KEY, v TEXT);";
    }
    server.admin(sql);
  }
}

}  // namespace testsupport
