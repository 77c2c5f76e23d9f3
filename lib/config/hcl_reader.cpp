// HCL configuration files: the top-level attributes of a body. Values may be strings
// (quoted or heredoc; template sequences are kept as written, not evaluated), numbers,
// true, false, null, lists and objects; blocks (`name "label" { ... }`) are parsed and
// their name holds a table. Any other expression (a variable, a call, an operator) makes
// the file unparsable, since its value cannot be known without evaluating it.
#include <optional>
#include <string>

#include "base/text.h"
#include "config/internal.h"

namespace config {
namespace {

enum class Tok { End, Newline, Ident, String, Number, Equals, Colon, Comma, LBrace, RBrace, LBracket, RBracket, Minus };

constexpr int maxNesting = 512;

class HclParser {
 public:
  explicit HclParser(std::string_view text) : s_(text) {}

  base::Result<Layer> parse() {
    if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    Layer layer;
    if (!advance() || !body(&layer, 0)) return std::unexpected(base::Error{error_, 0});
    return layer;
  }

 private:
  bool fail(std::string what) {
    if (error_.empty()) error_ = "line " + std::to_string(tokLine_) + ": " + what;
    return false;
  }

  char at(size_t i) const { return i < s_.size() ? s_[i] : '\0'; }

  static bool identStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  }
  static bool identPart(char c) { return identStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Reads the next token into tok_/text_.
  bool advance() {
    for (;;) {
      char c = at(pos_);
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#' || (c == '/' && at(pos_ + 1) == '/')) {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
      } else if (c == '/' && at(pos_ + 1) == '*') {
        tokLine_ = line_;
        auto end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) return fail("unterminated comment");
        for (size_t i = pos_; i < end; ++i) line_ += s_[i] == '\n';
        pos_ = end + 2;
      } else {
        break;
      }
    }
    tokLine_ = line_;
    text_.clear();
    if (pos_ >= s_.size()) {
      tok_ = Tok::End;
      return true;
    }
    char c = s_[pos_];
    switch (c) {
      case '\n': ++pos_; ++line_; tok_ = Tok::Newline; return true;
      case '=': ++pos_; tok_ = Tok::Equals; return true;
      case ':': ++pos_; tok_ = Tok::Colon; return true;
      case ',': ++pos_; tok_ = Tok::Comma; return true;
      case '{': ++pos_; tok_ = Tok::LBrace; return true;
      case '}': ++pos_; tok_ = Tok::RBrace; return true;
      case '[': ++pos_; tok_ = Tok::LBracket; return true;
      case ']': ++pos_; tok_ = Tok::RBracket; return true;
      case '-': ++pos_; tok_ = Tok::Minus; return true;
      case '"': return quoted();
      default: break;
    }
    if (c == '<' && at(pos_ + 1) == '<') return heredoc();
    if (isDigit(c)) return number();
    if (identStart(c)) {
      size_t start = pos_;
      while (pos_ < s_.size() && identPart(s_[pos_])) ++pos_;
      text_ = s_.substr(start, pos_ - start);
      tok_ = Tok::Ident;
      return true;
    }
    return fail(std::string("unexpected character '") + c + "'");
  }

  bool number() {
    size_t start = pos_;
    while (isDigit(at(pos_))) ++pos_;
    bool fractional = false;
    if (at(pos_) == '.') {
      if (!isDigit(at(pos_ + 1))) return fail("malformed number");
      fractional = true;
      ++pos_;
      while (isDigit(at(pos_))) ++pos_;
    }
    if (at(pos_) == 'e' || at(pos_) == 'E') {
      size_t e = pos_ + 1;
      if (at(e) == '+' || at(e) == '-') ++e;
      if (!isDigit(at(e))) return fail("malformed number");
      fractional = true;
      pos_ = e;
      while (isDigit(at(pos_))) ++pos_;
    }
    if (identPart(at(pos_))) return fail("malformed number");
    std::string_view literal = s_.substr(start, pos_ - start);
    if (fractional) {
      auto v = parseDecimal(literal);
      if (!v) return fail("malformed number");
      text_ = formatDouble(*v);
    } else {
      text_ = normaliseInteger(literal);
    }
    tok_ = Tok::Number;
    return true;
  }

  long hexRun(size_t from, size_t count) const {
    long v = 0;
    for (size_t i = from; i < from + count; ++i) {
      char c = at(i);
      int d = isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  bool quoted() {
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        tok_ = Tok::String;
        return true;
      }
      if (c == '\\') {
        char e = at(pos_ + 1);
        pos_ += 2;
        switch (e) {
          case 'n': text_ += '\n'; break;
          case 'r': text_ += '\r'; break;
          case 't': text_ += '\t'; break;
          case '"': text_ += '"'; break;
          case '\\': text_ += '\\'; break;
          case 'u':
          case 'U': {
            size_t count = e == 'u' ? 4 : 8;
            long cp = hexRun(pos_, count);
            if (cp < 0) return fail("malformed escape");
            pos_ += count;
            base::appendUtf8(text_, static_cast<std::uint32_t>(cp));
            break;
          }
          default: return fail("malformed escape");
        }
        continue;
      }
      if ((c == '$' || c == '%') && at(pos_ + 1) == c && at(pos_ + 2) == '{') {
        text_ += c;
        text_ += '{';
        pos_ += 3;
        continue;
      }
      if ((c == '$' || c == '%') && at(pos_ + 1) == '{') {
        if (!templateSequence()) return false;
        continue;
      }
      text_ += c;
      ++pos_;
    }
  }

