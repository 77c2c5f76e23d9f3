#include "widgets/form.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/cell_buffer.h"

namespace widgets {
namespace {

// ---- the line editor

// One step of a script of edits: a letter is typed, and <, >, ^, $, B, D stand for Left,
// Right, Home, End, Backspace and Delete.
void step(LineEditor& e, char32_t c) {
  switch (c) {
    case U'<': e.left(); break;
    case U'>': e.right(); break;
    case U'^': e.home(); break;
    case U'$': e.end(); break;
    case U'B': e.backspace(); break;
    case U'D': e.del(); break;
    default: e.insert(c);
  }
}

LineEditor edited(std::string_view script, bool masked = false) {
  LineEditor e(masked);
  for (char32_t c : base::codePoints(script)) step(e, c);
  return e;
}

TEST(LineEditor, EditingKeys) {
  struct Case {
    std::string script;
    std::string text;
    size_t cursor;
  };
  const std::vector<Case> cases = {
      {"abc", "abc", 3},
      {"abc<<x", "axbc", 2},          // insertion at the cursor
      {"abc^x", "xabc", 1},
      {"abc^$x", "abcx", 4},
      {"abc<B", "ac", 1},             // backspace removes before the cursor
      {"abc<<D", "ac", 1},            // delete removes under it
      {"abc^B", "abc", 0},            // nothing before the start
      {"abcD", "abc", 3},             // nothing after the end
      {"ab<<<<>>>>", "ab", 2},        // movement stops at both ends
      {"e\u0301x<<B", "e\u0301x", 0}, // the accented letter is one unit...
      {"e\u0301x<B", "x", 0},         // ...removed whole
      {"\u4e16\u754c<D", "\u4e16", 1},
      {" ", " ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    LineEditor e = edited(c.script);
    EXPECT_EQ(e.text(), c.text);
    EXPECT_EQ(e.cursor(), c.cursor);
  }
}

TEST(LineEditor, TypingAtTheEndSegmentsAsTheWholeText) {
  // Marks, joiners, flags, emoji, Hangul jamo and wide letters, typed at the end one by
  // one: the units must be those of the whole text segmented at once.
  const std::u32string pool = U"ae\u0301\u200d\U0001F1E6\U0001F1E8\U0001F600\uFE0F\u1100\u1161\u11A8\u4e16 ";
  std::uint32_t seed = 7;
  for (int run = 0; run < 200; ++run) {
    LineEditor e;
    std::string typed;
    for (int i = 0; i < 24; ++i) {
      seed = seed * 1664525u + 1013904223u;
      char32_t c = pool[(seed >> 16) % pool.size()];
      e.insert(c);
      typed += base::encodeUtf8(c);
    }
    std::vector<std::string> got, want;
    for (const auto& g : e.visible(1000)) got.push_back(g.text);
    for (const auto& g : base::splitGraphemes(typed)) want.push_back(g.text);
    ASSERT_EQ(got, want) << typed;
    EXPECT_EQ(e.cursor(), e.length());
  }
}

TEST(LineEditor, TextTakenAtOnceIsTakenAsCharactersOneByOne) {
  struct Case {
    std::string before;  // typed first, one character at a time; "<" steps left
    std::string text;    // then taken at once
    bool masked;
  };
  const std::string letters = "abcdefghijklmnopqrstuvwxyz0123456789 ~!";
  const std::vector<Case> cases = {
      {"", letters + letters + letters + letters, false},  // past a 64-byte boundary
      {"\u00e9", letters + letters + letters, false},     // the run starts at an odd byte
      {letters, letters + letters, false},                 // and late in a 64-byte word
      {"\u0600", "abc", false},          // a prepended mark takes the next letter with it
      {"a", "\u0301bc\u0301", false},   // a combining mark joins the letter before
      {"\U0001F1E6", "\U0001F1E8\U0001F1E6a", false},  // flags pair up
      {"xy<", "ab\u0301c", false},       // in the middle of the value
      {"", "a\xff" "b\xc3", false},     // invalid bytes are replacements
      {"", "\u03b1\u0085\u03b2\u00ad", false},  // a C1 control is left out
      {"\u00e9", "e\u0301" + letters + letters, true},  // masked: one unit a code point
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LineEditor once(c.masked), each(c.masked);
    for (LineEditor* e : {&once, &each}) {
      for (char32_t k : base::codePoints(c.before)) k == U'<' ? e->left() : e->insert(k);
    }
    once.insert(std::string_view(c.text));
    for (char32_t k : base::codePoints(c.text)) each.insert(k);
    EXPECT_EQ(once.text(), each.text());
    EXPECT_EQ(once.cursor(), each.cursor());
    ASSERT_EQ(once.length(), each.length());
    once.home();
    each.home();
    once.scrollTo(1 << 20);
    each.scrollTo(1 << 20);
    std::vector<std::pair<std::string, int>> a, b;
    for (const auto& g : once.visible(1 << 20)) a.emplace_back(g.text, g.width);
    for (const auto& g : each.visible(1 << 20)) b.emplace_back(g.text, g.width);
    EXPECT_EQ(a, b);
    // Every unit boundary is where stepping finds it.
    for (size_t i = 0; i < once.length(); ++i) once.right();
    EXPECT_EQ(once.cursor(), once.length());
    once.left();
    EXPECT_EQ(once.cursor(), once.length() - 1);
  }
}

TEST(LineEditor, ControlCharactersAreNotInserted) {
  LineEditor e;
  e.insert(std::string_view("a\x1b\tb\x7f"));
  EXPECT_EQ(e.text(), "ab");
}

TEST(LineEditor, MaskedKeepsTextAndStepsPerCodePoint) {
  LineEditor e = edited("pe\u0301<B", true);
  EXPECT_EQ(e.text(), "p\u0301");  // the accent was its own character
  EXPECT_EQ(e.length(), 2u);
  e.scrollTo(10);
  std::vector<std::string> shown;
  for (const auto& g : e.visible(10)) shown.push_back(g.text);
  EXPECT_EQ(shown, (std::vector<std::string>{"*", "*"}));
}

TEST(LineEditor, ScrollKeepsTheCursorVisible) {
  LineEditor e;
  std::string seventy(70, 'a');
  for (int i = 0; i < 70; ++i) seventy[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
  e.insert(std::string_view(seventy));
  e.scrollTo(63);
  // 70 characters and the cursor's cell after them: the first 8 scroll out.
  EXPECT_EQ(e.offset(), 8u);
  EXPECT_EQ(e.cursorColumn(), 62);
  EXPECT_EQ(e.visible(63).size(), 62u);
  e.home();
  e.scrollTo(63);
  EXPECT_EQ(e.offset(), 0u);
  EXPECT_EQ(e.cursorColumn(), 0);
  e.end();
  e.scrollTo(63);
  for (int i = 0; i < 5; ++i) e.backspace();
  e.scrollTo(63);
  EXPECT_EQ(e.offset(), 3u) << "deleting at the end brings text back in from the left";
  EXPECT_EQ(e.text(), seventy.substr(0, 65));
}

TEST(LineEditor, ScrollCountsWideCharactersByWidth) {
  LineEditor e = edited("\u4e16\u4e16\u4e16\u4e16");  // 8 cells
  e.scrollTo(6);
  EXPECT_EQ(e.offset(), 2u);  // two wide characters and the cursor's cell
  EXPECT_EQ(e.cursorColumn(), 4);
  e.left();
  e.left();
  e.left();
  e.scrollTo(6);
  EXPECT_EQ(e.offset(), 1u);
  EXPECT_EQ(e.cursorColumn(), 0);
}

// The scroll rule written out plainly over the units' widths: move right until the cells
// before the cursor and the cursor's own cell fit, then take units back in from the left
// while everything from the offset to the end (and the cell past it) still fits.
size_t plainScroll(const std::vector<int>& widths, size_t offset, size_t cursor, int width) {
  auto span = [&](size_t from, size_t to) {
    int w = 0;
    for (size_t i = from; i < to; ++i) w += widths[i];
    return w;
  };
  const size_t n = widths.size();
  offset = std::min(offset, cursor);
  int cursorCells = cursor < n ? widths[cursor] : 1;
  while (offset < cursor && span(offset, cursor) + cursorCells > width) ++offset;
  while (offset > 0 && span(offset - 1, n) + (cursor == n ? 1 : 0) <= width) --offset;
  return offset;
}

TEST(LineEditor, ScrollFollowsThePlainRuleAfterEveryKey) {
  // Narrow, wide and combining characters, jumps to both ends, steps and deletions, in
  // areas from one cell wide to wider than the text.
  const std::u32string pool = U"abe\u0301\u4e16\u754c^$<<>BD";
  std::uint32_t seed = 11;
  for (bool masked : {false, true}) {
    for (int run = 0; run < 300; ++run) {
      LineEditor e(masked);
      std::string script;
      for (int i = 0; i < 40; ++i) {
        seed = seed * 1664525u + 1013904223u;
        char32_t c = pool[(seed >> 16) % pool.size()];
        script += base::encodeUtf8(c);
        step(e, c);
        LineEditor all = e;
        all.home();
        all.scrollTo(1);
        std::vector<int> widths;
        for (const auto& g : all.visible(1 << 20)) widths.push_back(g.width);
        ASSERT_EQ(widths.size(), e.length());
        const int width = 1 + static_cast<int>((seed >> 8) % 24);
        const size_t want = plainScroll(widths, e.offset(), e.cursor(), width);
        e.scrollTo(width);
        ASSERT_EQ(e.offset(), want) << script << " in " << width << (masked ? " cells, masked" : " cells");
      }
    }
  }
}

TEST(LineEditor, ClickPutsTheCursorOnTheCharacterOrAfterTheText) {
  struct Case {
    int column;
    size_t cursor;
  };
  // "a", a wide character on columns 1-2, "b" on column 3.
  const std::vector<Case> cases = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {40, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    LineEditor e = edited("a\u4e16b^");
    e.scrollTo(20);
    e.clickAt(c.column);
    EXPECT_EQ(e.cursor(), c.cursor);
  }
  LineEditor scrolled = edited(std::string(30, 'x'));
  scrolled.scrollTo(10);
  scrolled.clickAt(0);
  EXPECT_EQ(scrolled.cursor(), scrolled.offset());
}

TEST(CellBuffer, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  CellBuffer b(6, 1);
  EXPECT_EQ(b.put(0, 0, "\u4e16\u4e16\u4e16", Style{}), 6);
  b.put(1, 0, "x", Style{});
  b.put(4, 0, "y", Style{});
  EXPECT_EQ(b.row(0), " x\u4e16y");
  EXPECT_EQ(b.put(5, 0, "\u4e16", Style{}), 1);  // no room for both halves
  EXPECT_EQ(b.row(0), " x\u4e16y");
}

}  // namespace
}  // namespace widgets
