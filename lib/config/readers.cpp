// Value text rules shared by the readers, and the readers for JSON, properties and dotenv.
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text.h"
#include "config/internal.h"
#include "json/json.h"

namespace config {
namespace {

// Made on the first call and kept for the life of the process. Calls to strtod_l with it take "."
// as the decimal point even where setlocale has chosen a comma.
locale_t cLocale() {
  static locale_t loc = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

// The properties and dotenv readers call this first, since the three bytes of the mark would
// otherwise become part of the first key's name.
std::string_view withoutBom(std::string_view content) {
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  return content;
}

base::Error lineError(int line, std::string_view what) {
  return base::Error{"line " + std::to_string(line) + ": " + std::string(what), 0};
}

// The -1 for any other character keeps a bad digit apart from the values 0 to 15.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at s[i..]; -1 when they are not there.
long hex4(std::string_view s, size_t i) {
  // The length is checked before the loop, so a truncated escape at the end of the text gives -1
  // and no index runs past the end.
  if (i + 4 > s.size()) return -1;
  long v = 0;
  for (size_t k = i; k < i + 4; ++k) {
    int d = hexDigit(s[k]);
    if (d < 0) return -1;
    // "00e9" builds up as 0, 0, 14 and then 14 * 16 + 9 = 233.
    v = v * 16 + d;
  }
  return v;
}

// A JSON number's literal: integers keep their digits, the rest take the shortest form.
std::string jsonNumberText(std::string_view literal) {
  // Integers stay text because a double would round long ones: 12345678901234567890 keeps all its
  // digits here.
  if (literal.find_first_of(".eE") == std::string_view::npos) return normaliseInteger(literal);
  // 1.50 becomes "1.5" and 2e2 becomes "200".
  auto v = parseDecimal(literal);
  return v ? formatDouble(*v) : std::string(literal);
}

// Java-style escapes of a properties key or value: \t \n \r \f, \uXXXX (UTF-16, pairs
// combined), and a backslash before any other character stands for that character.
base::Result<std::string> unescapeProperty(std::string_view raw, int line) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    // Steps onto the escaped character; a lone backslash at the very end is dropped.
    if (++i == raw.size()) break;
    switch (raw[i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        long unit = hex4(raw, i + 1);
        if (unit < 0) return std::unexpected(lineError(line, "malformed \\uXXXX escape"));
        // Leaves i on the last hex digit, so that the loop's own increment moves to the character
        // after the escape.
        i += 4;
        unsigned long cp = static_cast<unsigned long>(unit);
        // A high surrogate needs the low one right behind it: D83D then DE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600. If the next escape is not a low surrogate, it is left for the
        // next round of the loop to read by itself.
        if (unit >= 0xD800 && unit <= 0xDBFF && raw.substr(i + 1, 2) == "\\u") {
          long low = hex4(raw, i + 3);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + static_cast<unsigned long>(low - 0xDC00);
            i += 6;
          }
        }
        base::appendUtf8(out, static_cast<std::uint32_t>(cp));
        break;
      }
      default: out += raw[i];
    }
  }
  return out;
}

// Form feed counts as a blank in properties files; the dotenv reader has its own test for space
// and tab alone.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f'; }

}  // namespace

