#include "browse/editor.h"

#include <gtest/gtest.h>

namespace {

using browse::Editor;
using browse::Span;
using live::Engine;

// Keys as a small language: text typed, then <b> backspace, <d> delete, <l> <r> <u> <n>
// (down) <h> home <e> end <w> <W> word left/right, <z> undo, <y> redo, <N> a line break.
Editor typed(std::string_view keys) {
  Editor e;
  for (std::size_t i = 0; i < keys.size();) {
    if (keys[i] == '<' && i + 2 < keys.size() && keys[i + 2] == '>') {
      switch (keys[i + 1]) {
        case 'b': e.backspace(); break;
        case 'd': e.del(); break;
        case 'l': e.left(); break;
        case 'r': e.right(); break;
        case 'u': e.up(); break;
        case 'n': e.down(); break;
        case 'h': e.home(); break;
        case 'e': e.end(); break;
        case 'w': e.wordLeft(); break;
        case 'W': e.wordRight(); break;
        case 'z': e.undo(); break;
        case 'y': e.redo(); break;
        case 'N': e.insert("\n"); break;
      }
      i += 3;
    } else {
      const std::size_t len = (static_cast<unsigned char>(keys[i]) & 0xe0) == 0xc0 ? 2 : 1;
      e.insert(keys.substr(i, len));
      i += len;
    }
  }
  return e;
}

TEST(Editor, EditsAndMoves) {
  const struct { const char* keys; const char* text; std::size_t line, column; } cases[] = {
      {"select 1", "select 1", 1, 9},
      {"select 1<b><b>2", "select2", 1, 8},
      {"ab<l><l><b>", "ab", 1, 1},
      {"ab<h><d>", "b", 1, 1},
      {"ab<d>", "ab", 1, 3},
      {"select<N>1", "select\n1", 2, 2},
      {"a<N>b<h><b>", "ab", 1, 2},                      // backspace joins lines
      {"a<N>b<u><e><d>", "ab", 1, 2},                   // so does delete at a line's end
      {"héllo<l><l><l><b>", "hllo", 1, 2},              // a character, not a byte
      {"select from t<w><w>x ", "select x from t", 1, 10},
      {"select from t<h><W><W>x", "select fromx t", 1, 13},
      {"long line<N>ab<u><e><n>", "long line\nab", 2, 3},  // down keeps to the line's end
      {"abcdef<N>x<u><e><n><u>", "abcdef\nx", 1, 7},     // and up goes back to the goal
      {"<l><b><d><u><n><w><W>", "", 1, 1},             // nothing to do at the edges
  };
  for (const auto& c : cases) {
    const Editor e = typed(c.keys);
    EXPECT_EQ(e.text(), c.text) << c.keys;
    EXPECT_EQ(e.lineNumber(), c.line) << c.keys;
    EXPECT_EQ(e.columnNumber(), c.column) << c.keys;
  }
}

TEST(Editor, UndoAndRedo) {
  const struct { const char* keys; const char* text; } cases[] = {
      {"select 1<z>", "select "},          // a word typed goes at once
      {"select 1<z><z>", ""},              // the word with its space
      {"select 1<z><z><z><z><z>", ""},
      {"select 1<z><y>", "select 1"},
      {"ab<b><z>", "ab"},
      {"a<N>b<h><b><z>", "a\nb"},
      {"abc<h><d><d><z><z><y>", "bc"},
      {"ab<z>c<y>", "c"},                   // a new edit ends what could be redone
      {"ab<l>x<z>", "ab"},                  // a move ends the run
  };
  for (const auto& c : cases) EXPECT_EQ(typed(c.keys).text(), c.text) << c.keys;
  // A paste is one edit, whatever it holds, and undone whole.
  Editor e = typed("-- ");
  std::string paste;
  for (int i = 0; i < 10000; ++i) paste += "select " + std::to_string(i) + ";\n";
  e.insert(paste);
  EXPECT_EQ(e.lines().size(), 10001u);
  EXPECT_EQ(e.lineNumber(), 10001u);
  e.undo();
  EXPECT_EQ(e.text(), "-- ");
  e.redo();
  EXPECT_EQ(e.text(), "-- " + paste);
  // Replacing nothing with nothing (walking the history from an empty draft) is no
  // step, and what is typed next undoes as typing.
  Editor empty;
  empty.replace("");
  EXPECT_FALSE(empty.undo());
  empty.insert("a");
  empty.insert("b");
  EXPECT_TRUE(empty.undo());
  EXPECT_EQ(empty.text(), "");
  // A replacement is one step too.
  e.replace("select 2");
  EXPECT_EQ(e.text(), "select 2");
  e.undo();
  EXPECT_EQ(e.text(), "-- " + paste);
}

// The statement under the cursor at each '|' of the text (the '|' taken out).
TEST(Editor, StatementUnderTheCursor) {
  const struct { Engine engine; const char* text; const char* statement; } cases[] = {
      {Engine::Postgres, "select 1|", "select 1"},
      {Engine::Postgres, "select 1;| select 2", "select 1"},
      {Engine::Postgres, "select 1; |select 2", "select 2"},
      {Engine::Postgres, "select 1;\n\n|", "select 1"},          // the blank after the last
      {Engine::Postgres, "|\n\nselect 1;", "select 1"},          // the blank before the first
      {Engine::Postgres, "select ';' |as a; select 2", "select ';' as a"},
      {Engine::Postgres, "select 'it''s;' |; x", "select 'it''s;'"},
      {Engine::Postgres, "select 'a\\'; select 2|", "select 2"},  // no backslash escape
      {Engine::Postgres, "select E'a\\'; b' |; x", "select E'a\\'; b'"},
      {Engine::Postgres, "select \"a;b\" |from t; x", "select \"a;b\" from t"},
      {Engine::Postgres, "do $$ begin; end $$ |; x", "do $$ begin; end $$"},
      {Engine::Postgres, "do $f$ a; $$ b; $f$| ; x", "do $f$ a; $$ b; $f$"},
      {Engine::Postgres, "select $1|; x", "select $1"},
      {Engine::Postgres, "select 1 -- a; b\n|; x", "select 1"},  // a comment after it is not sent
      {Engine::Postgres, "select /* a /* ; */ ; */ 1|; x", "select /* a /* ; */ ; */ 1"},
      {Engine::Postgres, "select 1; -- only a comment;\n|", "select 1"},
      {Engine::Mysql, "select 'a\\'; b' |; x", "select 'a\\'; b'"},
      {Engine::Mysql, "select \"a\\\"; b\" |; x", "select \"a\\\"; b\""},
      {Engine::Mysql, "select `a;b` |; x", "select `a;b`"},
      {Engine::Mysql, "select 1 # a; b\n|; x", "select 1"},
      {Engine::Mysql, "select 1 --a|; x", "select 1 --a"},          // no comment without a blank
      {Engine::Mysql, "select /* ; */ 1|; x", "select /* ; */ 1"},
      {Engine::Mysql, "select $$ ; |x", "x"},                   // no dollar quotes
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    const auto at = text.find('|');
    text.erase(at, 1);
    const Span span = browse::statementAt(text, at, c.engine);
    EXPECT_EQ(text.substr(span.begin, span.end - span.begin), c.statement) << c.text;
  }
  EXPECT_EQ(browse::statementAt("  ; -- none\n", 1, Engine::Postgres).end,
            browse::statementAt("  ; -- none\n", 1, Engine::Postgres).begin);
}

}  // namespace
