#include "base/text.h"

#include <algorithm>

#include <utf8proc.h>

namespace base {

void appendUtf8(std::string& out, std::uint32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string encodeUtf8(char32_t c) {
  std::string out;
  appendUtf8(out, static_cast<std::uint32_t>(c));
  return out;
}

Utf8Char decodeUtf8(std::string_view text) {
  if (text.empty()) return {};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1, false};
  // The ranges of the well-formed sequences: the second byte's range rules out overlong
  // forms, surrogates and values past U+10FFFF.
  std::size_t length = 0;
  std::uint32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    cp = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    cp = b0 & 0x0Fu;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    cp = b0 & 0x07u;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= text.size()) return {0, 0, true};
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < lo || b > hi) return {};
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3Fu);
  }
  return {cp, length, false};
}

std::u32string codePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = decodeUtf8(text);
    out += c.length == 0 ? U'\uFFFD' : static_cast<char32_t>(c.cp);
    text.remove_prefix(c.length == 0 ? 1 : c.length);
  }
  return out;
}

namespace {

void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xfu];
}

}  // namespace

namespace {

// C1 controls, and what could make one text look like another or move what follows:
// format characters (zero-width spaces and joiners, direction overrides, tags), line and
// paragraph separators, private-use and unassigned code points.
bool shownEscaped(std::uint32_t cp) {
  if (cp >= 0x80 && cp <= 0x9f) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CS: return true;
    default: return false;
  }
}

}  // namespace

bool shownEscapedByVisible(std::uint32_t cp) { return cp < 0x20 || cp == 0x7f || shownEscaped(cp); }

std::string_view visible(std::string_view text, std::string& scratch) {
  bool clean = std::none_of(text.begin(), text.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c >= 0x7f;
  });
  if (clean) return text;
  scratch.clear();
  for (size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      appendHex(scratch, "\\x", c, 2);
      ++i;
    } else if (c < 0x80) {
      scratch += text[i++];
    } else if (const Utf8Char ch = decodeUtf8(text.substr(i)); ch.length == 0) {
      appendHex(scratch, "\\x", c, 2);
      ++i;
    } else if (shownEscaped(ch.cp)) {
      appendHex(scratch, ch.cp < 0x10000 ? "\\u" : "\\U", ch.cp, ch.cp < 0x10000 ? 4 : 8);
      i += ch.length;
    } else {
      const size_t len = ch.length;
      scratch.append(text.substr(i, len));
      i += len;
    }
  }
  return scratch;
}

namespace {

// Letters, marks, numbers, punctuation and symbols, and the ASCII space.
bool printable(std::uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text, QuoteRule rule) {
  out += rule.quote;
  while (!text.empty()) {
    // Printable ASCII other than the quote and the backslash goes out as one run.
    size_t run = 0;
    while (run < text.size()) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c >= 0x7f || c == static_cast<unsigned char>(rule.quote) || c == '\\') break;
      ++run;
    }
    if (run > 0) {
      out.append(text.substr(0, run));
      text.remove_prefix(run);
      continue;
    }
    const auto decoded = decodeUtf8(text);
    if (decoded.length == 0) {
      appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::uint32_t cp = decoded.cp;
    if (cp == static_cast<unsigned char>(rule.quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (printable(cp)) {
      out.append(text.substr(0, decoded.length));
    } else {
      switch (cp) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (cp < 0x20 || (cp == 0x7f && !rule.delAsUnicode)) {
            appendHex(out, "\\x", cp, 2);
          } else if (cp <= 0xffff) {
            appendHex(out, "\\u", cp, 4);
          } else {
            appendHex(out, "\\U", cp, 8);
          }
      }
    }
    text.remove_prefix(decoded.length);
  }
  out += rule.quote;
}

std::string quoted(std::string_view text, QuoteRule rule) {
  std::string out;
  appendQuoted(out, text, rule);
  return out;
}

std::string visible(std::string_view text) {
  std::string scratch;
  return std::string(visible(text, scratch));
}

}  // namespace base
