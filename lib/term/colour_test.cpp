#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "term/term.h"

namespace {

using term::ColourLevel;

TEST(ColourDetection, Rules) {
  struct Case {
    bool tty;
    const char* termVar;
    const char* colorTerm;
    ColourLevel want;
  };
  const Case cases[] = {
      {false, "xterm-256color", "truecolor", ColourLevel::None},
      {true, "xterm-256color", "", ColourLevel::Palette256},
      {true, "xterm-color", "", ColourLevel::Basic16},
      {true, "xterm", "", ColourLevel::None},
      {true, "dumb", "", ColourLevel::None},
      {true, "", "", ColourLevel::None},
      {true, "xterm", "truecolor", ColourLevel::TrueColour},
      {true, "xterm", "TrueColor", ColourLevel::TrueColour},
      {true, "xterm", "TRUECOLOR", ColourLevel::TrueColour},
      {true, "xterm", "24bit", ColourLevel::TrueColour},
      {true, "dumb", "24BIT", ColourLevel::TrueColour},
      {true, "screen", "truecolor", ColourLevel::TrueColour},
      {true, "screen-256color", "truecolor", ColourLevel::Palette256},
      {true, "screen-color", "truecolor", ColourLevel::Basic16},
      {true, "screen.xterm", "truecolor", ColourLevel::None},
      {true, "tmux-256color", "truecolor", ColourLevel::TrueColour},
      {true, "vt100", "yes", ColourLevel::Palette256},
      {true, "vt100", "True", ColourLevel::Palette256},
      {true, "screen-256color", "yes", ColourLevel::Palette256},
      {true, "vt100", "no", ColourLevel::None},
      {true, "xterm-color", "something", ColourLevel::Basic16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.termVar) + " / " + c.colorTerm + (c.tty ? "" : " (no tty)"));
    EXPECT_EQ(term::detectColourLevel(c.tty, c.termVar, c.colorTerm), c.want);
  }
}

TEST(ColourSequence, MenuColoursAtEachLevel) {
  struct Case {
    const char* colour;
    const char* basic16;
    const char* palette;
  };
  // The four colours the menu uses: entry under the cursor, countdown, help, separator.
  const Case cases[] = {
      {"212", "35", "38;5;212"},
      {"79", "96", "38;5;79"},
      {"241", "90", "38;5;241"},
      {"236", "30", "38;5;236"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.colour);
    EXPECT_EQ(term::colourSequence(c.colour, ColourLevel::None), "");
    EXPECT_EQ(term::colourSequence(c.colour, ColourLevel::Basic16), c.basic16);
    EXPECT_EQ(term::colourSequence(c.colour, ColourLevel::Palette256), c.palette);
    EXPECT_EQ(term::colourSequence(c.colour, ColourLevel::TrueColour), c.palette);
  }
}

TEST(ColourSequence, ColourTexts) {
  struct Case {
    const char* colour;
    ColourLevel level;
    const char* want;
  };
  const Case cases[] = {
      {"15", ColourLevel::Basic16, "97"},
      {"15", ColourLevel::Palette256, "97"},
      {"15", ColourLevel::TrueColour, "97"},
      {"15", ColourLevel::None, ""},
      {"0", ColourLevel::Palette256, "30"},
      {"7", ColourLevel::Basic16, "37"},
      {"8", ColourLevel::Basic16, "90"},
      {"+9", ColourLevel::Palette256, "91"},
      {"-0", ColourLevel::Palette256, "30"},
      {"16", ColourLevel::Palette256, "38;5;16"},
      {"16", ColourLevel::Basic16, "30"},
      {"255", ColourLevel::Palette256, "38;5;255"},
      {"256", ColourLevel::Palette256, ""},
      {"-1", ColourLevel::Palette256, ""},
      {"99999999999999999999999", ColourLevel::Palette256, ""},
      {"pink", ColourLevel::Palette256, ""},
      {"", ColourLevel::Palette256, ""},
      {" 5", ColourLevel::Palette256, ""},
      {"5 ", ColourLevel::Palette256, ""},
      {"+", ColourLevel::Palette256, ""},
      {"#ff87d7", ColourLevel::TrueColour, "38;2;255;135;215"},
      {"#FF87D7", ColourLevel::Palette256, "38;5;212"},
      {"#ff87d7", ColourLevel::Basic16, "35"},
      {"#f00", ColourLevel::TrueColour, "38;2;255;0;0"},
      {"#f00", ColourLevel::Palette256, "91"},
      {"#000", ColourLevel::Palette256, "30"},
      {"#ff87d", ColourLevel::TrueColour, ""},
      {"#gg0000", ColourLevel::TrueColour, ""},
      {"#", ColourLevel::TrueColour, ""},
      {"#ffffff", ColourLevel::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " at " + std::to_string(static_cast<int>(c.level)));
    EXPECT_EQ(term::colourSequence(c.colour, c.level), c.want);
  }
}

