/*
 * Reads JSON text into a flat Document and writes strings back as quoted JSON. parse() runs one
 * Parser, whose run() loop moves between three states while the readers advance a shared offset,
 * pos_. The whole input is checked against the grammar, but text is kept only for a scalar at the
 * top or for the keys and scalar members of a top-level object; deeper content is validated and
 * dropped. The first error stops the parse and carries the offset where pos_ stood. appendQuoted()
 * is independent of the parser and shares only the byte tables and the UTF-8 helper.
 */
#include "json.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/text.h"

namespace json {

namespace {

// Bytes that stand for themselves inside a string on reading: printable ASCII other than
// the quote and the backslash.
constexpr std::array<bool, 256> makePlainRead() {
  std::array<bool, 256> t{};
  // The range ends at 0x7F, so DEL counts as plain too; bytes below 0x20 and from 0x80 stay false
  // and leave the fast loops.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr std::array<bool, 256> plainRead = makePlainRead();

// Bytes written as themselves on quoting; < > & are escaped as well.
constexpr std::array<bool, 256> makePlainWrite() {
  // Starting from the read table keeps the quote, the backslash and control bytes out of the plain
  // set here as well.
  std::array<bool, 256> t = makePlainRead();
  t['<'] = false;
  t['>'] = false;
  t['&'] = false;
  return t;
}
constexpr std::array<bool, 256> plainWrite = makePlainWrite();

// U+FFFD in UTF-8: three bytes that stand in for one bad byte, so replaced text can grow.
constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  return base::decodeUtf8(s.substr(i)).length;
}

// Returns -1 for anything but a hex digit, so callers test for a negative result.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Keeps error messages printable: a tab becomes '\x09', while a letter appears as itself in
// quotes.
std::string describeByte(char c) {
  auto b = static_cast<unsigned char>(c);
  if (b >= 0x20 && b < 0x7F) return std::string("'") + c + "'";
  static constexpr char hex[] = "0123456789abcdef";
  return std::string("'\\x") + hex[b >> 4] + hex[b & 0xF] + "'";
}

class Parser {
 public:
  // Only a view is stored, so the text must outlive the parser.
  explicit Parser(std::string_view text) : s_(text) {}

  base::Result<Document> run();

 private:
  // Value expects a value, Key expects a quoted member name, and After expects a comma, a closing
  // bracket or, with nothing open, the end of input.
  enum class State { Value, Key, After };

  // The message reports pos_ as it stands, so callers first move it to the offending byte.
  base::Error fail(std::string what) const {
    return base::Error{what + " at offset " + std::to_string(pos_), 0};
  }
  // The context is dropped at end of input, where there is no byte to describe.
  base::Error unexpected(std::string_view context) const {
    if (pos_ >= s_.size()) return fail("unexpected end of input");
    return fail("invalid character " + describeByte(s_[pos_]) + std::string(context));
  }

  // JSON allows just these four characters between tokens; isspace() would also let vertical tab
  // and form feed through.
  void skipSpace() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Reads the string whose opening quote is at pos_; out (when given) receives its text.
  bool readString(std::string* out, base::Error& err);
  bool readNumber(base::Error& err);
  bool readLiteral(std::string_view word, base::Error& err);

