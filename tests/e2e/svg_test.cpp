// The SVG writer, fed by a real terminal screen: printf's coloured output in the harness.
#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "e2e/svg.h"

namespace {

TEST(Svg, PaletteMatchesXterm) {
  struct Case {
    e2e::Color color;
    const char* hex;
  };
  auto indexed = [](int i) {
    e2e::Color c;
    c.kind = e2e::Color::Kind::Indexed;
    c.index = i;
    return c;
  };
  e2e::Color rgb;
  rgb.kind = e2e::Color::Kind::Rgb;
  rgb.r = 0x12, rgb.g = 0xab, rgb.b = 0x05;
  for (const Case& c : {Case{indexed(1), "#cd0000"}, Case{indexed(15), "#ffffff"},
                        Case{indexed(16), "#000000"}, Case{indexed(79), "#5fd7af"},
                        Case{indexed(212), "#ff87d7"}, Case{indexed(231), "#ffffff"},
                        Case{indexed(232), "#080808"}, Case{indexed(241), "#626262"},
                        Case{indexed(255), "#eeeeee"}, Case{rgb, "#12ab05"}, Case{e2e::Color{}, ""}}) {
    EXPECT_EQ(e2e::colorHex(c.color), c.hex) << c.color.index;
  }
}

TEST(Svg, RunsKeepTheirCellsColoursAndEscapedText) {
  e2e::Options o;
  o.binary = "/usr/bin/printf";
  // Row 0: a palette-coloured run with XML specials, two red background cells, plain text.
  // Row 1: reverse video and bold. Row 2: box-drawing characters.
  o.args = {"\x1b[38;5;212m<a&b>\x1b[0m\x1b[41m  \x1b[0mok\r\n\x1b[7mrv\x1b[0m \x1b[1mB\x1b[0m\r\n┌─"};
  o.cols = 20;
  o.rows = 3;
  e2e::Terminal t(o);
  ASSERT_TRUE(t.started()) << t.startError();
  ASSERT_TRUE(t.waitExit().has_value());

  e2e::SvgStyle style;
  style.title = "a <test>";
  const std::string svg = e2e::screenSvg(t, style);
  auto has = [&](const std::string& part) {
    EXPECT_NE(svg.find(part), std::string::npos) << part << "\n" << svg;
  };
  // 20 x 3 cells of 8.4 x 18 plus 12 padding on each side.
  has("width=\"192\" height=\"78\"");
  has("<title>a &lt;test&gt;</title>");
  has("<rect width=\"100%\" height=\"100%\" rx=\"6\" fill=\"#1c1c1c\"/>");
  has("<text x=\"12\" y=\"26\" textLength=\"42\" lengthAdjust=\"spacingAndGlyphs\" fill=\"#ff87d7\">"
      "&lt;a&amp;b&gt;</text>");
  has("<rect x=\"54\" y=\"12\" width=\"16.8\" height=\"18\" fill=\"#cd0000\"/>");
  // Plain text stops after its last visible cell.
  has("<text x=\"70.8\" y=\"26\" textLength=\"16.8\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#d0d0d0\">ok</text>");
  // Reverse video swaps the default colours.
  has("<rect x=\"12\" y=\"30\" width=\"16.8\" height=\"18\" fill=\"#d0d0d0\"/>");
  has("fill=\"#1c1c1c\">rv</text>");
  has("font-weight=\"bold\">B</text>");
  // Box drawing becomes strokes from each cell's centre to the edges it joins, not text.
  has("<path d=\"M16.2 57V66M16.2 57H20.4M24.6 57H20.4M24.6 57H28.8\" stroke=\"#d0d0d0\"");
  EXPECT_EQ(svg.find("y=\"62\""), std::string::npos) << svg;
  // Cutting after row 0 drops the rows below.
  const std::string cut = e2e::screenSvg(t, style, 0);
  EXPECT_NE(cut.find("height=\"42\""), std::string::npos) << cut;
  EXPECT_EQ(cut.find(">rv<"), std::string::npos) << cut;
}

}  // namespace
