#pragma once
// Writes what a Terminal's screen shows as an SVG picture: one background rectangle, a
// rectangle per run of cells that share a background colour, and monospace text per run
// of cells that share their foreground colour and attributes.
#include <string>
#include <string_view>

#include "e2e/harness.h"

namespace e2e {

struct SvgStyle {
  double cellWidth = 8.4;    // a 14 px monospace font's advance
  double cellHeight = 18.0;
  double fontSize = 14.0;
  double padding = 12.0;     // around the cells, inside the background
  std::string defaultFg = "#d0d0d0";
  std::string defaultBg = "#1c1c1c";
  std::string title;         // shown as the picture's <title> for screen readers
};

// The screen as an SVG document, rows 0 to rows-1; rows past lastRow (when >= 0) are cut.
std::string screenSvg(const Terminal& terminal, const SvgStyle& style = {}, int lastRow = -1);

// "#rrggbb" for a palette index (xterm's 256 colours) or an RGB colour; empty for Default.
std::string colorHex(const Color& color);

}  // namespace e2e
