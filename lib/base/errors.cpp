#include "base/errors.h"

#include <cctype>
#include <cstring>

namespace base {

std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string systemErrorText(std::string_view op, std::string_view path, int errnum) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += errnoText(errnum);
  return text;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
  return Error{systemErrorText(op, path, errnum), errnum};
}

}  // namespace base
