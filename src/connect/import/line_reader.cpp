/*
 * Splits a client file into lines and checks values taken from them, reporting refusals through
 * lineError with path and line. forEachLine walks the text once and hands each meaningful line to
 * a callback, whose first error ends the walk. A reader copies what it keeps into a Setting, whose
 * recorded place lets definitionPort and validUtf8 report a bad value after the walk is over.
 */
#include <algorithm>

#include "connect/import/internal.h"

namespace conn::detail {

base::Error lineError(std::string_view path, std::size_t line, std::string_view what) {
  return base::Error{std::string(path) + ": line " + std::to_string(line) + ": " + std::string(what), 0};
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

// Expects text to start with "[", as isSection tests: "[ab]x" has its "]" at 3 and gives "ab".
std::optional<std::string_view> Line::sectionName() const {
  const auto end = text.find(']');
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(1, end - 1);
}

base::Status forEachLine(std::string_view text, std::string_view path, const Syntax& syntax,
                         const std::function<base::Status(const Line&)>& each) {
  // The one Line is reused for each call and its text points into the caller's buffer, so a
  // callback must copy what it keeps.
  Line line{path, 0, {}};
  for (std::string_view rest = text; !rest.empty();) {
    ++line.number;
    const auto end = rest.find('\n');
    const std::string_view raw = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const bool ended = end != std::string_view::npos;
    // Measured before any trimming, so "\r" and leading spaces count: with longest 4094 and
    // lineEndCounts false, 4094 bytes pass and 4095 fail.
    if (syntax.longest != 0 && raw.size() + (ended && syntax.lineEndCounts ? 1 : 0) > syntax.longest) {
      return std::unexpected(line.error("a line longer than " + std::string(syntax.client) +
                                        " reads (at most " + std::to_string(syntax.longest) + " bytes" +
                                        (syntax.lineEndCounts ? " with its line end)" : ")")));
    }
    line.text = raw;
    while (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    if (syntax.trimsFirst) line.text = trimLeft(line.text);
    // The blank test must come first, because front() needs a non-empty text.
    if (trim(line.text).empty() || syntax.comments.find(line.text.front()) != std::string_view::npos)
      continue;
    if (line.text.find('\0') != std::string_view::npos)
      return std::unexpected(line.error("NUL byte in line"));
    if (auto done = each(line); !done) return done;
  }
  return {};
}

base::Result<std::optional<std::uint16_t>> definitionPort(const Setting& setting, Engine engine,
                                                          std::initializer_list<std::string_view> defaults,
                                                          std::string_view orWhat) {
  // Compared as exact text before parsing, so a caller can accept "0" or an empty value as the
  // default.
  if (std::ranges::find(defaults, setting.value) != defaults.end()) return std::nullopt;
  auto port = parsePort(setting.value);
  if (!port) {
    return std::unexpected(
        lineError(setting.path, setting.line, "port must be " + std::string(orWhat) + std::string(portRule)));
  }
  if (*port == defaultPort(engine)) port.reset();
  return port;
}

base::Status validUtf8(std::initializer_list<Kept> kept) {
  for (const auto& [key, setting] : kept) {
    // Unset settings pass; the qualified name reaches the string check rather than this function.
    if (setting && !conn::validUtf8(setting->value)) {
      return std::unexpected(
          lineError(setting->path, setting->line, std::string(key) + " is not valid UTF-8"));
    }
  }
  return {};
}

}  // namespace conn::detail