  std::string_view s_;
  std::size_t pos_ = 0;
};

// With a null out the string passes the same checks but nothing is stored. On success pos_ is just
// past the closing quote.
bool Parser::readString(std::string* out, base::Error& err) {
  ++pos_;  // opening quote
  if (out) {
    // Escapes only shrink, so the raw length up to the closing quote bounds the text
    // unless invalid bytes need replacing; one allocation for the common case.
    std::size_t end = pos_;
    // A quote closes the string only when an even number of backslashes precedes it. In a\"b" the
    // first quote has one, so the search goes on to the second; in a\\" the two backslashes pair
    // up and the quote closes. Without a closing quote the rest of the input sets the size, and
    // the loop below reports the error.
    for (;;) {
      const void* q = std::memchr(s_.data() + end, '"', s_.size() - end);
      if (!q) {
        end = s_.size();
        break;
      }
      end = static_cast<std::size_t>(static_cast<const char*>(q) - s_.data());
      std::size_t slashes = 0;
      while (end - slashes > pos_ && s_[end - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) break;
      ++end;
    }
    out->reserve(end - pos_);
  }
  const std::size_t n = s_.size();
  for (;;) {
    // Runs of plain bytes are appended in one piece; only the byte that ends a run needs a closer
    // look.
    std::size_t start = pos_;
    while (pos_ < n && plainRead[static_cast<unsigned char>(s_[pos_])]) ++pos_;
    if (out && pos_ > start) out->append(s_.data() + start, pos_ - start);
    if (pos_ >= n) {
      err = fail("unexpected end of input in string");
      return false;
    }
    auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      err = fail("invalid control character " + describeByte(s_[pos_]) + " in string");
      return false;
    }
    if (c >= 0x80) {
      std::size_t len = utf8SequenceLength(s_, pos_);
      // A malformed byte is not an error: it yields one U+FFFD and reading resumes at the very
      // next byte.
      if (len == 0) {
        if (out) out->append(replacement);
        ++pos_;
      } else {
        if (out) out->append(s_.data() + pos_, len);
        pos_ += len;
      }
      continue;
    }
    // backslash
    if (pos_ + 1 >= n) {
      ++pos_;
      err = fail("unexpected end of input in string escape");
      return false;
    }
    char e = s_[pos_ + 1];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default:
        // Steps over the backslash so that the offset points at the character being named.
        ++pos_;
        err = fail("invalid escape " + describeByte(e) + " in string");
        return false;
    }
    if (simple) {
      if (out) *out += simple;
      pos_ += 2;
      continue;
    }
    auto hex4 = [&](std::size_t at, std::uint32_t& v) {
      // The length check comes first, so a truncated escape fails without reading past the end.
      if (at + 4 > n) return false;
      v = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        int h = hexValue(s_[at + k]);
        if (h < 0) return false;
        v = (v << 4) | static_cast<std::uint32_t>(h);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(pos_ + 2, cp)) {
      pos_ += 2;
      while (pos_ < n && hexValue(s_[pos_]) >= 0) ++pos_;
      err = pos_ >= n ? fail("unexpected end of input in string escape")
                      : fail("invalid character " + describeByte(s_[pos_]) + " in \\u escape");
      return false;
    }
    pos_ += 6;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (pos_ + 1 < n && s_[pos_] == '\\' && s_[pos_ + 1] == 'u' && hex4(pos_ + 2, low) &&
          low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        pos_ += 6;
      } else {
        cp = 0xFFFD;  // the next escape, if any, is read on its own
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // A low half with no high half before it is no character and has no valid UTF-8 form.
      cp = 0xFFFD;
    }
    if (out) base::appendUtf8(*out, cp);
  }
}

// Checks the grammar only and converts nothing; run() cuts the text out afterwards. The caller has
// already seen a minus sign or a digit at pos_.
bool Parser::readNumber(base::Error& err) {
  const std::size_t n = s_.size();
  if (s_[pos_] == '-') ++pos_;
  if (pos_ >= n) {
    err = fail("unexpected end of input in number");
    return false;
  }
  // A leading zero stands alone. For 012 this stops after the 0, and run() then rejects the 1 as a
  // stray character after the value.
  if (s_[pos_] == '0') {
    ++pos_;
  } else if (isDigit(s_[pos_])) {
    while (pos_ < n && isDigit(s_[pos_])) ++pos_;
  } else {
    err = unexpected(" in number");
    return false;
  }
  if (pos_ < n && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n || !isDigit(s_[pos_])) {
      err = unexpected(" after decimal point in number");
      return false;
    }
    while (pos_ < n && isDigit(s_[pos_])) ++pos_;
  }
  if (pos_ < n && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= n || !isDigit(s_[pos_])) {
      err = unexpected(" in exponent of number");
      return false;
    }
    while (pos_ < n && isDigit(s_[pos_])) ++pos_;
  }
  return true;
}

// Comparing byte by byte leaves pos_ at the first mismatch, so trux fails at the x. Extra letters,
// as in truex, are caught by run() in the After state.
bool Parser::readLiteral(std::string_view word, base::Error& err) {
  for (char want : word) {
    if (pos_ >= s_.size() || s_[pos_] != want) {
      err = unexpected(std::string(" in literal ") + std::string(word));
      return false;
    }
    ++pos_;
  }
  return true;
}

