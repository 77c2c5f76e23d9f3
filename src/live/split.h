#pragma once
// Where a text of several statements divides, as the server's own lexer would see it:
// a pure function per engine, for running statements one at a time.
#include <cstddef>
#include <string_view>
#include <vector>

#include "live/live.h"

namespace live {

struct Piece {
  std::string_view text;  // one statement, without its ";" and the blanks around it
  std::size_t offset = 0;  // where text starts in the whole
};

// The statements of text, in order, split at each ";" outside string literals, quoted
// identifiers and comments. PostgreSQL: '...' ('' inside; E'...' also takes \'), "...",
// dollar quotes $$...$$ and $tag$...$tag$, -- to the line's end, /* */ nested. MariaDB:
// '...' and "..." (\ escapes the next character, and a doubled quote is one), `...`
// (`` inside), -- followed by a blank or a control character, # to the line's end, /* */
// not nested. A piece that holds nothing but blanks and comments is left out. An
// unterminated quote or comment runs to the end: the server reports it.
std::vector<Piece> splitStatements(Engine engine, std::string_view text);

}  // namespace live
