// The grid: layout rule, drawing with joined box-drawing borders, and moving the view.
#include <algorithm>
#include <cstdint>
#include <map>

#include "widgets/widgets.h"

namespace widgets {
namespace {

// Gives each size > 0 its own value and splits what is left of total among the others,
// the first ones taking the odd cells. A remainder below 0 leaves them 0.
std::vector<int> shareSizes(const std::vector<int>& sizes, int total, int borderCells) {
  int fixed = 0;
  int flexible = 0;
  for (int s : sizes) {
    // A negative size counts as flexible too, just like 0.
    if (s > 0) fixed += s; else ++flexible;
  }
  // The borders come off before sharing, so sizes {10, 0, 0} in 31 cells with 4 border cells leave
  // 17, which become 9 and 8.
  int rest = std::max(0, total - fixed - borderCells);
  std::vector<int> out;
  out.reserve(sizes.size());
  int index = 0;
  for (int s : sizes) {
    if (s > 0) {
      out.push_back(s);
    } else {
      // Division by zero can't happen here: reaching this branch means the loop above counted at
      // least this one size in flexible.
      out.push_back(rest / flexible + (index < rest % flexible ? 1 : 0));
      ++index;
    }
  }
  return out;
}

// Start of each row (or column) and the whole length, borders included.
std::vector<int> positions(const std::vector<int>& sizes, bool borders, int& length) {
  int gap = borders ? 1 : 0;
  // With borders, position 0 is the outer line, so sizes {3, 4} start at 1 and 5 and the length is
  // 10, closing line included.
  int pos = gap;
  std::vector<int> out;
  out.reserve(sizes.size());
  for (int s : sizes) {
    out.push_back(pos);
    pos += s + gap;
  }
  // An empty list has no length at all, not even the outer line that pos already counts.
  length = sizes.empty() ? 0 : pos;
  return out;
}

// A span also covers the border lines between its rows or columns: {3, 4} spanned by 2 gives 8
// with borders, 7 without. The caller must keep first + span within sizes, which layoutGrid does
// by growing the lists beforehand.
int spanLength(const std::vector<int>& sizes, int first, int span, bool borders) {
  int len = 0;
  for (int i = first; i < first + span; ++i) len += sizes[static_cast<std::size_t>(i)];
  return len + (borders ? span - 1 : 0);
}

// How far the view may move: the first row (or column) from whose leading border the
// rest of the grid fits in `room`; 0 when the whole grid fits.
int maxOffset(const std::vector<int>& starts, int length, int room, bool borders) {
  if (length <= room || starts.empty()) return 0;
  int gap = borders ? 1 : 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // For sizes {3, 4, 5} with borders the starts are 1, 5 and 10 and the length is 16. In a room
    // of 12 the answer is 1, because 16 - (5 - 1) just fits.
    if (length - (starts[i] - gap) <= room) return static_cast<int>(i);
  }
  // Even the last row alone is larger than the room, so the view may still go as far as its start.
  return static_cast<int>(starts.size()) - 1;
}

// Rectangles that don't overlap give a width or height of 0, never a negative one, so callers need
// only test for sizes above 0.
Rect intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// One bit for each direction in which a line leaves the cell. Bits from adjoining items are ORed
// together, so a top right corner (Left | Down) meeting a top left one (Right | Down) becomes "┬".
enum : std::uint8_t { Up = 1, Down = 2, Left = 4, Right = 8 };

const char* boxCharacter(std::uint8_t joins) {
  switch (joins) {
    case Left | Right: return "─";
    case Up | Down: return "│";
    case Right | Down: return "┌";
    case Left | Down: return "┐";
    case Right | Up: return "└";
    case Left | Up: return "┘";
    case Up | Down | Right: return "├";
    case Up | Down | Left: return "┤";
    case Left | Right | Down: return "┬";
    case Left | Right | Up: return "┴";
    case Up | Down | Left | Right: return "┼";
    case Left: case Right: return "─";
    default: return "│";  // Up or Down alone
  }
}

}  // namespace

