#pragma once
// Error values, worded alike in every package.
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct Error {
  std::string message;  // one line, fit to show the user unchanged
  int errnum = 0;       // the system's error, when there is one
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The system's description of errnum with its first letter in lower case:
// "no such file or directory".
std::string errnoText(int errnum);

// "op path: reason" (or "op: reason" when path is empty), e.g.
// "mkdir /home/user/.quillon: permission denied".
std::string systemErrorText(std::string_view op, std::string_view path, int errnum);
Error systemError(std::string_view op, std::string_view path, int errnum);

}  // namespace base
