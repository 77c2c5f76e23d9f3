#pragma once
// Layout elements: a grid of rows and columns with optional box-drawing borders, and a
// text view. The grid's layout is a pure function (layoutGrid) so it can be checked
// without drawing anything.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "widgets/widgets.h"

namespace widgets {

// The lines a text shows in `width` cells: split at line feeds, and with wrap on, broken
// at the last space that fits (or inside a word longer than the width).
std::vector<std::string> wrapLines(std::string_view text, int width, bool wrap);

// A canvas that forwards to another but draws only inside clip (also cut to the other's
// edges); characters that would straddle the clip's edge are left out.
class ClipCanvas : public Canvas {
 public:
  ClipCanvas(Canvas& target, Rect clip);
  int width() const override { return target_.width(); }
  int height() const override { return target_.height(); }
  int put(int x, int y, std::string_view text, Style style) override;
  void fill(Rect r, Style style) override;
  void showCursor(int x, int y) override;
  const Rect& clip() const { return clip_; }

 private:
  Canvas& target_;
  Rect clip_;
};

// One element placed in the grid. Spans count grid rows and columns; the item applies
// only while the grid's inner size is at least its minimums.
struct GridItem {
  Element* element = nullptr;
  int row = 0, column = 0, rowSpan = 1, columnSpan = 1;
  int minGridHeight = 0, minGridWidth = 0;
  bool focus = false;  // keys go to this element first
};

// Sizes above 0 are fixed lines (rows) or cells (columns); 0 and below share what the
// fixed sizes and the borders leave, as equally as whole cells allow.
struct GridShape {
  std::vector<int> rowSizes, columnSizes;
  bool borders = false;
  std::vector<GridItem> items;
};

struct GridPlacement {
  std::size_t item = 0;  // index in GridShape::items
  Element* element = nullptr;
  Rect rect;             // relative to the grid's top-left cell; may reach past its edge
};

struct GridLayout {
  std::vector<int> rowHeights, columnWidths;
  std::vector<int> rowY, columnX;  // first line of each row, first cell of each column
  int width = 0, height = 0;       // the whole grid, borders included
  std::vector<GridPlacement> shown;  // at most one per element, in the order items were added
};

// Lays the grid out in an inner size of width x height. Items are taken in order; a later
// item for an element replaces the earlier one unless both of its minimums are smaller.
// Items placed beyond the declared rows or columns add rows or columns of size 0.
GridLayout layoutGrid(const GridShape& shape, int width, int height);

class Grid : public Element {
 public:
  Grid& setRows(std::vector<int> sizes);
  Grid& setColumns(std::vector<int> sizes);
  Grid& setBorders(bool on);
  Grid& setBorderColour(int colour);
  Grid& setBackgroundColour(int colour);  // -1: the terminal's default
  Grid& addItem(Element* element, int row, int column, int rowSpan, int columnSpan,
                int minGridHeight, int minGridWidth, bool focus);
  const GridShape& shape() const { return shape_; }

  // Fills the area with the background, draws the shown items (each cut to its own
  // rectangle and to the area) and, with borders on, light box-drawing lines around them.
  void draw(Canvas& canvas, Rect area) override;
  // g, Home: top left; G, End: bottom; j/k, Down/Up: one row; h/l, Left/Right: one column.
  // The view moves only as far as the grid reaches past the area it was last drawn in.
  bool handleKey(const Key& key) override;
  int rowOffset() const { return rowOffset_; }
  int columnOffset() const { return columnOffset_; }

 private:
  GridShape shape_;
  int borderColour_ = -1, backgroundColour_ = -1;
  int rowOffset_ = 0, columnOffset_ = 0;
  int maxRowOffset_ = 0, maxColumnOffset_ = 0;  // from the last draw
  Element* focusElement_ = nullptr;             // from the last draw
};

class TextView : public Element {
 public:
  enum class Align { Left, Center, Right };
  explicit TextView(std::string text = {});
  TextView& setText(std::string text);
  TextView& setAlign(Align align);
  TextView& setWrap(bool on);
  TextView& setTextColour(int colour);
  TextView& setBackgroundColour(int colour);
  const std::string& text() const { return text_; }

  // Fills the area with the background and writes the lines from its top, each aligned
  // within the area's width; what does not fit is cut.
  void draw(Canvas& canvas, Rect area) override;

 private:
  std::string text_;
  Align align_ = Align::Left;
  bool wrap_ = false;
  int textColour_ = -1, backgroundColour_ = -1;
};

}  // namespace widgets
