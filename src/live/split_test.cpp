#include "live/split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using live::Engine;

std::vector<std::string> split(Engine engine, std::string_view text) {
  std::vector<std::string> out;
  for (const live::Piece& p : live::splitStatements(engine, text)) {
    EXPECT_EQ(text.substr(p.offset, p.text.size()), p.text);
    out.emplace_back(p.text);
  }
  return out;
}

TEST(SplitStatements, AsEachServerLexesTheText) {
  const struct {
    Engine engine;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {Engine::Postgres, "select 1; select 2", {"select 1", "select 2"}},
      {Engine::Postgres, "  select 1 ;\n\n", {"select 1"}},
      {Engine::Postgres, ";;  ; -- only a comment\n/* and this */;", {}},
      {Engine::Postgres, "select 'a;b', \"c;\"\"d\"; select 2", {"select 'a;b', \"c;\"\"d\"", "select 2"}},
      {Engine::Postgres, "select 'it''s;'; x", {"select 'it''s;'", "x"}},
      // A plain literal takes no backslash escape; E'' does.
      {Engine::Postgres, "select '\\'; select 2", {"select '\\'", "select 2"}},
      {Engine::Postgres, "select E'\\';'; select 2", {"select E'\\';'", "select 2"}},
      {Engine::Postgres, "select $$a;b$$; select $f$ $$; $f$; x", {"select $$a;b$$", "select $f$ $$; $f$", "x"}},
      {Engine::Postgres, "create function f() returns int as $body$ begin return 1; end $body$ language plpgsql; x",
       {"create function f() returns int as $body$ begin return 1; end $body$ language plpgsql", "x"}},
      // $1 is a parameter, a$b$ part of a name: neither opens a quote.
      {Engine::Postgres, "select $1; select a$b$; c", {"select $1", "select a$b$", "c"}},
      {Engine::Postgres, "select 1 -- a; comment\n; select 2", {"select 1", "select 2"}},
      {Engine::Postgres, "select /* a /* nested; */ still; */ 1; x", {"select /* a /* nested; */ still; */ 1", "x"}},
      {Engine::Postgres, "select 'open; quote", {"select 'open; quote"}},
      {Engine::Postgres, "select `a;b`", {"select `a", "b`"}},
      {Engine::Postgres, "select 1 # not; a comment", {"select 1 # not", "a comment"}},
      {Engine::Mysql, "select 'a\\';b'; select 2", {"select 'a\\';b'", "select 2"}},
      {Engine::Mysql, "select \"a\\\";b\", 'c'';d'; x", {"select \"a\\\";b\", 'c'';d'", "x"}},
      {Engine::Mysql, "select `a;``b`; x", {"select `a;``b`", "x"}},
      {Engine::Mysql, "select 1 # a; comment\n; select 2 -- b; too\n", {"select 1", "select 2"}},
      // "--" opens a comment only before a blank: 1--1 is arithmetic.
      {Engine::Mysql, "select 1--1; x", {"select 1--1", "x"}},
      {Engine::Mysql, "select /* a /* b; */ 1; x", {"select /* a /* b; */ 1", "x"}},
      {Engine::Mysql, "/*!40101 set names utf8mb4 */; x", {"/*!40101 set names utf8mb4 */", "x"}},
      {Engine::Mysql, "select $$a;b$$", {"select $$a", "b$$"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(split(c.engine, c.text), c.want);
  }
}

}  // namespace
