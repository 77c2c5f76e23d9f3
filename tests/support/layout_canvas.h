#pragma once
// A cell buffer Canvas for layout tests: one cell per code point, which is all the texts
// in these tests need, so the check does not lean on the width code under test.
#include <string>
#include <string_view>
#include <vector>

#include "widgets/widgets.h"

namespace widgets::testing {

class CellBuffer : public Canvas {
 public:
  struct Cell {
    std::string text = " ";
    Style style;
  };

  CellBuffer(int width, int height)
      : width_(width), height_(height), cells_(static_cast<std::size_t>(width * height)) {}
  int width() const override { return width_; }
  int height() const override { return height_; }

  int put(int x, int y, std::string_view text, Style style) override {
    int start = x;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t len = 1;
      auto lead = static_cast<unsigned char>(text[i]);
      if (lead >= 0xf0) len = 4; else if (lead >= 0xe0) len = 3; else if (lead >= 0xc0) len = 2;
      if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        at(x, y) = {std::string(text.substr(i, len)), style};
      } else {
        ++outside;
      }
      i += len;
      ++x;
    }
    return x - start;
  }
  void fill(Rect r, Style style) override {
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) put(x, y, " ", style);
  }
  void showCursor(int, int) override {}

  const Cell& cell(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  std::string row(int y) const {
    std::string out;
    for (int x = 0; x < width_; ++x) out += cell(x, y).text;
    return out;
  }
  std::string dump() const {
    std::string out;
    for (int y = 0; y < height_; ++y) out += row(y) + "\n";
    return out;
  }
  int outside = 0;  // characters written past the edge; a clipped draw leaves this 0

 private:
  Cell& at(int x, int y) { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  int width_, height_;
  std::vector<Cell> cells_;
};

}  // namespace widgets::testing
