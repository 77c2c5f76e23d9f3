#pragma once
// Strict JSON reader (RFC 8259) that hands back the top level of a document only.
//
// The whole text is parsed and validated without recursion (an explicit stack of open
// containers), so hostile nesting cannot overflow the machine stack. Nested arrays and
// objects are checked but only their kind is kept: callers here read flat records.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace json {

// Deeper nesting than this many open arrays/objects is rejected.
inline constexpr std::size_t maxDepth = 10000;

enum class Kind { Null, False, True, Number, String, Array, Object };

// "null", "false", "true", "number", "string", "array" or "object".
std::string_view kindName(Kind kind);

// A scalar keeps its text: a string unescaped (invalid UTF-8 bytes and unpaired
// surrogates as U+FFFD, surrogate pairs combined), a number its literal text, true and
// false their literal, null nothing. An array or object keeps its kind only.
struct Value {
  Kind kind = Kind::Null;
  std::string text;
};

struct Member {
  std::string key;  // unescaped like a string value
  Value value;
};

struct Document {
  Value value;                  // the top-level value
  std::vector<Member> members;  // when value.kind is Object: its members in text order
};

// Parses text as exactly one JSON value with optional whitespace (space, tab, CR, LF)
// around it. Fails on anything else: empty text, a byte-order mark, trailing content,
// raw control characters in strings, bad escapes, numbers outside the grammar, nesting
// deeper than maxDepth. The error message names the problem and its byte offset, e.g.
// "invalid character 'x' at offset 12".
base::Result<Document> parse(std::string_view text);

// Appends s as a JSON string literal (with its quotes), escaping what a host file must:
// " \ and controls (\n \r \t, others as \u00xx lower case), < > & as \u003c \u003e \u0026,
// U+2028 and U+2029, and \ufffd for each byte outside well-formed UTF-8.
void appendQuoted(std::string& out, std::string_view s);

}  // namespace json