GridLayout layoutGrid(const GridShape& shape, int width, int height) {
  GridLayout layout;
  std::vector<int> rows = shape.rowSizes, columns = shape.columnSizes;
  std::vector<const GridItem*> valid(shape.items.size(), nullptr);
  for (std::size_t i = 0; i < shape.items.size(); ++i) {
    const auto& item = shape.items[i];
    // Skipped items keep a null entry in valid. The check also keeps negative numbers out of the
    // casts to size_t below.
    if (item.rowSpan <= 0 || item.columnSpan <= 0 || item.row < 0 || item.column < 0) continue;
    valid[i] = &item;
    // Added rows get size 0 and so share the free space. This happens before the minimum sizes are
    // checked, so an item too demanding to be shown still enlarges the grid.
    rows.resize(std::max(rows.size(), static_cast<std::size_t>(item.row + item.rowSpan)), 0);
    columns.resize(
        std::max(columns.size(), static_cast<std::size_t>(item.column + item.columnSpan)), 0);
  }

  // Which item shows each element: the last applicable one, unless it asks less on both axes.
  std::map<const Element*, std::size_t> chosen;
  for (std::size_t i = 0; i < shape.items.size(); ++i) {
    const GridItem* item = valid[i];
    if (item == nullptr || width < item->minGridWidth || height < item->minGridHeight) continue;
    auto [it, inserted] = chosen.try_emplace(item->element, i);
    if (inserted) continue;
    const auto& earlier = shape.items[it->second];
    // Against an earlier item asking for 80 by 24, a later one asking for 0 by 0 loses, while one
    // asking for 0 by 24 wins because it is not lower on both axes.
    if (item->minGridWidth < earlier.minGridWidth && item->minGridHeight < earlier.minGridHeight)
      continue;
    it->second = i;
  }

  // n rows are enclosed by n + 1 lines.
  int rowBorders = shape.borders ? static_cast<int>(rows.size()) + 1 : 0;
  int columnBorders = shape.borders ? static_cast<int>(columns.size()) + 1 : 0;
  layout.rowHeights = shareSizes(rows, height, rowBorders);
  layout.columnWidths = shareSizes(columns, width, columnBorders);
  layout.rowY = positions(layout.rowHeights, shape.borders, layout.height);
  layout.columnX = positions(layout.columnWidths, shape.borders, layout.width);

  // The map is ordered by pointer, which says nothing about the items. Sorting the indices
  // restores the order of adding, so where items overlap the later one is drawn on top.
  std::vector<std::size_t> order;
  for (const auto& [element, index] : chosen) order.push_back(index);
  std::sort(order.begin(), order.end());
  for (std::size_t index : order) {
    const auto& item = shape.items[index];
    Rect r;
    r.x = layout.columnX[static_cast<std::size_t>(item.column)];
    r.y = layout.rowY[static_cast<std::size_t>(item.row)];
    r.width = spanLength(layout.columnWidths, item.column, item.columnSpan, shape.borders);
    r.height = spanLength(layout.rowHeights, item.row, item.rowSpan, shape.borders);
    layout.shown.push_back({index, item.element, r});
  }
  return layout;
}

Grid& Grid::setRows(std::vector<int> sizes) { shape_.rowSizes = std::move(sizes); return *this; }
Grid& Grid::setColumns(std::vector<int> sizes) { shape_.columnSizes = std::move(sizes); return *this; }
Grid& Grid::setBorders(bool on) { shape_.borders = on; return *this; }
Grid& Grid::setBorderColour(int colour) { borderColour_ = colour; return *this; }
Grid& Grid::setBackgroundColour(int colour) { backgroundColour_ = colour; return *this; }

// The element is kept by pointer, so it must outlive its use in the grid. Note that the minimum
// height comes before the minimum width.
Grid& Grid::addItem(Element* element, int row, int column, int rowSpan, int columnSpan,
                    int minGridHeight, int minGridWidth, bool focus) {
  shape_.items.push_back(
      {element, row, column, rowSpan, columnSpan, minGridHeight, minGridWidth, focus});
  return *this;
}

