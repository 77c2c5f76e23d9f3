#include <gtest/gtest.h>

#include "gui/main_screen.h"
#include "support/layout_canvas.h"

namespace {

using widgets::testing::CellBuffer;

std::string rectText(const widgets::Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

// "Panel name: rect" for each item the grid shows at width x height.
std::vector<std::string> shown(const gui::MainScreen& screen, int width, int height) {
  std::vector<std::string> out;
  for (const auto& p : widgets::layoutGrid(screen.grid.shape(), width, height).shown) {
    out.push_back(static_cast<const widgets::TextView*>(p.element)->text() + ": " +
                  rectText(p.rect));
  }
  return out;
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(MainScreen, PanelsAtEachSize) {
  auto screen = gui::makeMainScreen();
  struct Case {
    int width, height;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {120, 40, {"Header: 1,1 118x3", "Footer: 1,36 118x3", "Menu: 1,5 30x30",
                 "Main content: 32,5 56x30", "Side Bar: 89,5 30x30"}},
      {100, 40, {"Header: 1,1 98x3", "Footer: 1,36 98x3", "Menu: 1,5 30x30",
                 "Main content: 32,5 36x30", "Side Bar: 69,5 30x30"}},
      {99, 40, {"Header: 1,1 97x3", "Footer: 1,36 97x3", "Main content: 1,5 97x30"}},
      // Narrower than 64 the middle column has no room and the panels keep 62 cells;
      // lower than 10 the middle row has no lines.
      {63, 9, {"Header: 1,1 62x3", "Footer: 1,6 62x3", "Main content: 1,5 62x0"}},
      {30, 5, {"Header: 1,1 62x3", "Footer: 1,6 62x3", "Main content: 1,5 62x0"}},
      {0, 0, {"Header: 1,1 62x3", "Footer: 1,6 62x3", "Main content: 1,5 62x0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(shown(*screen, c.width, c.height), c.want);
  }
}

TEST(MainScreen, WideScreenCellsAndJoins) {
  auto screen = gui::makeMainScreen();
  CellBuffer buf(120, 40);
  screen->grid.draw(buf, {0, 0, 120, 40});
  SCOPED_TRACE(buf.dump());
  EXPECT_EQ(buf.row(0), "┌" + repeat("─", 118) + "┐");
  EXPECT_EQ(buf.row(4), "├" + repeat("─", 30) + "┬" + repeat("─", 56) + "┬" + repeat("─", 30) + "┤");
  EXPECT_EQ(buf.row(35), "├" + repeat("─", 30) + "┴" + repeat("─", 56) + "┴" + repeat("─", 30) + "┤");
  EXPECT_EQ(buf.row(39), "└" + repeat("─", 118) + "┘");
  EXPECT_EQ(buf.row(6), "│" + repeat(" ", 30) + "│" + repeat(" ", 56) + "│" + repeat(" ", 30) + "│");
  // Each name centred on its panel's first line.
  EXPECT_EQ(buf.row(1), "│" + repeat(" ", 56) + "Header" + repeat(" ", 56) + "│");
  EXPECT_EQ(buf.row(5), "│" + repeat(" ", 13) + "Menu" + repeat(" ", 13) + "│" + repeat(" ", 22) +
                            "Main content" + repeat(" ", 22) + "│" + repeat(" ", 11) + "Side Bar" +
                            repeat(" ", 11) + "│");
  EXPECT_EQ(buf.row(36), "│" + repeat(" ", 56) + "Footer" + repeat(" ", 56) + "│");
  // White on black inside the panels, white lines on the terminal's background.
  EXPECT_EQ(buf.cell(57, 1).style, (widgets::Style{15, 0}));
  EXPECT_EQ(buf.cell(2, 20).style, (widgets::Style{15, 0}));
  EXPECT_EQ(buf.cell(31, 4).style, (widgets::Style{15, -1}));
  EXPECT_EQ(buf.outside, 0);
}

TEST(MainScreen, NarrowScreenHasOneMiddlePanel) {
  auto screen = gui::makeMainScreen();
  CellBuffer buf(99, 40);
  screen->grid.draw(buf, {0, 0, 99, 40});
  SCOPED_TRACE(buf.dump());
  EXPECT_EQ(buf.row(4), "├" + repeat("─", 97) + "┤");
  EXPECT_EQ(buf.row(35), "├" + repeat("─", 97) + "┤");
  EXPECT_EQ(buf.row(5), "│" + repeat(" ", 42) + "Main content" + repeat(" ", 43) + "│");
  for (int y = 0; y < 40; ++y) {
    EXPECT_EQ(buf.row(y).find("Menu"), std::string::npos);
    EXPECT_EQ(buf.row(y).find("Side Bar"), std::string::npos);
  }
}

TEST(MainScreen, SmallScreenIsCutAtItsEdge) {
  auto screen = gui::makeMainScreen();
  CellBuffer buf(50, 9);
  screen->grid.draw(buf, {0, 0, 50, 9});
  SCOPED_TRACE(buf.dump());
  EXPECT_EQ(buf.row(0), "┌" + repeat("─", 49));
  EXPECT_EQ(buf.row(1), "│" + repeat(" ", 28) + "Header" + repeat(" ", 15));
  // The middle row has no lines: the borders above and below it meet.
  EXPECT_EQ(buf.row(4), "├" + repeat("─", 49));
  EXPECT_EQ(buf.row(5), "├" + repeat("─", 49));
  EXPECT_EQ(buf.row(6), "│" + repeat(" ", 28) + "Footer" + repeat(" ", 15));
  EXPECT_EQ(buf.row(8), "│" + repeat(" ", 49));
  EXPECT_EQ(buf.outside, 0);
}

}  // namespace
