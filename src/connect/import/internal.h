#pragma once
// What the readers of client_files.h share: one reader of their lines (line ends, blank
// lines and comments, NUL bytes, the longest line the client reads whole, "[section]"
// lines), the setting a keyword table fills, and one port rule.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "connect/definition.h"

namespace conn::detail {

// "PATH: line N: what"
base::Error lineError(std::string_view path, std::size_t line, std::string_view what);

// White space as the clients' isspace() sees it in the C locale.
bool isSpace(char c);
std::string_view trimLeft(std::string_view s);
std::string_view trimRight(std::string_view s);
std::string_view trim(std::string_view s);

// How a client reads the lines of its file.
struct Syntax {
  std::string_view comments;  // the characters that start a comment line
  bool trimsFirst = true;     // whether leading white space goes before that test
  // The longest line the client reads whole, in bytes, its "\n" included when
  // lineEndCounts; 0 when it reads any line whole. The client would read the rest of a
  // longer line as a line of its own, so such a line is refused.
  std::size_t longest = 0;
  bool lineEndCounts = false;
  std::string_view client;  // who reads the file, for that refusal
};

// A line that says something: neither blank nor a comment.
struct Line {
  std::string_view path;   // of its file
  std::size_t number = 0;  // 1-based, every line counted
  std::string_view text;   // without its line end, nor its leading white space where the syntax trims it
  bool isSection() const { return text.starts_with('['); }
  // A "[name]" line's name: the text up to the first "]", nullopt when there is none.
  std::optional<std::string_view> sectionName() const;
  base::Error error(std::string_view what) const { return lineError(path, number, what); }
};

// Calls each with the lines of a client file that say something, in order, until it
// returns an error. A line ends at "\n", and any "\r" before it goes; blank lines and
// comments are passed over, whatever they hold. A line that holds a NUL byte, or is longer
// than the client reads whole, is an error naming the file and the line.
base::Status forEachLine(std::string_view text, std::string_view path, const Syntax& syntax,
                         const std::function<base::Status(const Line&)>& each);

// A value that a reader keeps, with the place that set it.
struct Setting {
  std::string value;
  std::string path;
  std::size_t line = 0;
};

// The port a definition keeps for a port setting: none for the engine's default port or
// for one of `defaults`, the other texts the client reads as its default; else the number.
// Any other text is refused, "PATH: line N: port must be a decimal number from 1 to 65535"
// (with orWhat "* or ", "port must be * or a decimal number ...").
base::Result<std::optional<std::uint16_t>> definitionPort(
    const Setting& setting, Engine engine, std::initializer_list<std::string_view> defaults = {},
    std::string_view orWhat = "");

// The first value that is not valid UTF-8 among those a definition keeps, as the error
// "PATH: line N: KEY is not valid UTF-8" at the place that set it; none when all are.
struct Kept {
  std::string_view key;  // as the file names it
  const std::optional<Setting>& setting;
};
base::Status validUtf8(std::initializer_list<Kept> kept);

}  // namespace conn::detail
