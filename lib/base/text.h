#pragma once
// Text: UTF-8, outside text made safe to show, quoting, and the cells text takes on a
// terminal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Appends code point cp in UTF-8; U+FFFD for a surrogate or a value past U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp);
std::string encodeUtf8(char32_t c);

// The UTF-8 character at the start of text: its code point and its length in bytes (1 to
// 4). The length is 0 where the bytes there are no character: a byte that starts none, a
// wrong continuation byte, an overlong form, a surrogate, a value past U+10FFFF, or an
// empty text. cut says instead that text ends inside what is so far a valid character.
struct Utf8Char {
  std::uint32_t cp = 0;
  std::size_t length = 0;
  bool cut = false;
};
Utf8Char decodeUtf8(std::string_view text);
// The code points of text; each byte that is no character becomes U+FFFD.
std::u32string codePoints(std::string_view text);

// Outside text (file names, paths, settings, environment, file contents, command-line
// words) made safe to put on a terminal: control characters (C0 and DEL as \xHH, C1 as
// \u00HH), the code points of shownEscapedByVisible and bytes that are not UTF-8 (\xHH)
// become visible escapes, so that a crafted text cannot move the cursor, rewrite the
// screen, talk to the terminal or pass for another. The rest is
// kept as it is (a backslash too: the result is for reading, not for parsing back).
std::string visible(std::string_view text);
// The same, returning text itself when nothing needs escaping and scratch's contents
// otherwise.
std::string_view visible(std::string_view text, std::string& scratch);
// Whether visible escapes code point cp: C0, DEL and C1 controls, format characters
// (Cf: zero-width spaces, direction overrides, tags), line and paragraph separators,
// private-use and unassigned code points (as \uHHHH, or \UHHHHHHHH past U+FFFF).
bool shownEscapedByVisible(std::uint32_t cp);

// text between quote characters, escaped so that it reads back unchanged: the quote
// character and '\\' behind a backslash; \a \b \f \n \r \t \v; other characters that do
// not print (controls, spaces other than U+0020, format characters, unassigned code
// points) as \xHH below U+0020, \uHHHH, or \UHHHHHHHH past U+FFFF; bytes that are not
// UTF-8 as \xHH. Hexadecimal digits are lower case. DEL is \x7f, or \u007f with
// delAsUnicode (the event log's form).
struct QuoteRule {
  char quote = '"';
  bool delAsUnicode = false;
};
void appendQuoted(std::string& out, std::string_view text, QuoteRule rule = {});
std::string quoted(std::string_view text, QuoteRule rule = {});

// One user-perceived character: its UTF-8 bytes and the cells it takes (1 or 2).
// Control characters and invalid bytes come out as U+FFFD; a combining mark with no
// base before it stands on a space.
struct Grapheme {
  std::string text;
  int width = 1;
};
std::vector<Grapheme> splitGraphemes(std::string_view text);
int displayWidth(std::string_view text);  // the sum of the graphemes' widths
// The longest start of text, in whole graphemes as splitGraphemes shows them, that fits
// in width cells.
std::string fitWidth(std::string_view text, int width);
// Display width of one code point: 0 for combining marks and controls, 2 for wide ones.
int charWidth(char32_t c);
// A control character (or no code point at all): it always stands alone as a grapheme.
bool isControl(char32_t c);
// Index of the first code point of each grapheme cluster in cps.
std::vector<std::size_t> graphemeStarts(const std::u32string& cps);
// The cluster's text and cell width, as splitGraphemes gives it.
Grapheme makeGrapheme(std::u32string_view cps);

}  // namespace base
