#include <gtest/gtest.h>

#include "support/cell_buffer.h"
#include "support/layout_canvas.h"
#include "widgets/widgets.h"

namespace {

using widgets::GridShape;
using widgets::Rect;
using widgets::testing::CellBuffer;

struct Dummy : widgets::Element {
  void draw(widgets::Canvas&, Rect) override {}
};

std::string rectText(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// "element:rect" for each shown item, element named by its index in `elements`.
std::vector<std::string> shownText(const widgets::GridLayout& layout,
                                   const std::vector<Dummy*>& elements) {
  std::vector<std::string> out;
  for (const auto& p : layout.shown) {
    std::size_t i = 0;
    while (i < elements.size() && elements[i] != p.element) ++i;
    out.push_back(std::to_string(i) + ":" + rectText(p.rect));
  }
  return out;
}

TEST(GridLayout, SizesShareTheRestAndBordersTakeOneCellEach) {
  struct Case {
    std::vector<int> sizes;
    bool borders;
    int total;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {{3, 0, 3}, true, 40, {3, 30, 3}},
      {{30, 0, 30}, true, 99, {30, 35, 30}},
      {{30, 0, 30}, true, 63, {30, 0, 30}},   // a share below 0 becomes 0
      {{0, 0, 0}, false, 10, {4, 3, 3}},      // as equally as whole cells allow
      {{0, 0, 0}, true, 10, {2, 2, 2}},
      {{0, 5, -2}, false, 9, {2, 5, 2}},      // a size below 0 shares like 0
      {{4}, true, 0, {4}},                    // a fixed size stays, cut when drawn
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.sizes) + " in " + std::to_string(c.total));
    GridShape rows{c.sizes, {1}, c.borders, {}};
    EXPECT_EQ(widgets::layoutGrid(rows, 1, c.total).rowHeights, c.want);
    GridShape columns{{1}, c.sizes, c.borders, {}};
    EXPECT_EQ(widgets::layoutGrid(columns, c.total, 1).columnWidths, c.want);
  }
}

