// Small text helpers of the parser: quoting, edit distance, truth values, suggestions.
#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

std::size_t utf8Length(std::string_view text, std::size_t at) {
  return std::max<std::size_t>(1, base::decodeUtf8(text.substr(at)).length);
}

std::string quoteWith(std::string_view text, char quoteChar) {
  return base::quoted(text, {.quote = quoteChar});
}

std::string quote(std::string_view text) { return quoteWith(text, '"'); }

bool canBackquote(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto [cp, n, cut] = base::decodeUtf8(text.substr(i));
    if (n == 0) return false;
    // C1 controls act on a terminal as C0 ones do; what the visible rule escapes would
    // make one word look like another.
    if (cp == '`' || cp == 0xfeff || cp == 0x7f || (cp < 0x20 && cp != '\t') ||
        (cp >= 0x80 && base::shownEscapedByVisible(static_cast<std::uint32_t>(cp))))
      return false;
    i += n;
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
