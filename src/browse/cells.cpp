// What the panels share: where they are, what a value shows in a cell, how wide a column
// is, and the lower case the tree's filter compares in.
#include <algorithm>
#include <utf8proc.h>

#include "base/text.h"
#include "browse/internal.h"

namespace browse {
namespace {

// Below this width the middle row shows one panel at a time, as the main screen does.
constexpr int kWideScreen = 100;

// More of a value than this is never shown in a cell, so a long value costs no more to
// draw than a short one.
constexpr std::size_t kLookedAt = 512;

// An element that only marks a place in the grid.
class Place : public widgets::Element {
 public:
  void draw(widgets::Canvas&, widgets::Rect) override {}
};

CellText shown(std::string_view value, bool null) {
  CellText out;
  if (null) {
    out.text = kNull;
    out.width = 1;
    out.null = true;
    return out;
  }
  if (value.size() > kLookedAt) {
    // Cut at a character's start, so the escapes stay those of the value.
    std::size_t at = kLookedAt;
    while (at > 0 && (static_cast<unsigned char>(value[at]) & 0xc0) == 0x80) --at;
    value = value.substr(0, at);
    out.cut = true;
  }
  out.text = base::visible(value);
  out.width = base::displayWidth(out.text);
  return out;
}

}  // namespace

void addPanels(widgets::Grid& grid, Panel focus, widgets::Element* header,
               widgets::Element* menu, widgets::Element* main, widgets::Element* side,
               widgets::Element* footer) {
  widgets::Element* alone = focus == Panel::Menu ? menu : focus == Panel::Side ? side : main;
  grid.setRows({3, 0, 3}).setColumns({30, 0, 30}).setBorders(true);
  // Arguments: row, column, row span, column span, minimum grid height and width, focus.
  grid.addItem(header, 0, 0, 1, 3, 0, 0, false)
      .addItem(footer, 2, 0, 1, 3, 0, 0, false)
      .addItem(alone, 1, 0, 1, 3, 0, 0, false)
      .addItem(menu, 1, 0, 1, 1, 0, kWideScreen, false)
      .addItem(main, 1, 1, 1, 1, 0, kWideScreen, false)
      .addItem(side, 1, 2, 1, 1, 0, kWideScreen, false);
}

int editorLines(const Model::State& s, int height) {
  if (!s.editorShown) return 0;
  const int most = std::max(2, height / 2);
  const int want = static_cast<int>(std::min<std::size_t>(s.editor.lines().size(), 1000)) + 1;
  return std::clamp(want, std::min(4, most), most);  // its lines and a rule under them
}

Places placesFor(int width, int height, Panel focus) {
  Place header, menu, main, side, footer;
  widgets::Grid grid;
  addPanels(grid, focus, &header, &menu, &main, &side, &footer);
  Places out;
  for (const auto& p : widgets::layoutGrid(grid.shape(), width, height).shown) {
    if (p.element == &header) out.header = p.rect;
    if (p.element == &footer) out.footer = p.rect;
    if (p.element == &menu) out.menu = p.rect;
    if (p.element == &main) out.main = p.rect;
    if (p.element == &side) out.side = p.rect;
  }
  return out;
}

CellText cellText(const live::Cell& cell) { return shown(cell ? *cell : "", !cell); }
CellText nameText(std::string_view name) { return shown(name, false); }

std::string fitCell(const CellText& text, int width, bool right) {
  if (width <= 0) return {};
  int used = text.width;
  std::string out;
  if (text.width > width || text.cut) {
    // A wide character that does not fit before the ellipsis leaves a blank after it.
    out = base::fitWidth(text.text, width - 1) + "…";
    used = base::displayWidth(out);
    right = false;
  } else {
    out = text.text;
  }
  std::string pad(static_cast<std::size_t>(std::max(0, width - used)), ' ');
  return right ? pad + out : out + pad;
}

ColumnWidths::ColumnWidths(const Model::State& s, std::int64_t top, std::int64_t rows, int room)
    : s_(s), top_(top), rows_(rows), cap_(std::max(1, std::min(kMaxColumnWidth, room))),
      widths_(s.columns.size(), 0) {}

int ColumnWidths::operator[](std::size_t column) const {
  int& w = widths_[column];
  if (w > 0) return w;
  w = std::min(cap_, std::max(1, nameText(s_.columns[column].name).width));
  for (std::int64_t r = top_; r < top_ + rows_ && w < cap_; ++r) {
    const auto* row = s_.rowAt(r);
    if (row == nullptr || column >= row->size()) continue;
    auto t = cellText((*row)[column]);
    w = std::min(cap_, std::max(w, t.cut ? cap_ : t.width));
  }
  return w;
}

std::size_t firstColumn(const ColumnWidths& widths, std::size_t left, std::size_t column,
                        int room) {
  if (widths.size() == 0) return 0;
  column = std::min(column, widths.size() - 1);
  if (column <= left) return column;
  // Back from the cursor's column while the columns from there on fit, each with the
  // line after it.
  std::size_t first = column;
  int cells = widths[column];
  while (first > left && cells + 1 + widths[first - 1] <= room) {
    cells += 1 + widths[first - 1];
    --first;
  }
  return first;
}

bool rightAligned(const live::Column& column) {
  static constexpr std::string_view numeric[] = {
      "smallint", "integer", "bigint", "int", "int2", "int4", "int8", "tinyint", "mediumint",
      "numeric", "decimal", "real", "double precision", "double", "float", "float4", "float8",
      "oid", "money", "bit"};
  std::string type = column.type;
  for (auto& ch : type) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  if (auto paren = type.find('('); paren != std::string::npos) type.resize(paren);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type.ends_with(" unsigned")) type.resize(type.size() - 9);
  return std::find(std::begin(numeric), std::end(numeric), type) != std::end(numeric);
}

std::u32string folded(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::u32string out(text.size(), U'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
      out[i] = static_cast<char32_t>(text[i] >= 'A' && text[i] <= 'Z' ? text[i] - 'A' + 'a' : text[i]);
    return out;
  }
  auto out = base::codePoints(text);
  for (auto& c : out)
    c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return out;
}

}  // namespace browse
