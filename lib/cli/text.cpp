// Small text helpers of the parser: quoting, edit distance, truth values, suggestions.
#include <utf8proc.h>

#include <algorithm>
#include <cctype>

#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendHex(std::string& out, char prefix, std::uint32_t value, int digits) {
  out += '\\';
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hexDigits[(value >> shift) & 0xf];
}

// Printable as a letter, mark, number, punctuation or symbol; spaces other than U+0020,
// controls, format characters and unassigned code points are not.
bool printable(std::int32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7f;
  auto category = utf8proc_category(cp);
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO;
}

void appendEscapedRune(std::string& out, std::int32_t cp, std::string_view raw, char quoteChar) {
  if (cp == quoteChar || cp == '\\') {
    out += '\\';
    out += static_cast<char>(cp);
    return;
  }
  if (printable(cp)) {
    out.append(raw);
    return;
  }
  switch (cp) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  auto value = static_cast<std::uint32_t>(cp);
  if (cp < 0x80) {
    appendHex(out, 'x', value, 2);
  } else if (cp < 0x10000) {
    appendHex(out, 'u', value, 4);
  } else {
    appendHex(out, 'U', value, 8);
  }
}

}  // namespace

std::size_t utf8Length(std::string_view text, std::size_t at) {
  std::int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                            static_cast<utf8proc_ssize_t>(text.size() - at), &cp);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::string quoteWith(std::string_view text, char quoteChar) {
  std::string out(1, quoteChar);
  std::size_t i = 0;
  while (i < text.size()) {
    std::int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) {
      appendHex(out, 'x', static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    auto len = static_cast<std::size_t>(n);
    appendEscapedRune(out, cp, text.substr(i, len), quoteChar);
    i += len;
  }
  out += quoteChar;
  return out;
}

std::string quote(std::string_view text) { return quoteWith(text, '"'); }

bool canBackquote(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                              static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
    if (n <= 0) return false;
    // C1 controls act on a terminal as C0 ones do.
    if (cp == '`' || cp == 0xfeff || cp == 0x7f || (cp < 0x20 && cp != '\t') || (cp >= 0x80 && cp < 0xa0))
      return false;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<bool> parseTruth(std::string_view text) {
  static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
  static constexpr std::string_view no[] = {"0", "f", "F", "false", "FALSE", "False"};
  if (std::find(std::begin(yes), std::end(yes), text) != std::end(yes)) return true;
  if (std::find(std::begin(no), std::end(no), text) != std::end(no)) return false;
  return std::nullopt;
}

namespace {
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
}  // namespace

std::vector<std::string> suggestionsFor(const Command& parent, std::string_view typed) {
  constexpr std::size_t maxDistance = 2;
  const std::string want = lower(typed);
  std::vector<std::string> out;
  for (const Command* child : parent.commands()) {
    if (!child->isAvailable()) continue;
    const std::string name = lower(child->name());
    if (editDistance(want, name) <= maxDistance || name.starts_with(want)) {
      out.push_back(child->name());
    }
  }
  return out;
}

}  // namespace cli
