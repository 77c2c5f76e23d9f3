#include "support/cell_buffer.h"

#include <algorithm>

#include "base/text.h"

namespace widgets {

CellBuffer::CellBuffer(int width, int height)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(height_)) {}

void CellBuffer::clear() {
  std::fill(cells_.begin(), cells_.end(), Cell{});
  cursor_.reset();
}

void CellBuffer::set(int x, int y, std::string text, Style style, int width) {
  // Writing over either half of a wide character blanks its other half, as a terminal does.
  if (at(x, y).text.empty() && x > 0) cells_[index(x - 1, y)].text = " ";
  int last = x + width - 1;
  if (last + 1 < width_ && at(last + 1, y).text.empty()) cells_[index(last + 1, y)].text = " ";
  cells_[index(x, y)] = Cell{std::move(text), style};
  if (width == 2) cells_[index(x + 1, y)] = Cell{"", style};
}

int CellBuffer::put(int x, int y, std::string_view text, Style style) {
  if (y < 0 || y >= height_) return 0;
  int used = 0;
  for (auto& g : base::splitGraphemes(text)) {
    if (x >= width_) break;
    if (x >= 0) {
      if (x + g.width > width_) {
        set(x, y, " ", style, 1);  // a wide character that does not fit
        ++used;
        break;
      }
      set(x, y, std::move(g.text), style, g.width);
      used += g.width;
    }
    x += g.width;
  }
  return used;
}

void CellBuffer::fill(Rect r, Style style) {
  for (int y = std::max(0, r.y); y < std::min(height_, r.y + r.height); ++y) {
    for (int x = std::max(0, r.x); x < std::min(width_, r.x + r.width); ++x) set(x, y, " ", style, 1);
  }
}

std::string CellBuffer::row(int y) const {
  std::string out;
  for (int x = 0; x < width_; ++x) out += at(x, y).text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace widgets