base::Result<Document> Parser::run() {
  Document doc;
  if (s_.size() >= 3 && s_.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::unexpected(fail("byte-order mark"));
  }
  // One entry per open container: true for an object. Kept on the heap so that nesting
  // depth costs a byte, not a stack frame.
  std::vector<bool> open;
  State state = State::Value;
  base::Error err;
  for (;;) {
    if (state == State::Key) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"') {
        return std::unexpected(unexpected(" looking for beginning of object key"));
      }
      std::string* key = nullptr;
      // Keys are stored for the top-level object alone. Each gets its own entry in input order, so
      // duplicate names are all kept.
      if (open.size() == 1 && doc.value.kind == Kind::Object) {
        doc.members.emplace_back();
        key = &doc.members.back().key;
      }
      if (!readString(key, err)) return std::unexpected(err);
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') {
        return std::unexpected(unexpected(" after object key"));
      }
      ++pos_;
      state = State::Value;
      continue;
    }
    if (state == State::Value) {
      skipSpace();
      if (pos_ >= s_.size()) return std::unexpected(fail("unexpected end of input"));
      // The value being read is the document itself, or a member of the top-level object.
      Value* target = nullptr;
      // Target stays null for array elements and anything deeper, which are then checked without
      // being stored. The last member is the right one because nested keys add no entries.
      if (open.empty()) {
        target = &doc.value;
      } else if (open.size() == 1 && doc.value.kind == Kind::Object) {
        target = &doc.members.back().value;
      }
      char c = s_[pos_];
      switch (c) {
        case '{':
        case '[': {
          // Tested before the push, so exactly maxDepth containers may be open at once.
          if (open.size() >= maxDepth) {
            return std::unexpected(fail("nesting deeper than " + std::to_string(maxDepth)));
          }
          // The kind must be set before the contents are read, since the tests for a top-level
          // object rely on it. A nested container records its kind and nothing else.
          if (target) target->kind = c == '{' ? Kind::Object : Kind::Array;
          // A host file has four to eight members: room for them in one allocation.
          if (target == &doc.value && c == '{') doc.members.reserve(8);
          open.push_back(c == '{');
          ++pos_;
          skipSpace();
          // An immediate close is accepted only here, right after the opening bracket. After a
          // comma the loop goes to Key or Value instead, so [1,] and {"a":1,} are errors.
          if (pos_ < s_.size() && s_[pos_] == (c == '{' ? '}' : ']')) {
            ++pos_;
            open.pop_back();
            state = State::After;
          } else {
            state = c == '{' ? State::Key : State::Value;
          }
          continue;
        }
        case '"':
          if (target) target->kind = Kind::String;
          if (!readString(target ? &target->text : nullptr, err)) return std::unexpected(err);
          break;
        case 't':
          if (!readLiteral("true", err)) return std::unexpected(err);
          if (target) *target = Value{Kind::True, "true"};
          break;
        case 'f':
          if (!readLiteral("false", err)) return std::unexpected(err);
          if (target) *target = Value{Kind::False, "false"};
          break;
        case 'n':
          if (!readLiteral("null", err)) return std::unexpected(err);
          if (target) *target = Value{Kind::Null, ""};
          break;
        default: {
          if (c != '-' && !isDigit(c)) {
            return std::unexpected(unexpected(" looking for beginning of value"));
          }
          std::size_t start = pos_;
          if (!readNumber(err)) return std::unexpected(err);
          // The number keeps its spelling, so 1.50 or 1e400 loses nothing to rounding or overflow.
          if (target) *target = Value{Kind::Number, std::string(s_.substr(start, pos_ - start))};
          break;
        }
      }
      state = State::After;
      continue;
    }
    // After a value.
    skipSpace();
    if (open.empty()) {
      if (pos_ != s_.size()) return std::unexpected(unexpected(" after top-level value"));
      return doc;
    }
    if (pos_ >= s_.size()) return std::unexpected(fail("unexpected end of input"));
    char c = s_[pos_];
    bool inObject = open.back();
    if (c == ',') {
      ++pos_;
      state = inObject ? State::Key : State::Value;
    } else if (c == (inObject ? '}' : ']')) {
      ++pos_;
      // The state stays After, so a run of closing brackets such as ]]} is handled one per turn,
      // each matched against its own container.
      open.pop_back();
    } else {
      return std::unexpected(
          unexpected(inObject ? " after object member" : " after array element"));
    }
  }
}

}  // namespace

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::False: return "false";
    case Kind::True: return "true";
    case Kind::Number: return "number";
    case Kind::String: return "string";
    case Kind::Array: return "array";
    case Kind::Object: return "object";
  }
  // Reached only when the value matches no enumerator.
  return "unknown";
}

// Stored keys and texts are copies, so the input need not outlive the call.
base::Result<Document> parse(std::string_view text) { return Parser(text).run(); }

// Adds to what out already holds. The view must not point into out, because the first append may
// move its buffer.
void appendQuoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  const std::size_t n = s.size();
  std::size_t i = 0;
  // U+2028 and U+2029 are escaped: JavaScript would end a line there.
  auto separator = [&](std::size_t at, std::size_t len) {
    return len == 3 && static_cast<unsigned char>(s[at]) == 0xE2 && static_cast<unsigned char>(s[at + 1]) == 0x80 &&
           (static_cast<unsigned char>(s[at + 2]) == 0xA8 || static_cast<unsigned char>(s[at + 2]) == 0xA9);
  };
  while (i < n) {
    // What needs no escape, whole characters of any length, is copied in one go.
    std::size_t start = i;
    for (;;) {
      while (i < n && plainWrite[static_cast<unsigned char>(s[i])]) ++i;
      // An ASCII byte stopping here needs an escape; a higher one is passed over if it starts a
      // well-formed character other than the two separators.
      if (i >= n || static_cast<unsigned char>(s[i]) < 0x80) break;
      const std::size_t len = utf8SequenceLength(s, i);
      if (len == 0 || separator(i, len)) break;
      i += len;
    }
    if (i > start) out.append(s.data() + start, i - start);
    if (i >= n) break;
    auto c = static_cast<unsigned char>(s[i]);
    // Only a malformed byte or a separator gets this far, so the length tells them apart and the
    // third byte tells which separator it is.
    if (c >= 0x80) {
      if (utf8SequenceLength(s, i) == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
        break;
    }
    ++i;
  }
  out += '"';
}

}  // namespace json