TEST(GridLayout, ItemsApplyReplaceAndSpan) {
  Dummy a, b, c;
  std::vector<Dummy*> names = {&a, &b, &c};
  // Two rows of 2 and two columns of 3, with borders: rows at 1 and 4, columns at 1 and 5.
  auto shape = [&](std::vector<widgets::GridItem> items) {
    return GridShape{{2, 2}, {3, 3}, true, std::move(items)};
  };
  struct Case {
    std::string name;
    GridShape shape;
    int width, height;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"a span covers the border between its cells",
       shape({{&a, 0, 0, 2, 2, 0, 0, false}}), 9, 7, {"0:1,1 7x5"}},
      {"items show in the order they were added",
       shape({{&b, 1, 1, 1, 1, 0, 0, false}, {&a, 0, 0, 1, 1, 0, 0, false}}), 9, 7,
       {"1:5,4 3x2", "0:1,1 3x2"}},
      {"a later item replaces an earlier one for the same element",
       shape({{&a, 0, 0, 1, 2, 0, 0, false}, {&a, 1, 1, 1, 1, 0, 5, false}}), 9, 7,
       {"0:5,4 3x2"}},
      {"a replacement lands at its own place in the order",
       shape({{&a, 0, 0, 1, 2, 0, 0, false}, {&b, 1, 0, 1, 1, 0, 0, false},
             {&a, 1, 1, 1, 1, 0, 0, false}}), 9, 7,
       {"1:1,4 3x2", "0:5,4 3x2"}},
      {"no replacement when both minimums are smaller",
       shape({{&a, 0, 0, 1, 2, 3, 3, false}, {&a, 1, 1, 1, 1, 2, 2, false}}), 9, 7,
       {"0:1,1 7x2"}},
      {"replacement when only one minimum is smaller",
       shape({{&a, 0, 0, 1, 2, 3, 3, false}, {&a, 1, 1, 1, 1, 2, 4, false}}), 9, 7,
       {"0:5,4 3x2"}},
      {"an item waits for its minimum width and height",
       shape({{&a, 0, 0, 1, 1, 0, 10, false}, {&b, 0, 1, 1, 1, 8, 0, false},
             {&c, 1, 0, 1, 1, 7, 9, false}}), 9, 7, {"2:1,4 3x2"}},
      {"spans of 0 or less never apply",
       shape({{&a, 0, 0, 0, 1, 0, 0, false}, {&b, 0, 0, 1, -1, 0, 0, false}}), 9, 7, {}},
      {"an item past the declared columns adds a shared one",
       shape({{&a, 0, 2, 1, 1, 0, 0, false}}), 14, 7, {"0:9,1 4x2"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(shownText(widgets::layoutGrid(tc.shape, tc.width, tc.height), names), tc.want);
  }
}

TEST(GridLayout, WithoutBordersRowsAndColumnsTouch) {
  Dummy a;
  GridShape shape{{1, 0}, {2, 0}, false, {{&a, 1, 1, 1, 1, 0, 0, false}}};
  auto layout = widgets::layoutGrid(shape, 10, 5);
  ASSERT_EQ(layout.shown.size(), 1u);
  EXPECT_EQ(rectText(layout.shown[0].rect), "2,1 8x4");
  EXPECT_EQ(layout.width, 10);
  EXPECT_EQ(layout.height, 5);
}

// A 2x2 grid of text views with borders shows every kind of join.
struct TwoByTwo {
  widgets::TextView tl{"a"}, tr{"b"}, bl{"c"}, br{"d"};
  widgets::Grid grid;
  TwoByTwo() {
    grid.setRows({1, 1}).setColumns({2, 2}).setBorders(true).setBorderColour(15);
    grid.addItem(&tl, 0, 0, 1, 1, 0, 0, false).addItem(&tr, 0, 1, 1, 1, 0, 0, false);
    grid.addItem(&bl, 1, 0, 1, 1, 0, 0, false).addItem(&br, 1, 1, 1, 1, 0, 0, false);
  }
};

TEST(GridDraw, BordersJoinAtCornersTeesAndCrossings) {
  TwoByTwo g;
  CellBuffer buf(7, 5);
  g.grid.draw(buf, {0, 0, 7, 5});
  EXPECT_EQ(buf.dump(),
            "┌──┬──┐\n"
            "│a │b │\n"
            "├──┼──┤\n"
            "│c │d │\n"
            "└──┴──┘\n");
  EXPECT_EQ(buf.cell(3, 2).style, (widgets::Style{15, -1}));
  EXPECT_EQ(buf.outside, 0);
}

TEST(GridDraw, SpansAndEmptyRowsJoinTheirBorders) {
  widgets::TextView top{"top"}, left{"l"}, right{"r"}, gone{"x"};
  widgets::Grid grid;
  grid.setRows({1, 0, 1}).setColumns({1, 1}).setBorders(true);
  grid.addItem(&top, 0, 0, 1, 2, 0, 0, false);
  grid.addItem(&gone, 1, 0, 1, 2, 0, 0, false);  // row of 0 lines: its frame still joins
  grid.addItem(&left, 2, 0, 1, 1, 0, 0, false);
  grid.addItem(&right, 2, 1, 1, 1, 0, 0, false);
  CellBuffer buf(5, 6);
  grid.draw(buf, {0, 0, 5, 6});
  EXPECT_EQ(buf.dump(),
            "┌───┐\n"
            "│top│\n"
            "├───┤\n"
            "├─┬─┤\n"
            "│l│r│\n"
            "└─┴─┘\n");
}

TEST(GridDraw, ClipsAtTheAreaAndKeysMoveTheViewOnlyWhenItDoesNotFit) {
  TwoByTwo g;
  CellBuffer buf(9, 6);
  // Drawn at 5x4 inside a larger canvas: nothing may land outside the area.
  g.grid.draw(buf, {1, 1, 5, 4});
  EXPECT_EQ(buf.dump(),
            "         \n"
            " ┌──┬─   \n"
            " │a │b   \n"
            " ├──┼─   \n"
            " │c │d   \n"
            "         \n");

  using K = widgets::Key;
  auto press = [&](K key) {
    EXPECT_TRUE(g.grid.handleKey(key));
    g.grid.draw(buf, {1, 1, 5, 4});
  };
  press({K::Kind::Rune, U'j'});
  EXPECT_EQ(buf.row(1), " ├──┼─   ");
  EXPECT_EQ(buf.row(3), " └──┴─   ");
  EXPECT_EQ(buf.row(4), "         ");
  press({K::Kind::Down, 0});  // already at the bottom
  EXPECT_EQ(g.grid.rowOffset(), 1);
  press({K::Kind::Right, 0});
  EXPECT_EQ(buf.row(2), " │d │    ");
  press({K::Kind::Rune, U'g'});
  EXPECT_EQ(g.grid.rowOffset(), 0);
  EXPECT_EQ(g.grid.columnOffset(), 0);
  press({K::Kind::End, 0});
  EXPECT_EQ(g.grid.rowOffset(), 1);
  press({K::Kind::Rune, U'k'});
  press({K::Kind::Left, 0});
  EXPECT_EQ(buf.row(1), " ┌──┬─   ");
  EXPECT_FALSE(g.grid.handleKey({K::Kind::Rune, U'x'}));

  // At a size that holds the whole grid the keys change nothing.
  CellBuffer whole(7, 5);
  g.grid.draw(whole, {0, 0, 7, 5});
  auto before = whole.dump();
  for (K key : {K{K::Kind::Rune, U'G'}, K{K::Kind::Rune, U'l'}, K{K::Kind::Down, 0}}) {
    EXPECT_TRUE(g.grid.handleKey(key));
    g.grid.draw(whole, {0, 0, 7, 5});
  }
  EXPECT_EQ(whole.dump(), before);
}

TEST(GridDraw, ShrinkingBackToFitDropsTheOffset) {
  TwoByTwo g;
  CellBuffer small(7, 3), whole(7, 5);
  g.grid.draw(small, {0, 0, 7, 3});
  g.grid.handleKey({widgets::Key::Kind::Rune, U'G'});
  g.grid.draw(whole, {0, 0, 7, 5});
  EXPECT_EQ(whole.row(0), "┌──┬──┐");
  EXPECT_EQ(g.grid.rowOffset(), 0);
}

TEST(ClipCanvas, LeavesOutCharactersThatStraddleItsEdge) {
  widgets::CellBuffer buf(6, 2);  // the toolkit's buffer, which knows wide characters
  widgets::ClipCanvas clip(buf, {1, 0, 4, 1});
  EXPECT_EQ(clip.put(0, 0, "ab\xe4\xb8\x96\xe4\xb8\x96", {}), 6);
  EXPECT_EQ(buf.row(0), " b\xe4\xb8\x96");  // "a" and the second wide one cross the edge
  clip.put(2, 1, "cd", {});                     // a line outside the clip
  EXPECT_EQ(buf.row(1), "");
  clip.fill({0, 0, 6, 2}, {1, 2});
  EXPECT_EQ(buf.at(0, 0).style, widgets::Style{});
  EXPECT_EQ(buf.at(1, 0).style, (widgets::Style{1, 2}));
  EXPECT_EQ(buf.at(5, 0).style, widgets::Style{});
  EXPECT_EQ(buf.at(1, 1).style, widgets::Style{});
}

TEST(TextView, WrapsAlignsAndFillsItsBackground) {
  widgets::TextView view("Main content");
  view.setAlign(widgets::TextView::Align::Center).setWrap(true).setTextColour(15)
      .setBackgroundColour(0);
  CellBuffer buf(12, 3);
  view.draw(buf, {1, 0, 10, 2});
  EXPECT_EQ(buf.row(0), "    Main    ");
  EXPECT_EQ(buf.row(1), "  content   ");
  EXPECT_EQ(buf.row(2), "            ");
  EXPECT_EQ(buf.cell(1, 1).style, (widgets::Style{15, 0}));
  EXPECT_EQ(buf.cell(0, 1).style, (widgets::Style{}));
  EXPECT_EQ(buf.cell(1, 2).style, (widgets::Style{}));  // below the area: untouched

  view.setWrap(false);
  view.draw(buf, {1, 0, 10, 2});
  EXPECT_EQ(buf.row(0), " Main conte ");  // too wide: its beginning shows, cut at the edge
  EXPECT_EQ(buf.outside, 0);
}

TEST(TextView, WrapLines) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"Side Bar", 30, {"Side Bar"}},
      {"one two three", 7, {"one two", "three"}},
      {"one  two", 4, {"one", "two"}},
      {"abcdefgh", 3, {"abc", "def", "gh"}},
      {"a\nb c", 1, {"a", "b", "c"}},
      {"\xe4\xb8\x96\xe4\xb8\x96", 3, {"\xe4\xb8\x96", "\xe4\xb8\x96"}},  // wide characters
      {"", 5, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(widgets::wrapLines(c.text, c.width, true), c.want);
  }
}

}  // namespace
