#include "live/split.h"

namespace live {
namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A letter, digit, "_" or a byte of a multi-byte character: what a name is made of.
bool identChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || u >= 0x80;
}

// The end of a quoted run that starts at i (the opening quote), past its closing quote;
// a doubled quote stays inside; backslash: "\" takes the next character along.
std::size_t quoted(std::string_view s, std::size_t i, char quote, bool backslash) {
  for (++i; i < s.size(); ++i) {
    if (backslash && s[i] == '\\') {
      ++i;
    } else if (s[i] == quote) {
      if (i + 1 < s.size() && s[i + 1] == quote) {
        ++i;
      } else {
        return i + 1;
      }
    }
  }
  return s.size();
}

std::size_t lineEnd(std::string_view s, std::size_t i) {
  const std::size_t end = s.find('\n', i);
  return end == std::string_view::npos ? s.size() : end + 1;
}

// A block comment starting at i ("/*"), past its end; nested ones count for PostgreSQL.
std::size_t blockComment(std::string_view s, std::size_t i, bool nested) {
  int depth = 0;
  while (i < s.size()) {
    if (s.compare(i, 2, "/*") == 0 && (nested || depth == 0)) {
      ++depth;
      i += 2;
    } else if (s.compare(i, 2, "*/") == 0) {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return s.size();
}

// A dollar quote's opening tag at i ("$$" or "$name$"), its length, or 0 when "$" starts
// none (a parameter such as $1, or part of a name).
std::size_t dollarTag(std::string_view s, std::size_t i) {
  if (i > 0 && identChar(s[i - 1])) return 0;
  std::size_t j = i + 1;
  if (j < s.size() && s[j] >= '0' && s[j] <= '9') return 0;
  while (j < s.size() && identChar(s[j])) ++j;
  return j < s.size() && s[j] == '$' ? j + 1 - i : 0;
}

}  // namespace

std::vector<Piece> splitStatements(Engine engine, std::string_view s) {
  const bool pg = engine == Engine::Postgres;
  std::vector<Piece> out;
  std::size_t first = std::string_view::npos, last = 0;  // its code: first byte, one past the last
  auto code = [&](std::size_t from, std::size_t to) {
    if (first == std::string_view::npos) first = from;
    last = to;
  };
  auto close = [&] {
    if (first != std::string_view::npos) out.push_back({s.substr(first, last - first), first});
    first = std::string_view::npos;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    std::size_t next = i + 1;
    bool isCode = !blank(c);
    if (c == ';') {
      close();
      i = next;
      continue;
    }
    if (c == '\'') {
      // E'...' takes backslash escapes; a plain literal does not (standard_conforming_strings).
      const bool escapes = !pg || (i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !identChar(s[i - 2])));
      next = quoted(s, i, '\'', escapes);
    } else if (c == '"') {
      next = quoted(s, i, '"', !pg);
    } else if (c == '`' && !pg) {
      next = quoted(s, i, '`', false);
    } else if (c == '$' && pg) {
      if (const std::size_t tag = dollarTag(s, i)) {
        const std::size_t end = s.find(s.substr(i, tag), i + tag);
        next = end == std::string_view::npos ? s.size() : end + tag;
      }
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-' &&
               (pg || i + 2 >= s.size() || blank(s[i + 2]) || static_cast<unsigned char>(s[i + 2]) < 0x20)) {
      next = lineEnd(s, i);
      isCode = false;
    } else if (c == '#' && !pg) {
      next = lineEnd(s, i);
      isCode = false;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      next = blockComment(s, i, pg);
      // MariaDB runs what /*! ... */ holds: code, not a comment.
      isCode = !pg && i + 2 < s.size() && s[i + 2] == '!';
    }
    if (isCode) code(i, next);
    i = next;
  }
  close();
  return out;
}

}  // namespace live
