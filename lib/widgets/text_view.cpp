// Text measuring, wrapping, clipping and the text view.
#include <algorithm>

#include "base/text.h"
#include "widgets/widgets.h"

namespace widgets {
namespace {

Rect intersect(const Rect& a, const Rect& b) {
  int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

bool isSpace(const base::Grapheme& g) { return g.text == " "; }

std::string joined(const std::vector<base::Grapheme>& gs, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) out += gs[i].text;
  return out;
}

void wrapParagraph(std::string_view line, int width, std::vector<std::string>& out) {
  auto gs = base::splitGraphemes(line);
  std::size_t start = 0;  // first grapheme of the current line
  while (start < gs.size()) {
    int used = 0;
    std::size_t end = start;
    std::size_t lastSpace = gs.size();  // the last space that fits
    while (end < gs.size() && (used + gs[end].width <= width || end == start)) {
      if (isSpace(gs[end])) lastSpace = end;
      used += gs[end].width;
      ++end;
    }
    if (end < gs.size() && !isSpace(gs[end]) && lastSpace != gs.size() && lastSpace > start) {
      end = lastSpace;  // break at the space; the word moves to the next line
    }
    std::size_t next = end;
    while (end > start && isSpace(gs[end - 1])) --end;
    out.push_back(joined(gs, start, end));
    while (next < gs.size() && isSpace(gs[next])) ++next;
    start = next;
  }
}

}  // namespace

std::vector<std::string> wrapLines(std::string_view text, int width, bool wrap) {
  std::vector<std::string> out;
  while (true) {
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!wrap || width <= 0 || base::displayWidth(line) <= width) {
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
  auto gs = base::splitGraphemes(text);
  int cells = 0;
  for (const auto& g : gs) cells += g.width;
  if (y < clip_.y || y >= clip_.y + clip_.height) return cells;
  // The graphemes wholly inside the clip form one run; write it in one call.
  int cx = x, runX = 0;
  std::string run;
  for (const auto& g : gs) {
    if (cx >= clip_.x && cx + g.width <= clip_.x + clip_.width) {
      if (run.empty()) runX = cx;
      run += g.text;
    } else if (!run.empty()) {
      break;
    }
    cx += g.width;
  }
  if (!run.empty()) target_.put(runX, y, run, style);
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
TextView& TextView::setTextColour(int colour) { textColour_ = colour; return *this; }
TextView& TextView::setBackgroundColour(int colour) { backgroundColour_ = colour; return *this; }

void TextView::draw(Canvas& canvas, Rect area) {
  if (area.width <= 0 || area.height <= 0) return;
  ClipCanvas clip(canvas, area);
  Style style{textColour_, backgroundColour_};
  clip.fill(area, style);
  auto lines = wrapLines(text_, area.width, wrap_);
  int count = std::min(static_cast<int>(lines.size()), area.height);
  for (int i = 0; i < count; ++i) {
    const auto& line = lines[static_cast<std::size_t>(i)];
    int spare = area.width - base::displayWidth(line);
    int offset = 0;
    if (align_ == Align::Center) offset = spare / 2;
    if (align_ == Align::Right) offset = spare;
    // A line wider than the area keeps its beginning, whatever the alignment.
    clip.put(area.x + std::max(0, offset), area.y + i, line, style);
  }
}

}  // namespace widgets