// The shortest decimal that reads back as v, written without an exponent. Made with
// printf and strtod rather than std::to_chars, whose floating-point code would make the
// program load the maths library at every start.
std::string formatDouble(double v) {
  // NaN compares unequal to everything, so it must be caught before the comparisons below, and its
  // sign can be had from signbit alone.
  if (v != v) return std::signbit(v) ? "-nan" : "nan";
  if (v == HUGE_VAL) return "inf";
  if (v == -HUGE_VAL) return "-inf";
  // signbit rather than v < 0, so that negative zero comes out as "-0".
  std::string out = std::signbit(v) ? "-" : "";
  if (v == 0) return out + "0";
  double magnitude = v < 0 ? -v : v;
  if (magnitude >= 4503599627370496.0) {
    // From 2^52 on every double is a whole number, and its exact digits are as short as
    // any decimal that reads back as it, since the digits before the point cannot be cut.
    char whole[400];
    // The largest double has 309 digits, which fits the buffer with its terminator.
    std::snprintf(whole, sizeof whole, "%.0f", magnitude);
    return out + whole;
  }
  // Compares with the magnitude, since the sign is already in out.
  auto readsBack = [&](const std::string& text) {
    return ::strtod_l(text.c_str(), nullptr, cLocale()) == magnitude;
  };
  // For each length, the nearest decimal of that length, or else one of its two
  // neighbours: the range of decimals that read back as v is narrower than two steps.
  std::string digits;
  int exponent = 0;  // of the first digit
  // Precision p gives p + 1 significant digits, so the first length that reads back is the
  // shortest. For 0.1 that is the first round: "1e-01" gives mantissa 1 and scale -1.
  for (int precision = 0; precision < 17 && digits.empty(); ++precision) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*e", precision, magnitude);
    std::string mantissa;
    const char* p = buf;
    for (; *p != 'e'; ++p) {
      if (*p != '.') mantissa += *p;
    }
    // For 1.5 at precision 1 the buffer holds "1.5e+00", so the mantissa is 15 and the scale is 0
    // - 1 = -1.
    int scale = std::atoi(p + 1) - precision;  // magnitude ~ mantissa * 10^scale
    unsigned long long m = std::strtoull(mantissa.c_str(), nullptr, 10);
    // The nearest decimal goes first, so a neighbour is taken only when the nearest does not read
    // back.
    for (unsigned long long candidate : {m, m - 1, m + 1}) {
      std::string text = std::to_string(candidate);
      if (candidate == 0 || !readsBack(text + "e" + std::to_string(scale))) continue;
      digits = text;
      // Worked out from the candidate's own length, because a neighbour can have one digit more or
      // fewer than m, as with 9 and 10.
      exponent = scale + static_cast<int>(text.size()) - 1;
      break;
    }
  }
  if (digits.empty()) {  // 17 significant digits always read back
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.16e", magnitude);
    for (const char* p = buf; *p != 'e'; ++p) {
      if (*p != '.') digits += *p;
    }
    exponent = std::atoi(std::strchr(buf, 'e') + 1);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // With trailing zeros gone, the place of the point depends on the exponent alone. 100 has digits
  // "1" and exponent 2, so two zeros follow; 123.456 has exponent 2, so three digits stand before
  // the point; 1e-7 gets six zeros after "0." and then its 1.
  int count = static_cast<int>(digits.size());
  if (exponent >= count - 1) {
    out += digits;
    out.append(static_cast<size_t>(exponent - (count - 1)), '0');
  } else if (exponent >= 0) {
    out += digits.substr(0, static_cast<size_t>(exponent + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exponent + 1));
  } else {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

// Succeeds only if strtod uses up the whole text, so "1.5x" and the empty string give nullopt.
// strtod itself also takes leading white space, hexadecimal and "inf", so a caller that must
// refuse those has to check first.
std::optional<double> parseDecimal(std::string_view text) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = ::strtod_l(s.c_str(), &end, cLocale());
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// Works on the text, so there is no overflow at any length. The characters are not checked to be
// digits; that is the caller's part.
std::string normaliseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto first = text.find_first_not_of('0');
  // Nothing but zeros, or nothing at all after the sign, is "0" without a sign.
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(text.substr(first));
}

base::Result<Layer> parseJson(std::string_view content) {
  auto doc = json::parse(content);
  if (!doc) return std::unexpected(doc.error());
  if (doc->value.kind != json::Kind::Object) {
    return std::unexpected(base::Error{"top level is not an object", 0});
  }
  Layer layer;
  for (const auto& member : doc->members) {
    // Keys that differ only in ASCII case are one key, and the later member wins.
    std::string key = lower(member.key);
    switch (member.value.kind) {
      // Null also removes an earlier member of the same key, so getString falls through to the
      // default.
      case json::Kind::Null: layer.erase(key); break;
      case json::Kind::False: layer[key] = "false"; break;
      case json::Kind::True: layer[key] = "true"; break;
      case json::Kind::Number: layer[key] = jsonNumberText(member.value.text); break;
      case json::Kind::String: layer[key] = member.value.text; break;
      case json::Kind::Array:
      // The empty text is stored rather than left out, so that the key still hides a default of
      // the same name.
      case json::Kind::Object: layer[key] = ""; break;
    }
  }
  return layer;
}

// Works in stages: split into lines, join continued lines, cut at the first unescaped separator,
// then unescape key and value apart. Unescaping before the cut would turn "\=" into a separator.
base::Result<Layer> parseProperties(std::string_view content) {
  content = withoutBom(content);
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < content.size();) {
    auto end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back(content.substr(pos));
      break;
    }
    lines.push_back(content.substr(pos, end - pos));
    // A CR LF pair is one line end; counting it as two would put the line numbers in errors out of
    // step.
    pos = end + (content.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  auto skipBlanks = [](std::string_view s) {
    size_t i = 0;
    while (i < s.size() && isBlank(s[i])) ++i;
    return s.substr(i);
  };
  // Backslashes pair up as escaped ones, so only an odd number at the end of a line continues it:
  // one or three do, two do not.
  auto continues = [](std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[s.size() - 1 - n] == '\\') ++n;
    return n % 2 == 1;
  };

  Layer layer;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Taken before joining moves i on, so an error in a continued entry names the line it starts
    // on.
    const int lineNo = static_cast<int>(i + 1);
    std::string_view first = skipBlanks(lines[i]);
    // Tested at the start of an entry only; a continuation line that begins with "#" is part of
    // the value.
    if (first.empty() || first.front() == '#' || first.front() == '!') continue;
    std::string logical(first);
    while (continues(logical)) {
      logical.pop_back();
      if (i + 1 == lines.size()) break;
      logical += skipBlanks(lines[++i]);
    }
    size_t k = 0;
    while (k < logical.size()) {
      char c = logical[k];
      if (c == '\\') {
        k += 2;
        continue;
      }
      if (c == '=' || c == ':' || isBlank(c)) break;
      ++k;
    }
    size_t keyEnd = std::min(k, logical.size());
    while (k < logical.size() && isBlank(logical[k])) ++k;
    // At most one separator is taken: "b=x=y" has the value "x=y", and in "logfile    log" the
    // blanks alone separate.
    if (k < logical.size() && (logical[k] == '=' || logical[k] == ':')) ++k;
    while (k < logical.size() && isBlank(logical[k])) ++k;
    auto key = unescapeProperty(std::string_view(logical).substr(0, keyEnd), lineNo);
    if (!key) return std::unexpected(key.error());
    auto value = unescapeProperty(std::string_view(logical).substr(k), lineNo);
    if (!value) return std::unexpected(value.error());
    layer[lower(*key)] = std::move(*value);
  }
  return layer;
}

