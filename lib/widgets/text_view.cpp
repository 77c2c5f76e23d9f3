// Text measuring, wrapping, clipping and the text view.
#include <algorithm>

#include <utf8proc.h>

#include "widgets/widgets.h"

namespace widgets {
namespace {

// One character as the screen shows it: a base character with the zero-width marks that
// follow it, so clipping never separates an accent from its letter.
struct Glyph {
  std::size_t begin = 0, end = 0;  // bytes in the text
  int cells = 0;
};

std::vector<Glyph> glyphs(std::string_view text) {
  std::vector<Glyph> out;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    int cells = 1;  // an invalid byte shows as one replacement character
    std::size_t len = 1;
    if (n > 0) {
      len = static_cast<std::size_t>(n);
      cells = cp < 0x20 || (cp >= 0x7f && cp < 0xa0) ? 0 : utf8proc_charwidth(cp);
    }
    if (cells == 0 && !out.empty()) {
      out.back().end = i + len;
    } else {
      out.push_back({i, i + len, cells});
    }
    i += len;
  }
  return out;
}

Rect intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

void wrapParagraph(std::string_view line, int width, std::vector<std::string>& out) {
  auto gs = glyphs(line);
  std::size_t start = 0;  // first glyph of the current line
  while (start < gs.size()) {
    int used = 0;
    std::size_t end = start;
    std::size_t lastSpace = gs.size();  // glyph index of the last space that fits
    while (end < gs.size() && (used + gs[end].cells <= width || end == start)) {
      if (line[gs[end].begin] == ' ') lastSpace = end;
      used += gs[end].cells;
      ++end;
    }
    std::size_t next = end;
    if (end < gs.size() && line[gs[end].begin] != ' ' && lastSpace != gs.size() &&
        lastSpace > start) {
      end = lastSpace;  // break at the space; the word moves to the next line
      next = lastSpace;
    }
    std::size_t trimmed = end;
    while (trimmed > start && line[gs[trimmed - 1].begin] == ' ') --trimmed;
    out.emplace_back(line.substr(gs[start].begin,
                                 trimmed > start ? gs[trimmed - 1].end - gs[start].begin : 0));
    while (next < gs.size() && line[gs[next].begin] == ' ') ++next;
    start = next;
  }
}

}  // namespace

int textCells(std::string_view text) {
  int cells = 0;
  for (const auto& g : glyphs(text)) cells += g.cells;
  return cells;
}

std::vector<std::string> wrapLines(std::string_view text, int width, bool wrap) {
  std::vector<std::string> out;
  while (true) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!wrap || width <= 0 || textCells(line) <= width) {
      out.emplace_back(line);
    } else {
      wrapParagraph(line, width, out);
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

ClipCanvas::ClipCanvas(Canvas& target, Rect clip)
    : target_(target), clip_(intersect(clip, Rect{0, 0, target.width(), target.height()})) {}

int ClipCanvas::put(int x, int y, std::string_view text, Style style) {
  auto gs = glyphs(text);
  int cells = 0;
  for (const auto& g : gs) cells += g.cells;
  if (y < clip_.y || y >= clip_.y + clip_.height) return cells;
  // The glyphs wholly inside the clip form one run; write it in one call.
  int cx = x, runX = 0;
  std::size_t runBegin = 0, runEnd = 0;
  bool inRun = false;
  for (const auto& g : gs) {
    bool inside = cx >= clip_.x && cx + g.cells <= clip_.x + clip_.width;
    if (inside) {
      if (!inRun) runX = cx, runBegin = g.begin, inRun = true;
      runEnd = g.end;
    } else if (inRun) {
      break;
    }
    cx += g.cells;
  }
  if (inRun) target_.put(runX, y, text.substr(runBegin, runEnd - runBegin), style);
  return cells;
}

void ClipCanvas::fill(Rect r, Style style) {
  auto visible = intersect(r, clip_);
  if (visible.width > 0 && visible.height > 0) target_.fill(visible, style);
}

void ClipCanvas::showCursor(int x, int y) {
  if (clip_.contains(x, y)) target_.showCursor(x, y);
}

TextView::TextView(std::string text) : text_(std::move(text)) {}
TextView& TextView::setText(std::string text) { text_ = std::move(text); return *this; }
TextView& TextView::setAlign(Align align) { align_ = align; return *this; }
TextView& TextView::setWrap(bool on) { wrap_ = on; return *this; }
TextView& TextView::setTextColor(int color) { textColor_ = color; return *this; }
TextView& TextView::setBackgroundColor(int color) { backgroundColor_ = color; return *this; }

void TextView::draw(Canvas& canvas, Rect area) {
  if (area.width <= 0 || area.height <= 0) return;
  ClipCanvas clip(canvas, area);
  Style style{textColor_, backgroundColor_};
  clip.fill(area, style);
  auto lines = wrapLines(text_, area.width, wrap_);
  int count = std::min(static_cast<int>(lines.size()), area.height);
  for (int i = 0; i < count; ++i) {
    const auto& line = lines[static_cast<std::size_t>(i)];
    int spare = area.width - textCells(line);
    int offset = 0;
    if (align_ == Align::Center) offset = spare / 2;
    if (align_ == Align::Right) offset = spare;
    // A line wider than the area keeps its beginning, whatever the alignment.
    clip.put(area.x + std::max(0, offset), area.y + i, line, style);
  }
}

}  // namespace widgets
