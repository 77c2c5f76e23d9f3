// Text measured the way a terminal lays it out: grapheme clusters, each one or two cells.
#include <utf8proc.h>

#include <algorithm>

#include "base/text.h"

namespace base {

bool isControl(char32_t c) {
  return c > 0x10FFFF || utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_CC;
}

int charWidth(char32_t c) {
  if (isControl(c)) return 0;
  return std::clamp(utf8proc_charwidth(static_cast<utf8proc_int32_t>(c)), 0, 2);
}

std::vector<size_t> graphemeStarts(const std::u32string& cps) {
  std::vector<size_t> starts;
  utf8proc_int32_t state = 0;
  for (size_t i = 0; i < cps.size(); ++i) {
    // A control character always stands alone, so it can be shown as one replacement.
    if (i == 0 || isControl(cps[i]) || isControl(cps[i - 1]) ||
        utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cps[i - 1]),
                                         static_cast<utf8proc_int32_t>(cps[i]), &state)) {
      starts.push_back(i);
    }
  }
  return starts;
}

Grapheme makeGrapheme(std::u32string_view cps) {
  Grapheme g;
  g.width = 0;
  g.text.clear();
  if (cps.size() == 1 && isControl(cps[0])) {
    g.text = encodeUtf8(U'\uFFFD');
    g.width = 1;
    return g;
  }
  for (char32_t c : cps) {
    g.text += encodeUtf8(c);
    g.width = std::max(g.width, charWidth(c));
  }
  if (g.width == 0) {
    // A mark with nothing to sit on would join whatever the terminal has left of it.
    g.text = " " + g.text;
    g.width = 1;
  }
  return g;
}

std::vector<Grapheme> splitGraphemes(std::string_view text) {
  std::u32string cps = codePoints(text);
  std::vector<size_t> starts = graphemeStarts(cps);
  std::vector<Grapheme> out;
  out.reserve(starts.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    size_t end = i + 1 < starts.size() ? starts[i + 1] : cps.size();
    out.push_back(makeGrapheme(std::u32string_view(cps).substr(starts[i], end - starts[i])));
  }
  return out;
}

int displayWidth(std::string_view text) {
  int w = 0;
  for (const auto& g : splitGraphemes(text)) w += g.width;
  return w;
}

std::string fitWidth(std::string_view text, int width) {
  std::string out;
  int used = 0;
  for (const auto& g : splitGraphemes(text)) {
    if (used + g.width > width) break;
    used += g.width;
    out += g.text;
  }
  return out;
}

}  // namespace base
