#pragma once
// Reading a file back whole, for tests that check what a program wrote.
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace testsupport {

// The whole content of the file at path; nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The same, "" when it cannot be opened: for comparing with an expected text.
inline std::string fileText(const std::string& path) { return readFile(path).value_or(""); }

}  // namespace testsupport
