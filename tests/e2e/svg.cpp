/*
 * Turns a terminal's cells into SVG text by splitting each row into runs of cells with the same
 * look. lookOf settles a cell's final colours through colorHex and the style's defaults, and
 * screenSvg extends a run until that look changes. Inside a run, box-drawing characters become
 * path strokes while other characters stay text. Backgrounds, strokes and text are gathered
 * separately and joined at the end in that order, because SVG paints later elements over earlier
 * ones.
 */
#include "e2e/svg.h"

#include <array>
#include <cstdio>
#include <map>

namespace e2e {
namespace {

// The 16 basic colours as xterm draws them.
constexpr std::array<const char*, 16> kBasic = {
    "#000000", "#cd0000", "#00cd00", "#cdcd00", "#0000ee", "#cd00cd", "#00cdcd", "#e5e5e5",
    "#7f7f7f", "#ff0000", "#00ff00", "#ffff00", "#5c5cff", "#ff00ff", "#00ffff", "#ffffff"};

// The masks hold each channel to two digits, so the result is 7 characters and fills buf exactly
// with its terminator.
std::string hex(int r, int g, int b) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r & 0xff, g & 0xff, b & 0xff);
  return buf;
}

std::string escapeXml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Rounds to one decimal and drops a trailing ".0", so 12.0 gives "12" and 70.8 stays "70.8".
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string s = buf;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s;
}

struct Look {
  std::string fg, bg;
  bool bold = false, underline = false;
  bool operator==(const Look&) const = default;
};

// Defaults are filled in before the reverse swap, so a reversed cell with default colours still
// ends up with two real colours. Swapping first would leave empty strings that the defaults then
// undo.
Look lookOf(const Cell& cell, const SvgStyle& style) {
  Look look;
  look.fg = colorHex(cell.fg);
  look.bg = colorHex(cell.bg);
  if (look.fg.empty()) look.fg = style.defaultFg;
  if (look.bg.empty()) look.bg = style.defaultBg;
  if (cell.reverse) std::swap(look.fg, look.bg);
  look.bold = cell.bold;
  look.underline = cell.underline;
  return look;
}

// Light box-drawing characters are drawn as strokes from the cell's centre to the edges
// they name, so borders join whatever the viewer's font and line height.
enum Edge : unsigned { Up = 1, Down = 2, Left = 4, Right = 8 };

// Matches the cell's whole text, not a prefix. Every table entry names at least two edges, so 0
// can stand for "not a box character".
unsigned boxEdges(std::string_view text) {
  struct Box {
    std::string_view glyph;
    unsigned edges;
  };
  static constexpr Box boxes[] = {
      {"─", Left | Right},       {"│", Up | Down},          {"┌", Right | Down},
      {"┐", Left | Down},        {"└", Up | Right},         {"┘", Up | Left},
      {"├", Up | Down | Right},  {"┤", Up | Down | Left},   {"┬", Left | Right | Down},
      {"┴", Left | Right | Up},  {"┼", Up | Down | Left | Right},
      {"╭", Right | Down},       {"╮", Left | Down},        {"╯", Up | Left},
      {"╰", Up | Right}};
  for (const Box& box : boxes) {
    if (box.glyph == text) return box.edges;
  }
  return 0;
}

}  // namespace

std::string colorHex(const Color& color) {
  switch (color.kind) {
    case Color::Kind::Default: return "";
    case Color::Kind::Rgb: return hex(color.r, color.g, color.b);
    case Color::Kind::Indexed: break;
  }
  int i = color.index;
  // An index outside 0 to 255 falls through all three ranges and gives "", which lookOf treats
  // like Default.
  if (i >= 0 && i < 16) return kBasic[static_cast<std::size_t>(i)];
  if (i >= 16 && i < 232) {
    static constexpr std::array<int, 6> levels = {0, 95, 135, 175, 215, 255};
    // The cube index is a three-digit number in base 6, red first. Index 79 gives n = 63, digits
    // 1, 4, 3, levels 95, 215, 175 and so "#5fd7af".
    int n = i - 16;
    return hex(levels[static_cast<std::size_t>(n / 36)], levels[static_cast<std::size_t>(n / 6 % 6)],
               levels[static_cast<std::size_t>(n % 6)]);
  }
  if (i >= 232 && i < 256) {
    int v = 8 + 10 * (i - 232);
    return hex(v, v, v);
  }
  return "";
}

