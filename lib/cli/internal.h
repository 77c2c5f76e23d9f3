#pragma once
// Helpers shared by the parser's source files.
#include <cstddef>
#include <string>
#include <string_view>

namespace cli {

// Bytes of the UTF-8 character at text[at], or 1 where the bytes are not UTF-8.
std::size_t utf8Length(std::string_view text, std::size_t at);
// text between quoteChar characters, escaped as quote() does for double quotes.
std::string quoteWith(std::string_view text, char quoteChar);
// Whether text can stand between back-quotes as it is: UTF-8 without controls (a tab
// is fine) and without a back-quote.
bool canBackquote(std::string_view text);

}  // namespace cli
