#pragma once
// A Canvas held in memory, cell by cell: what a terminal would show, for tests.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "widgets/widgets.h"

namespace widgets {

class CellBuffer : public Canvas {
 public:
  struct Cell {
    std::string text = " ";  // one grapheme; "" on the right half of a wide one
    Style style;
  };
  CellBuffer(int width, int height);
  int width() const override { return width_; }
  int height() const override { return height_; }
  int put(int x, int y, std::string_view text, Style style) override;
  void fill(Rect r, Style style) override;
  void showCursor(int x, int y) override { cursor_ = std::pair{x, y}; }

  void clear();  // blank cells in the default style, no cursor
  const Cell& at(int x, int y) const { return cells_[index(x, y)]; }
  std::string row(int y) const;  // the row's text, trailing spaces removed
  std::optional<std::pair<int, int>> cursor() const { return cursor_; }

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x); }
  void set(int x, int y, std::string text, Style style, int width);

  int width_, height_;
  std::vector<Cell> cells_;
  std::optional<std::pair<int, int>> cursor_;
};

}  // namespace widgets
