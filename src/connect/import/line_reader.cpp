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

std::optional<std::string_view> Line::sectionName() const {
  const auto end = text.find(']');
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(1, end - 1);
}

base::Result<std::optional<Line>> LineReader::next() {
  while (!done_) {
    ++number_;
    std::string_view raw;
    const auto end = rest_.find('\n');
    if (end == std::string_view::npos) {
      raw = rest_;
      done_ = true;
      if (raw.empty()) break;  // a final "\n" starts no line of its own
    } else {
      raw = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    Line line{number_, raw};
    const bool ended = end != std::string_view::npos;
    if (syntax_.longest != 0 && raw.size() + (ended && syntax_.lineEndCounts ? 1 : 0) > syntax_.longest) {
      return std::unexpected(error(line, "a line longer than " + std::string(syntax_.client) +
                                             " reads (at most " + std::to_string(syntax_.longest) + " bytes" +
                                             (syntax_.lineEndCounts ? " with its line end)" : ")")));
    }
    while (!line.text.empty() && line.text.back() == '\r') line.text.remove_suffix(1);
    if (syntax_.trimsFirst) line.text = trimLeft(line.text);
    if (trim(line.text).empty() || syntax_.comments.find(line.text.front()) != std::string_view::npos)
      continue;
    if (line.text.find('\0') != std::string_view::npos)
      return std::unexpected(error(line, "NUL byte in line"));
    return line;
  }
  return std::nullopt;
}

base::Result<std::optional<std::uint16_t>> definitionPort(const Setting& setting, Engine engine,
                                                          std::initializer_list<std::string_view> defaults,
                                                          std::string_view orWhat) {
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
    if (setting && !conn::validUtf8(setting->value)) {
      return std::unexpected(
          lineError(setting->path, setting->line, std::string(key) + " is not valid UTF-8"));
    }
  }
  return {};
}

}  // namespace conn::detail