std::string screenSvg(const Terminal& terminal, const SvgStyle& style, int lastRow) {
  const int cols = terminal.cols();
  // lastRow is inclusive, so 0 keeps one row; a negative value or one past the screen keeps them
  // all.
  const int rows = lastRow >= 0 && lastRow < terminal.rows() ? lastRow + 1 : terminal.rows();
  const double width = cols * style.cellWidth + 2 * style.padding;
  const double height = rows * style.cellHeight + 2 * style.padding;
  // Text sits on a baseline about four fifths down the cell.
  const double baseline = style.cellHeight * 0.78;

  std::string back, text;
  std::map<std::string, std::string> strokes;  // path data by colour
  for (int y = 0; y < rows; ++y) {
    const double top = style.padding + y * style.cellHeight;
    int x = 0;
    while (x < cols) {
      Cell first = terminal.cell(x, y);
      Look look = lookOf(first, style);
      int end = x;
      // The text stops after the run's last visible cell; the background covers it all.
      std::string run, shown;
      int shownEnd = x;
      while (end < cols) {
        Cell c = terminal.cell(end, y);
        // A zero-width cell stays in the run whatever its look, so a wide character is not split
        // from its right half. The first cell matches its own look, so end moves at least one cell
        // and the outer loop ends.
        if (c.width != 0 && !(lookOf(c, style) == look)) break;
        if (unsigned edges = boxEdges(c.text)) {
          // For "┌" at column 0, row 2 with the default style, the centre is 16.2, 57 and the
          // strokes are "M16.2 57V66M16.2 57H20.4".
          const double cx = style.padding + (end + 0.5) * style.cellWidth;
          const double cy = top + style.cellHeight / 2;
          std::string& d = strokes[look.fg];
          const std::string centre = "M" + num(cx) + " " + num(cy);
          if (edges & Up) d += centre + "V" + num(top);
          if (edges & Down) d += centre + "V" + num(top + style.cellHeight);
          if (edges & Left) d += centre + "H" + num(cx - style.cellWidth / 2);
          if (edges & Right) d += centre + "H" + num(cx + style.cellWidth / 2);
          // The space keeps the column occupied, so text later in the run stays in its place. Only
          // the local copy of the cell changes.
          c.text = " ";
        }
        run += c.text;
        ++end;
        if (!c.text.empty() && c.text != " ") {
          // Copies the run so far, inner blanks included; blanks after the last visible cell never
          // reach shown. A run "a b  " leaves "a b" with shownEnd three cells past x.
          shown = run;
          shownEnd = end;
        }
      }
      const double left = style.padding + x * style.cellWidth;
      // Cells with the default background need no rectangle, since the one behind the whole
      // picture already shows there.
      if (look.bg != style.defaultBg) {
        back += "<rect x=\"" + num(left) + "\" y=\"" + num(top) + "\" width=\"" +
                num((end - x) * style.cellWidth) + "\" height=\"" + num(style.cellHeight) + "\" fill=\"" +
                look.bg + "\"/>\n";
      }
      if (!shown.empty()) {
        // A wide character's right half belongs to the text too.
        while (shownEnd < end && terminal.cell(shownEnd, y).width == 0) ++shownEnd;
        const double runWidth = (shownEnd - x) * style.cellWidth;
        // textLength pins the run to its cells, whatever the viewer's monospace font.
        text += "<text x=\"" + num(left) + "\" y=\"" + num(top + baseline) + "\" textLength=\"" +
                num(runWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" + look.fg + "\"";
        if (look.bold) text += " font-weight=\"bold\"";
        if (look.underline) text += " text-decoration=\"underline\"";
        text += ">" + escapeXml(shown) + "</text>\n";
      }
      x = end;
    }
  }

  std::string svg;
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) + "\" height=\"" + num(height) +
         "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">\n";
  if (!style.title.empty()) svg += "<title>" + escapeXml(style.title) + "</title>\n";
  svg += "<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"" + style.defaultBg + "\"/>\n";
  // Crisp edges keep neighbouring cells' rectangles from showing seams between them.
  svg += "<g shape-rendering=\"crispEdges\">\n" + back + "</g>\n";
  // The map is ordered by colour string, so the same screen gives the paths in the same order each
  // time.
  for (const auto& [colour, d] : strokes) {
    svg += "<path d=\"" + d + "\" stroke=\"" + colour + "\" stroke-width=\"1.2\" fill=\"none\"/>\n";
  }
  svg += "<g font-family=\"'DejaVu Sans Mono', Menlo, Consolas, 'Liberation Mono', monospace\" font-size=\"" +
         num(style.fontSize) + "\" xml:space=\"preserve\">\n";
  svg += text;
  svg += "</g>\n</svg>\n";
  return svg;
}

}  // namespace e2e