// An independent nearest-colour search in long double, written from the definitions.
struct LabL {
  long double l, a, b;
};

LabL labOf(int r, int g, int b) {
  auto lin = [](int v) {
    long double s = static_cast<long double>(v) / 255.0L;
    if (s <= 0.04045L) return s / 12.92L;
    return powl((s + 0.055L) / 1.055L, 2.4L);
  };
  long double R = lin(r), G = lin(g), B = lin(b);
  long double X = 0.4124564L * R + 0.3575761L * G + 0.1804375L * B;
  long double Y = 0.2126729L * R + 0.7151522L * G + 0.0721750L * B;
  long double Z = 0.0193339L * R + 0.1191920L * G + 0.9503041L * B;
  auto f = [](long double t) {
    long double d = 6.0L / 29.0L;
    if (t > d * d * d) return cbrtl(t);
    return t / 3.0L * (29.0L / 6.0L) * (29.0L / 6.0L) + 4.0L / 29.0L;
  };
  long double fx = f(X / 0.95047L), fy = f(Y), fz = f(Z / 1.08883L);
  return {1.16L * fy - 0.16L, 5.0L * (fx - fy), 2.0L * (fy - fz)};
}

void rgbOfPalette(int n, int& r, int& g, int& b) {
  const int cube[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
  if (n >= 232) {
    r = g = b = 8 + 10 * (n - 232);
    return;
  }
  r = cube[(n - 16) / 36];
  g = cube[((n - 16) / 6) % 6];
  b = cube[(n - 16) % 6];
}

int bruteNearest(int n) {
  const int basic[16][3] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
                            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
  int r, g, b;
  rgbOfPalette(n, r, g, b);
  LabL p = labOf(r, g, b);
  int best = -1;
  long double bestD = 0;
  for (int i = 0; i < 16; ++i) {
    LabL q = labOf(basic[i][0], basic[i][1], basic[i][2]);
    long double d = sqrtl((p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b));
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

TEST(ColourReduction, NearestBasicMatchesBruteForce) {
  for (int n = 16; n < 256; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(term::nearestBasicColour(n), bruteNearest(n));
  }
  // Palette entries that equal a basic colour exactly map onto it.
  EXPECT_EQ(term::nearestBasicColour(16), 0);   // #000000
  EXPECT_EQ(term::nearestBasicColour(196), 9);  // #ff0000
  EXPECT_EQ(term::nearestBasicColour(231), 15);  // #ffffff
  EXPECT_EQ(term::nearestBasicColour(244), 8);  // #808080
}

TEST(ColourStyling, WrappingAndCheckbox) {
  term::initColoursAt(ColourLevel::Palette256);
  EXPECT_EQ(term::checkbox("db1", true), "\x1b[38;5;212m[x] db1\x1b[0m");
  EXPECT_EQ(term::checkbox("db1", false), "[ ] db1");
  EXPECT_EQ(term::colorFg("60", "79"), "\x1b[38;5;79m60\x1b[0m");
  EXPECT_EQ(term::colorFg("60", "pink"), "60");
  EXPECT_EQ(term::subtle("q"), "\x1b[38;5;241mq\x1b[0m");
  EXPECT_EQ(term::dot(), "\x1b[38;5;236m \xe2\x80\xa2 \x1b[0m");
  EXPECT_EQ(term::makeFgStyle("15")("x"), "\x1b[97mx\x1b[0m");

  term::initColoursAt(ColourLevel::Basic16);
  EXPECT_EQ(term::checkbox("db1", true), "\x1b[35m[x] db1\x1b[0m");
  EXPECT_EQ(term::dot(), "\x1b[30m \xe2\x80\xa2 \x1b[0m");

  term::initColoursAt(ColourLevel::None);
  EXPECT_EQ(term::checkbox("db1", true), "[x] db1");
  EXPECT_EQ(term::subtle("q"), "q");
  EXPECT_EQ(term::dot(), " \xe2\x80\xa2 ");
  EXPECT_EQ(term::colorFg("60", "79"), "60");
}

}  // namespace