// Besides drawing, this refreshes what handleKey relies on: the scroll limits and the element that
// gets keys first.
void Grid::draw(Canvas& canvas, Rect area) {
  ClipCanvas clip(canvas, area);
  Style style{borderColour_, backgroundColour_};
  clip.fill(area, style);
  auto layout = layoutGrid(shape_, area.width, area.height);

  // Flexible sizes shrink to 0 before anything overflows, so scrolling is possible only when fixed
  // sizes and borders exceed the area. The stored offsets are clamped again on every draw because
  // a resize or a changed layout can lower the limits.
  maxRowOffset_ = maxOffset(layout.rowY, layout.height, area.height, shape_.borders);
  maxColumnOffset_ = maxOffset(layout.columnX, layout.width, area.width, shape_.borders);
  rowOffset_ = std::clamp(rowOffset_, 0, maxRowOffset_);
  columnOffset_ = std::clamp(columnOffset_, 0, maxColumnOffset_);
  int gap = shape_.borders ? 1 : 0;
  int dy = layout.rowY.empty() ? 0 : layout.rowY[static_cast<std::size_t>(rowOffset_)] - gap;
  int dx = layout.columnX.empty()
               ? 0 : layout.columnX[static_cast<std::size_t>(columnOffset_)] - gap;

  focusElement_ = nullptr;
  const int w = area.width, h = area.height;
  std::vector<std::uint8_t> joins(static_cast<std::size_t>(std::max(0, w) * std::max(0, h)), 0);
  auto mark = [&](int x, int y, std::uint8_t bits) {  // x, y relative to the area
    // Without the test on x, a point beyond the right edge would land in the next line of joins.
    if (x >= 0 && y >= 0 && x < w && y < h) joins[static_cast<std::size_t>(y * w + x)] |= bits;
  };

  for (const auto& placed : layout.shown) {
    Rect r{placed.rect.x - dx + area.x, placed.rect.y - dy + area.y, placed.rect.width,
           placed.rect.height};
    // With several focus items shown, the last one wins, even if it is scrolled out of view.
    if (shape_.items[placed.item].focus) focusElement_ = placed.element;
    auto visible = intersect(r, clip.clip());
    if (placed.element != nullptr && visible.width > 0 && visible.height > 0) {
      ClipCanvas cell(clip, visible);
      // The element receives its full rectangle while the canvas covers just the visible part, so
      // a partly scrolled element keeps its layout instead of being squeezed.
      placed.element->draw(cell, r);
    }
    if (!shape_.borders) continue;
    // The lines lie one cell outside the item. An item 3 wide starting at 1 has them at 0 and 4,
    // and its neighbour starting at 5 has its left line at 4 too, so both mark the same cells.
    int left = r.x - area.x - 1, right = r.x - area.x + r.width;
    int top = r.y - area.y - 1, bottom = r.y - area.y + r.height;
    // Only the part of each line inside the area is walked.
    for (int x = std::max(left + 1, 0); x < std::min(right, w); ++x) {
      mark(x, top, Left | Right);
      mark(x, bottom, Left | Right);
    }
    for (int y = std::max(top + 1, 0); y < std::min(bottom, h); ++y) {
      mark(left, y, Up | Down);
      mark(right, y, Up | Down);
    }
    mark(left, top, Right | Down);
    mark(right, top, Left | Down);
    mark(left, bottom, Right | Up);
    mark(right, bottom, Left | Up);
  }

  // One write per run of border cells on a line.
  for (int y = 0; y < h; ++y) {
    // The header has no increment because the body advances x, by one blank cell or by a whole
    // run. Borders are written after all elements and so lie over them.
    for (int x = 0; x < w;) {
      if (joins[static_cast<std::size_t>(y * w + x)] == 0) { ++x; continue; }
      int start = x;
      std::string run;
      for (; x < w && joins[static_cast<std::size_t>(y * w + x)] != 0; ++x)
        run += boxCharacter(joins[static_cast<std::size_t>(y * w + x)]);
      clip.put(area.x + start, area.y + y, run, style);
    }
  }
}

bool Grid::handleKey(const Key& key) {
  if (focusElement_ != nullptr && focusElement_->handleKey(key)) return true;
  // Other kinds of key leave rune at 0, which matches none of the letters below.
  char32_t rune = key.kind == Key::Kind::Rune ? key.rune : 0;
  if (rune == U'g' || key.kind == Key::Kind::Home) {
    rowOffset_ = 0;
    columnOffset_ = 0;
  } else if (rune == U'G' || key.kind == Key::Kind::End) {
    // Only the rows jump to the end; the column offset stays, unlike the jump to the start, which
    // resets both.
    rowOffset_ = maxRowOffset_;
  } else if (rune == U'j' || key.kind == Key::Kind::Down) {
    rowOffset_ = std::min(rowOffset_ + 1, maxRowOffset_);
  } else if (rune == U'k' || key.kind == Key::Kind::Up) {
    rowOffset_ = std::max(rowOffset_ - 1, 0);
  } else if (rune == U'h' || key.kind == Key::Kind::Left) {
    columnOffset_ = std::max(columnOffset_ - 1, 0);
  } else if (rune == U'l' || key.kind == Key::Kind::Right) {
    columnOffset_ = std::min(columnOffset_ + 1, maxColumnOffset_);
  } else {
    return false;
  }
  // A movement key counts as handled even when the view is already at its limit. The new offset
  // shows at the next draw.
  return true;
}

}  // namespace widgets