// One pass over the text with a shared position. An entry leaves pos at its line end, and the top
// of the loop consumes that line end and counts the line.
base::Result<Layer> parseDotenv(std::string_view content) {
  content = withoutBom(content);
  Layer layer;
  size_t pos = 0;
  int line = 1;
  // NUL past the end lets the code look ahead without a bounds check at each place.
  auto at = [&](size_t i) { return i < content.size() ? content[i] : '\0'; };
  auto atLineEnd = [&](size_t i) { return i >= content.size() || content[i] == '\n' || content[i] == '\r'; };
  auto skipSpaces = [&] {
    while (pos < content.size() && (content[pos] == ' ' || content[pos] == '\t')) ++pos;
  };
  auto skipToLineEnd = [&] {
    while (!atLineEnd(pos)) ++pos;
  };

  while (pos < content.size()) {
    skipSpaces();
    if (atLineEnd(pos)) {
      if (pos < content.size()) {
        if (content.compare(pos, 2, "\r\n") == 0) ++pos;
        ++pos;
        ++line;
      }
      continue;
    }
    if (content[pos] == '#') {
      skipToLineEnd();
      continue;
    }
    // Counts as the keyword only before a blank, so "export=1" sets a key named export.
    if (content.compare(pos, 6, "export") == 0 && (at(pos + 6) == ' ' || at(pos + 6) == '\t')) {
      pos += 6;
      skipSpaces();
    }
    size_t nameStart = pos;
    while (!atLineEnd(pos) && content[pos] != '=' && content[pos] != ' ' && content[pos] != '\t') ++pos;
    std::string_view name = content.substr(nameStart, pos - nameStart);
    skipSpaces();
    if (name.empty() || at(pos) != '=' || pos >= content.size()) {
      return std::unexpected(lineError(line, "expected NAME=value"));
    }
    ++pos;
    skipSpaces();
    // A quoted value may span lines, so the opening line is kept for the unterminated error.
    const int valueLine = line;
    std::string value;
    const char quote = at(pos);
    if (quote == '"' || quote == '\'') {
      ++pos;
      bool closed = false;
      while (pos < content.size()) {
        char c = content[pos++];
        if (c == quote) {
          closed = true;
          break;
        }
        if (c == '\n') ++line;
        // Backslashes are escapes in double quotes alone; in single quotes they are plain text.
        if (c == '\\' && quote == '"' && pos < content.size()) {
          char e = content[pos++];
          switch (e) {
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            case '"':
            case '\\':
            case '$': value += e; break;
            default:
              // This newline was read as the escaped character and so missed the count above.
              if (e == '\n') ++line;
              value += '\\';
              value += e;
          }
          continue;
        }
        value += c;
      }
      if (!closed) return std::unexpected(lineError(valueLine, "unterminated quoted value"));
      skipSpaces();
      if (at(pos) == '#') skipToLineEnd();
      if (!atLineEnd(pos)) return std::unexpected(lineError(line, "unexpected text after quoted value"));
    } else {
      size_t start = pos;
      skipToLineEnd();
      std::string_view raw = content.substr(start, pos - start);
      // "#" starts a comment only after a blank, so "a#b" stays whole; the scan begins at 1
      // because it looks one character back.
      for (size_t i = 1; i < raw.size(); ++i) {
        if (raw[i] == '#' && (raw[i - 1] == ' ' || raw[i - 1] == '\t')) {
          raw = raw.substr(0, i);
          break;
        }
      }
      while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
      value = raw;
    }
    layer[lower(name)] = std::move(value);
  }
  return layer;
}

}  // namespace config