  // Copies ${ ... } or %{ ... } as written, skipping over strings nested inside it.
  bool templateSequence() {
    size_t start = pos_;
    pos_ += 2;
    int depth = 1;
    while (depth > 0) {
      if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated template sequence");
      char c = s_[pos_++];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      } else if (c == '"') {
        while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\n') pos_ += s_[pos_] == '\\' ? size_t{2} : size_t{1};
        if (pos_ >= s_.size() || s_[pos_] == '\n') return fail("unterminated template sequence");
        ++pos_;
      }
    }
    text_ += s_.substr(start, pos_ - start);
    return true;
  }

  // <<EOF or <<-EOF (indentation removed), then lines up to one holding only EOF.
  bool heredoc() {
    pos_ += 2;
    bool indented = at(pos_) == '-';
    if (indented) ++pos_;
    size_t start = pos_;
    while (pos_ < s_.size() && identPart(s_[pos_])) ++pos_;
    std::string_view marker = s_.substr(start, pos_ - start);
    if (marker.empty() || !identStart(marker.front())) return fail("malformed heredoc");
    if (at(pos_) == '\r') ++pos_;
    if (at(pos_) != '\n') return fail("malformed heredoc");
    ++pos_;
    ++line_;
    std::vector<std::string_view> lines;
    for (;;) {
      if (pos_ >= s_.size()) return fail("unterminated heredoc");
      auto end = s_.find('\n', pos_);
      std::string_view row = s_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
      if (row.ends_with('\r')) row.remove_suffix(1);
      std::string_view bare = row;
      while (!bare.empty() && (bare.front() == ' ' || bare.front() == '\t')) bare.remove_prefix(1);
      while (!bare.empty() && (bare.back() == ' ' || bare.back() == '\t')) bare.remove_suffix(1);
      if (bare == marker) {
        pos_ += row.size();
        if (at(pos_) == '\r') ++pos_;
        break;
      }
      lines.push_back(row);
      if (end == std::string_view::npos) return fail("unterminated heredoc");
      pos_ = end + 1;
      ++line_;
    }
    size_t strip = 0;
    if (indented) {
      strip = std::string_view::npos;
      for (auto row : lines) {
        if (row.find_first_not_of(" \t") == std::string_view::npos) continue;
        strip = std::min(strip, row.find_first_not_of(" \t"));
      }
      if (strip == std::string_view::npos) strip = 0;
    }
    for (auto row : lines) {
      text_ += row.substr(std::min(strip, row.size()));
      text_ += '\n';
    }
    tok_ = Tok::String;
    return true;
  }

  void skipNewlines(bool commas) {
    while (tok_ == Tok::Newline || (commas && tok_ == Tok::Comma)) {
      if (!advance()) return;
    }
  }

  // Items until the end (depth 0) or the closing brace, which it consumes. At depth 0 the
  // attribute values go into layer.
  bool body(Layer* layer, int depth) {
    if (depth > maxNesting) return fail("nesting too deep");
    for (;;) {
      skipNewlines(depth > 0);
      if (!error_.empty()) return false;
      if (tok_ == Tok::End) return depth == 0 ? true : fail("missing '}'");
      if (tok_ == Tok::RBrace) {
        if (depth == 0) return fail("unexpected '}'");
        return advance();
      }
      if (tok_ != Tok::Ident && tok_ != Tok::String) return fail("expected an attribute or block name");
      std::string key = text_;
      if (!advance()) return false;
      std::optional<std::string> value;
      if (tok_ == Tok::Equals || tok_ == Tok::Colon) {
        if (!advance() || !expression(value, depth + 1)) return false;
      } else {
        while (tok_ == Tok::String || tok_ == Tok::Ident) {
          if (!advance()) return false;
        }
        if (tok_ != Tok::LBrace) return fail("expected '=' or a block");
        if (!advance() || !body(nullptr, depth + 1)) return false;
        value = "";
      }
      if (layer != nullptr) {
        if (value) {
          (*layer)[lower(key)] = std::move(*value);
        } else {
          layer->erase(lower(key));
        }
      }
      bool separated = tok_ == Tok::Newline || tok_ == Tok::End || (depth > 0 && (tok_ == Tok::Comma || tok_ == Tok::RBrace));
      if (!separated) return fail("unsupported expression");
    }
  }

  // One value; nullopt for null. Lists and objects read as empty text.
  bool expression(std::optional<std::string>& value, int depth) {
    if (depth > maxNesting) return fail("nesting too deep");
    switch (tok_) {
      case Tok::String:
      case Tok::Number:
        value = text_;
        return advance();
      case Tok::Minus:
        if (!advance()) return false;
        if (tok_ != Tok::Number) return fail("unsupported expression");
        value = text_ == "0" ? text_ : "-" + text_;
        return advance();
      case Tok::Ident:
        if (text_ == "true" || text_ == "false") {
          value = text_;
        } else if (text_ == "null") {
          value.reset();
        } else {
          return fail("unsupported expression");
        }
        return advance();
      case Tok::LBracket: {
        if (!advance()) return false;
        for (;;) {
          skipNewlines(false);
          if (!error_.empty()) return false;
          if (tok_ == Tok::RBracket) break;
          std::optional<std::string> item;
          if (!expression(item, depth + 1)) return false;
          skipNewlines(false);
          if (!error_.empty()) return false;
          if (tok_ == Tok::Comma) {
            if (!advance()) return false;
          } else if (tok_ != Tok::RBracket) {
            return fail("expected ',' or ']'");
          }
        }
        value = "";
        return advance();
      }
      case Tok::LBrace:
        if (!advance() || !body(nullptr, depth + 1)) return false;
        value = "";
        return true;
      default: return fail("expected a value");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  int tokLine_ = 1;
  Tok tok_ = Tok::End;
  std::string text_;
  std::string error_;
};

}  // namespace

base::Result<Layer> parseHcl(std::string_view content) { return HclParser(content).parse(); }

}  // namespace config
