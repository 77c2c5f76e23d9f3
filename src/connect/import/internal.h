#pragma once
// What the three readers of client_files.h share.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/base.h"

namespace conn::detail {

// "PATH: line N: what"
inline base::Error lineError(std::string_view path, std::size_t line, std::string_view what) {
  return base::Error{std::string(path) + ": line " + std::to_string(line) + ": " + std::string(what), 0};
}

// Walks text line by line: each call to next() gives the following line without its
// "\n" and any "\r" before it, and the 1-based number of that line.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (done_) return false;
    ++number_;
    auto end = rest_.find('\n');
    if (end == std::string_view::npos) {
      line = rest_;
      done_ = true;
      if (line.empty()) return false;  // a final "\n" starts no line of its own
    } else {
      line = rest_.substr(0, end);
      rest_.remove_prefix(end + 1);
    }
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }
  std::size_t number() const { return number_; }

 private:
  std::string_view rest_;
  std::size_t number_ = 0;
  bool done_ = false;
};

inline bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

inline std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

inline std::string_view trimRight(std::string_view s) {
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

inline std::string_view trim(std::string_view s) { return trimRight(trimLeft(s)); }

}  // namespace conn::detail
