// TOML configuration files, through toml++ in header-only mode without exceptions.
#include <sstream>
#include <string>

#include <toml++/toml.h>

#include "base/errors.h"
#include "base/text.h"
#include "config/internal.h"

namespace config {
namespace {

std::string textOf(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return std::string(node.as_string()->get());
    case toml::node_type::integer: return std::to_string(node.as_integer()->get());
    case toml::node_type::floating_point: return formatDouble(node.as_floating_point()->get());
    case toml::node_type::boolean: return node.as_boolean()->get() ? "true" : "false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time: {
      // Dates and times are neither text nor numbers; they read as written in TOML.
      std::ostringstream out;
      if (auto d = node.as_date()) out << d->get();
      if (auto t = node.as_time()) out << t->get();
      if (auto dt = node.as_date_time()) out << dt->get();
      return out.str();
    }
    default: return {};  // tables and arrays
  }
}

// toml++ 3.3 asks whether some non-ASCII characters are white space through a table
// that falls into undefined behaviour for many of them (U+00A1 and up). It asks only
// outside strings and comments, where TOML allows no such character anyway, and inside
// multi-line basic strings after a backslash. So: refuse them outside strings and
// comments, refuse a backslash before one, and hand the parser multi-line basic strings
// with each one written as its \U escape, which means the same.
base::Result<std::string> guardNonAscii(std::string_view s) {
  enum class In { Code, Comment, Basic, MultiBasic, Literal, MultiLiteral };
  In in = In::Code;
  std::string out;
  out.reserve(s.size());
  int line = 1;
  auto refuse = [&line](std::string_view what) {
    return std::unexpected(base::Error{"line " + std::to_string(line) + ": " + std::string(what), 0});
  };
  auto runOf = [&s](size_t i, char c) {
    size_t n = 0;
    while (i + n < s.size() && s[i + n] == c && n < 5) ++n;
    return n;
  };
  size_t i = s.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  out.append(s.substr(0, i));
  while (i < s.size()) {
    const char c = s[i];
    const bool high = static_cast<unsigned char>(c) >= 0x80;
    if (c == '\n') ++line;
    switch (in) {
      case In::Code:
        if (high) return refuse("unexpected non-ASCII character");
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"' || c == '\'') {
          size_t n = runOf(i, c) >= 3 ? 3 : 1;
          in = c == '"' ? (n == 3 ? In::MultiBasic : In::Basic) : (n == 3 ? In::MultiLiteral : In::Literal);
          out.append(s.substr(i, n));
          i += n;
          continue;
        }
        break;
      case In::Comment:
        if (c == '\n') in = In::Code;
        break;
      case In::Basic:
      case In::MultiBasic:
        if (c == '\\') {
          if (i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80) return refuse("invalid escape");
          if (i + 1 < s.size() && s[i + 1] == '\n') ++line;
          out.append(s.substr(i, 2));
          i += 2;
          continue;
        }
        if (c == '"' && in == In::Basic) {
          in = In::Code;
        } else if (c == '"' && runOf(i, '"') >= 3) {
          size_t n = runOf(i, '"');
          out.append(s.substr(i, n));
          i += n;
          in = In::Code;
          continue;
        } else if (c == '\n' && in == In::Basic) {
          in = In::Code;
        } else if (high && in == In::MultiBasic) {
          if (auto ch = base::decodeUtf8(s.substr(i)); ch.length > 0) {
            const auto cp = ch.cp;
            const size_t len = ch.length;
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
            i += len;
            continue;
          }
        }
        break;
      case In::Literal:
        if (c == '\'' || c == '\n') in = In::Code;
        break;
      case In::MultiLiteral:
        if (c == '\'' && runOf(i, '\'') >= 3) {
          size_t n = runOf(i, '\'');
          out.append(s.substr(i, n));
          i += n;
          in = In::Code;
          continue;
        }
        break;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace

base::Result<Layer> parseToml(std::string_view content) {
  auto guarded = guardNonAscii(content);
  if (!guarded) return std::unexpected(guarded.error());
  toml::parse_result result = toml::parse(*guarded);
  if (!result) {
    const toml::parse_error& error = result.error();
    return std::unexpected(base::Error{"line " + std::to_string(error.source().begin.line) + ", column " +
                                           std::to_string(error.source().begin.column) + ": " +
                                           std::string(error.description()),
                                       0});
  }
  Layer layer;
  for (const auto& [key, node] : result.table()) layer[lower(key.str())] = textOf(node);
  return layer;
}

}  // namespace config
