#include <array>
#include <string>
#include <string_view>

#include "mvu/mvu.h"

namespace mvu {
namespace {

struct Sequence {
  std::string_view bytes;  // after the ESC
  std::string_view name;
};

// xterm's cursor and function keys, in both the normal ("[") and application ("O")
// cursor modes, and the VT220 "~" forms.
constexpr std::array<Sequence, 38> sequences = {{
    {"[A", "up"},          {"[B", "down"},        {"[C", "right"},       {"[D", "left"},
    {"OA", "up"},          {"OB", "down"},        {"OC", "right"},       {"OD", "left"},
    {"[H", "home"},        {"[F", "end"},         {"OH", "home"},        {"OF", "end"},
    {"[1~", "home"},       {"[7~", "home"},       {"[4~", "end"},        {"[8~", "end"},
    {"[2~", "insert"},     {"[3~", "delete"},     {"[5~", "pgup"},       {"[6~", "pgdown"},
    {"[Z", "shift+tab"},   {"OP", "f1"},          {"OQ", "f2"},          {"OR", "f3"},
    {"OS", "f4"},          {"[15~", "f5"},        {"[17~", "f6"},        {"[18~", "f7"},
    {"[19~", "f8"},        {"[20~", "f9"},        {"[21~", "f10"},       {"[23~", "f11"},
    {"[24~", "f12"},       {"[11~", "f1"},        {"[12~", "f2"},        {"[13~", "f3"},
    {"[14~", "f4"},        {"[E", "begin"},
}};

// The name of one control byte (0..31, 127).
std::string controlName(unsigned char c) {
  switch (c) {
    case 0: return "ctrl+@";
    case 9: return "tab";
    case 13: return "enter";
    case 27: return "esc";
    case 28: return "ctrl+\\";
    case 29: return "ctrl+]";
    case 30: return "ctrl+^";
    case 31: return "ctrl+_";
    case 127: return "backspace";
    default: return std::string("ctrl+") + static_cast<char>('a' + (c - 1));
  }
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// xterm's modifier parameter: 1 + (shift 1, alt 2, ctrl 4).
std::string modifierPrefix(int m) {
  int bits = m - 1;
  std::string out;
  if (bits & 4) out += "ctrl+";
  if (bits & 2) out += "alt+";
  if (bits & 1) out += "shift+";
  return out;
}

// A sequence after ESC: a known one, or a modified cursor key "[1;5A" / "[3;2~".
std::string sequenceName(std::string_view rest) {
  for (const auto& s : sequences)
    if (s.bytes == rest) return std::string(s.name);
  // CSI 1 ; m X and CSI n ; m ~ (xterm's modified cursor and function keys).
  size_t semi = rest.find(';');
  if (rest.size() >= 5 && rest[0] == '[' && semi != std::string_view::npos && semi >= 2 &&
      rest.size() == semi + 3 && rest[semi + 1] >= '2' && rest[semi + 1] <= '8') {
    std::string_view first = rest.substr(1, semi - 1);
    char final = rest.back();
    std::string base;
    if (final == '~')
      base = sequenceName("[" + std::string(first) + "~");
    else if (first == "1")
      base = sequenceName(std::string("[") + final);
    if (!base.empty()) return modifierPrefix(rest[semi + 1] - '0') + base;
  }
  return {};
}

bool allPrintable(std::string_view bytes) {
  for (char c : bytes)
    if (isControl(static_cast<unsigned char>(c))) return false;
  return true;
}

// A whole read without its Alt prefix.
std::string plainName(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() == 1 && isControl(static_cast<unsigned char>(bytes[0])))
    return controlName(static_cast<unsigned char>(bytes[0]));
  if (bytes[0] == '\x1b') return sequenceName(bytes.substr(1));
  if (allPrintable(bytes)) return std::string(bytes);
  return {};  // typed text mixed with control bytes: no single key
}

}  // namespace

std::string keyName(std::string_view bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\x1b') {
    std::string_view rest = bytes.substr(1);
    // ESC [ or ESC O with more after it is a sequence, named or not; ESC followed by
    // any other key is that key pressed with Alt.
    if (rest.size() >= 2 && (rest[0] == '[' || rest[0] == 'O')) return sequenceName(rest);
    std::string inner = plainName(rest);
    return inner.empty() ? std::string() : "alt+" + inner;
  }
  return plainName(bytes);
}

}  // namespace mvu
