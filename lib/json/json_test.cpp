/*
 * Runs tables of inputs through json::parse and json::appendQuoted and compares the outcome with
 * what each row expects. The tests share no state, so they can run in any order. Wherever a parsed
 * document or an error is read, an ASSERT on the result comes first, so that an unexpected outcome
 * ends the test instead of reading a value that is not there. Non-ASCII text is spelled as byte
 * escapes, which keeps the expectations independent of the source file's encoding.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using json::Kind;

// Covers the yes-or-no side of the grammar alone: what an accepted text parses to is left to the
// tests below.
TEST(JsonParse, GrammarAcceptsAndRejects) {
  struct Case {
    // A std::string rather than a C string, because one row holds a NUL byte; its length of 5
    // counts both quotes, a, the NUL and b.
    std::string text;
    bool ok;
  };
  // Most rejected rows are one small step from valid text, so a failure points at a single rule:
  // "1." lacks the digit after the point, "1e+" the digit of the exponent, and "[1}" closes the
  // wrong kind of container.
  const std::vector<Case> cases = {
      {"null", true},
      {" \t\r\n{} \t\r\n", true},
      {"[1, -0, 0.5, -1.25e+10, 3E-2, 7e5, true, false, null, \"\", {}, []]", true},
      {"{\"a\": {\"b\": [1, {\"c\": null}]}, \"d\": \"x\"}", true},
      {"\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9\"", true},
      {"", false},
      {"   ", false},
      {"\xEF\xBB\xBF{}", false},        // byte-order mark
      {"{}x", false},                   // trailing content
      {"{} {}", false},
      {"\f{}", false},                  // form feed is no JSON whitespace
      {"{}\v", false},
      {"\xC2\xA0{}", false},            // nor is a no-break space
      {"{", false},
      {"{\"a\"", false},
      {"{\"a\":", false},
      {"{\"a\":1", false},
      {"{\"a\":1,}", false},
      {"[1,]", false},
      {"[,1]", false},
      {"{,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"{'a':1}", false},
      {"{1:1}", false},
      {"[1 2]", false},
      {"\"abc", false},
      {"\"a\tb\"", false},              // raw control characters in strings
      {"\"a\nb\"", false},
      {std::string("\"a\0b\"", 5), false},
      {"\"\\x\"", false},
      {"\"\\u12\"", false},
      {"\"\\u12g4\"", false},
      {"\"\\", false},
      {"01", false},
      {"-", false},
      {"-01", false},
      {"+1", false},
      {".5", false},
      {"1.", false},
      {"1.e3", false},
      {"1e", false},
      {"1e+", false},
      {"0x10", false},
      {"NaN", false},
      {"Infinity", false},
      {"tru", false},
      {"True", false},
      {"nul", false},
      {"nulll", false},
      {"[1]]", false},
      {"[1}", false},
      {"{\"a\":1]", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes control bytes, so rows made of whitespace or a NUL stay readable in a
    // failure report.
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto doc = json::parse(c.text);
    // EXPECT lets the remaining rows run after a mismatch. The condition guards error(), which may
    // be read only when the parse failed.
    EXPECT_EQ(doc.has_value(), c.ok) << (doc ? "" : doc.error().message);
  }
}

// The key "s" appears twice on purpose: both members must come back, each at its own position, so
// a caller sees duplicates and has to choose between them itself.
TEST(JsonParse, TopLevelViewKeepsMembersInOrder) {
  auto doc = json::parse(
      "{\"s\": \"text\", \"n\": -1.50e3, \"t\": true, \"f\": false, \"z\": null,"
      " \"o\": {\"deep\": \"hidden\"}, \"a\": [\"x\"], \"s\": \"again\"}");
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(doc->value.kind, Kind::Object);
  struct Want {
    std::string key;
    Kind kind;
    std::string text;
  };
  // The number row shows that the text is not normalised: "-1.50e3" keeps its trailing zero and
  // exponent. The object and array rows expect empty text because only their kind is kept.
  const std::vector<Want> want = {
      {"s", Kind::String, "text"}, {"n", Kind::Number, "-1.50e3"}, {"t", Kind::True, "true"},
      {"f", Kind::False, "false"}, {"z", Kind::Null, ""},          {"o", Kind::Object, ""},
      {"a", Kind::Array, ""},      {"s", Kind::String, "again"},
  };
  // Must stop the test on a mismatch, since the loop indexes members by the size of want.
  ASSERT_EQ(doc->members.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(doc->members[i].key, want[i].key);
    EXPECT_EQ(doc->members[i].value.kind, want[i].kind);
    EXPECT_EQ(doc->members[i].value.text, want[i].text);
  }

  // The spaces around the number must not end up in its text.
  auto scalar = json::parse(" 12.5e-1 ");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->value.kind, Kind::Number);
  EXPECT_EQ(scalar->value.text, "12.5e-1");
  EXPECT_TRUE(scalar->members.empty());

  // The object inside the array has a member, but members belongs to a top-level object only and
  // stays empty.
  auto array = json::parse("[{\"k\": 1}]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->value.kind, Kind::Array);
  EXPECT_TRUE(array->members.empty());
}

TEST(JsonParse, StringsUnescapedAndRepaired) {
  struct Case {
    std::string literal;
    std::string text;
  };
  // In the second row the code points take 1, 2, 3 and 1 bytes, hence the length 7, which also
  // keeps the final NUL. The pair d83d de00 gives 0x10000 + (0x3d << 10) + 0x200 = U+1F600, the
  // bytes F0 9F 98 80. Literals such as "a\xFF" "b" are split because b is a hex digit and would
  // otherwise join the escape.
  const std::vector<Case> cases = {
      {R"("\" \\ \/ \b \f \n \r \t")", "\" \\ / \b \f \n \r \t"},
      {R"("\u0041\u00e9\u20AC\u0000")", std::string("A\xC3\xA9\xE2\x82\xAC\0", 7)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                 // pair combined
      {R"("\uD83D")", "\xEF\xBF\xBD"},                           // lone high
      {R"("\ude00x")", "\xEF\xBF\xBDx"},                         // lone low
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},                 // high then non-low
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {"\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\"a\xFF" "b\"", "a\xEF\xBF\xBD" "b"},                    // invalid byte
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // truncated: one per byte
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\x7F\"", "\x7F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.literal));
    auto doc = json::parse(c.literal);
    ASSERT_TRUE(doc) << doc.error().message;
    EXPECT_EQ(doc->value.kind, Kind::String);
    EXPECT_EQ(doc->value.text, c.text);
    // Keys are read by the same rules.
    auto obj = json::parse("{" + c.literal + ": 0}");
    ASSERT_TRUE(obj);
    ASSERT_EQ(obj->members.size(), 1u);
    EXPECT_EQ(obj->members[0].key, c.text);
  }
}

TEST(JsonParse, DepthLimit) {
  // Yields depth opening brackets followed by as many closing ones, so the text is valid JSON
  // apart from the limit.
  auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(json::parse(nested(json::maxDepth)));
  // The 10000 brackets allowed sit at offsets 0 to 9999, so the one that breaks the limit is at
  // offset 10000, the number in the message.
  auto deep = json::parse(nested(json::maxDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "nesting deeper than 10000 at offset 10000");
  std::string objects;
  // The <= makes this run maxDepth + 1 times, one object too many, to show that objects count
  // towards the limit as arrays do.
  for (std::size_t i = 0; i <= json::maxDepth; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json::parse(objects + "1" + std::string(json::maxDepth + 1, '}')));

  // A million open brackets must fail at the limit, not exhaust the stack.
  EXPECT_FALSE(json::parse(std::string(1000000, '[')));
}

TEST(JsonParse, ErrorsNameProblemAndOffset) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Offsets count bytes from zero: in {"a":1}x the closing brace is at 6 and the x at 7. Messages
  // are compared whole, so a change of wording in the parser has to be repeated here.
  const std::vector<Case> cases = {
      {"", "unexpected end of input at offset 0"},
      {"{\"a\":1}x", "invalid character 'x' after top-level value at offset 7"},
      {"[1,]", "invalid character ']' looking for beginning of value at offset 3"},
      {"\"a\x01\"", "invalid control character '\\x01' in string at offset 2"},
      {"\xEF\xBB\xBF{}", "byte-order mark at offset 0"},
      {"{\"a\" 1}", "invalid character '1' after object key at offset 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    auto doc = json::parse(c.text);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message, c.message);
  }
}

TEST(JsonQuote, EscapeTable) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain text 123", R"("plain text 123")"},
      {"\" \\ / ' ", R"("\" \\ / ' ")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\0\x01\b\f\x0b\x1b\x1f", 7), R"("\u0000\u0001\u0008\u000c\u000b\u001b\u001f")"},
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"\x7F", "\"\x7F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA", "\"\\u2028\\u2029\xE2\x80\xAA\""},
      {"a\xFF" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    // Starts empty for every row because appendQuoted adds to what is already there.
    std::string out;
    json::appendQuoted(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace
