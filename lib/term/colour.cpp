#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "term/term.h"

namespace term {
namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// The component values the reduction uses for the 16 basic colours.
constexpr std::array<Rgb, 16> basicRgb = {{
    {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
    {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xc0, 0xc0, 0xc0},
    {0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
    {0x00, 0x00, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
}};

Rgb paletteRgb(int n) {
  if (n < 16) return basicRgb[static_cast<size_t>(n)];
  if (n < 232) {
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    int i = n - 16;
    return {levels[i / 36], levels[(i / 6) % 6], levels[i % 6]};
  }
  int v = 8 + 10 * (n - 232);
  return {v, v, v};
}

struct Lab {
  double l = 0, a = 0, b = 0;
};

// The k-th root of a > 0 by Newton's method. Our own, because calling the maths library
// would make every start of the program load it, for a reduction that is rarely needed.
// Started above the root, the steps fall monotonically; they end when they stop falling.
double root(double a, int k) {
  double y = a > 1.0 ? a : 1.0;
  for (int i = 0; i < 200; ++i) {
    double power = 1.0;
    for (int j = 1; j < k; ++j) power *= y;  // y^(k-1)
    double next = ((k - 1) * y + a / power) / k;
    if (next >= y) break;
    y = next;
  }
  return y;
}

double linear(int component) {
  double v = component / 255.0;
  if (v <= 0.04045) return v / 12.92;
  double base = (v + 0.055) / 1.055;
  return base * base * root(base * base, 5);  // base^2.4 = base^2 * (base^2)^(1/5)
}

double labF(double t) {
  constexpr double delta = 6.0 / 29.0;
  return t > delta * delta * delta ? root(t, 3) : t / 3.0 * (29.0 / 6.0) * (29.0 / 6.0) + 4.0 / 29.0;
}

// CIE 1976 L*a*b* with the D65 white, each coordinate a hundredth of the usual value.
Lab toLab(Rgb c) {
  double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = labF(x / 0.95047), fy = labF(y / 1.00000), fz = labF(z / 1.08883);
  return {1.16 * fy - 0.16, 5.0 * (fx - fy), 2.0 * (fy - fz)};
}

// The square of the Euclidean distance: it orders colours exactly as the distance does.
double distance(const Lab& p, const Lab& q) {
  return (p.l - q.l) * (p.l - q.l) + (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b);
}

// Nearest of the first `count` palette entries; a later entry wins only when strictly
// nearer, so ties go to the lower number.
int nearestOf(Rgb c, int count) {
  Lab target = toLab(c);
  int best = 0;
  double bestDistance = distance(target, toLab(paletteRgb(0)));
  for (int i = 1; i < count; ++i) {
    double d = distance(target, toLab(paletteRgb(i)));
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

std::string basicSequence(int c) { return std::to_string(c < 8 ? 30 + c : 90 + (c - 8)); }

std::string paletteSequence(int n) { return n < 16 ? basicSequence(n) : "38;5;" + std::to_string(n); }

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "#rrggbb" or "#rgb"; anything else after "#" is no colour.
std::optional<Rgb> parseHex(std::string_view digits) {
  int v[6];
  if (digits.size() != 6 && digits.size() != 3) return std::nullopt;
  for (size_t i = 0; i < digits.size(); ++i) {
    v[i] = hexDigit(digits[i]);
    if (v[i] < 0) return std::nullopt;
  }
  if (digits.size() == 3) return Rgb{v[0] * 17, v[1] * 17, v[2] * 17};
  return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

// A decimal integer with an optional sign and nothing else, within 0..255.
std::optional<int> parseNumber(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Anything past 255 is no colour, so stop counting before it could overflow.
    if (value <= 255) value = value * 10 + (text[i] - '0');
  }
  if (negative && value != 0) return std::nullopt;
  if (value > 255) return std::nullopt;
  return static_cast<int>(value);
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Values {
  ColourLevel level = ColourLevel::None;
  FgStyle subtle;
  std::string dot = " \xe2\x80\xa2 ";
  bool initialised = false;
};
Values values;

}  // namespace

ColourLevel detectColourLevel(bool isTerminal, std::string_view termVar, std::string_view colorTermVar) {
  if (!isTerminal) return ColourLevel::None;
  std::string colorTerm = lowerCase(colorTermVar);
  bool screenVariant = termVar.starts_with("screen") && termVar.size() > 6;
  if ((colorTerm == "24bit" || colorTerm == "truecolor") && !screenVariant) return ColourLevel::TrueColour;
  if (colorTerm == "yes" || colorTerm == "true") return ColourLevel::Palette256;
  if (termVar.find("256color") != std::string_view::npos) return ColourLevel::Palette256;
  if (termVar.find("color") != std::string_view::npos) return ColourLevel::Basic16;
  return ColourLevel::None;
}

int nearestBasicColour(int paletteIndex) { return nearestOf(paletteRgb(paletteIndex), 16); }

std::string colourSequence(std::string_view colour, ColourLevel level) {
  if (level == ColourLevel::None || colour.empty()) return {};
  if (colour.front() == '#') {
    auto rgb = parseHex(colour.substr(1));
    if (!rgb) return {};
    switch (level) {
      case ColourLevel::TrueColour:
        return "38;2;" + std::to_string(rgb->r) + ";" + std::to_string(rgb->g) + ";" + std::to_string(rgb->b);
      case ColourLevel::Palette256:
        return paletteSequence(nearestOf(*rgb, 256));
      default:
        return basicSequence(nearestOf(*rgb, 16));
    }
  }
  auto n = parseNumber(colour);
  if (!n) return {};
  if (*n <= 15) return basicSequence(*n);
  if (level == ColourLevel::Basic16) return basicSequence(nearestBasicColour(*n));
  return paletteSequence(*n);
}

FgStyle::FgStyle(std::string sequence) {
  if (!sequence.empty()) open_ = "\x1b[" + sequence + "m";
}

void FgStyle::appendTo(std::string& out, std::string_view text) const {
  if (open_.empty()) {
    out += text;
    return;
  }
  out += open_;
  out += text;
  out += "\x1b[0m";  // SGR 0: reset
}

std::string FgStyle::operator()(std::string_view text) const {
  std::string out;
  out.reserve(text.size() + open_.size() + 4);
  appendTo(out, text);
  return out;
}

void initColoursAt(ColourLevel level) {
  values.level = level;
  values.subtle = makeFgStyle("241");
  values.dot = colorFg(" \xe2\x80\xa2 ", "236");
  values.initialised = true;
}

bool noColourRequested() {
  const char* noColor = std::getenv("NO_COLOR");
  return noColor != nullptr && *noColor != '\0';
}

void initColours() {
  if (values.initialised) return;
  if (noColourRequested()) {
    initColoursAt(ColourLevel::None);
    return;
  }
  ::termios attrs{};
  bool isTerminal = ::tcgetattr(STDOUT_FILENO, &attrs) == 0;
  const char* termVar = std::getenv("TERM");
  const char* colorTermVar = std::getenv("COLORTERM");
  initColoursAt(detectColourLevel(isTerminal, termVar ? termVar : "", colorTermVar ? colorTermVar : ""));
}

ColourLevel colourLevel() { return values.level; }

std::string colorFg(std::string_view text, std::string_view colour) {
  return FgStyle(colourSequence(colour, values.level))(text);
}

FgStyle makeFgStyle(std::string_view colour) { return FgStyle(colourSequence(colour, values.level)); }

void appendCheckbox(std::string& out, std::string_view name, bool checked) {
  if (!checked) {
    out += "[ ] ";
    out += name;
    return;
  }
  // Resolved on every call, like colorFg; the menu calls this once per frame.
  std::string sequence = colourSequence("212", values.level);
  if (sequence.empty()) {
    out += "[x] ";
    out += name;
    return;
  }
  out += "\x1b[";
  out += sequence;
  out += "m[x] ";
  out += name;
  out += "\x1b[0m";
}

std::string checkbox(std::string_view name, bool checked) {
  std::string out;
  appendCheckbox(out, name, checked);
  return out;
}

std::string subtle(std::string_view text) { return values.subtle(text); }
const FgStyle& subtleStyle() { return values.subtle; }
const std::string& dot() { return values.dot; }

}  // namespace term
