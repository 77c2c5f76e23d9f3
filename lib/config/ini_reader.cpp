// INI configuration files through inih. The top-level keys are those before the first
// section header and those in a section named "default" (any case); other sections are
// namespaces of their own and are not read. A value in matching quotes loses them.
#include <string>

#include <ini.h>

#include "config/internal.h"

namespace config {
namespace {

int onEntry(void* user, const char* section, const char* name, const char* value) {
  auto& layer = *static_cast<Layer*>(user);
  std::string sectionName = lower(section ? section : "");
  if (!sectionName.empty() && sectionName != "default") return 1;
  std::string_view text = value ? value : "";
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
    text = text.substr(1, text.size() - 2);
  }
  layer[lower(name ? name : "")] = std::string(text);
  return 1;
}

}  // namespace

base::Result<Layer> parseIni(std::string_view content) {
  if (content.find('\0') != std::string_view::npos) {
    return std::unexpected(base::Error{"unexpected NUL byte", 0});
  }
  // Lines of any length, and indented lines read as entries of their own rather than as
  // continuations of the line above.
  ini_use_stack = false;
  ini_allow_realloc = true;
  ini_max_line = 1 << 24;
  ini_allow_multiline = false;
  Layer layer;
  std::string text(content);
  int rc = ::ini_parse_string(text.c_str(), onEntry, &layer);
  if (rc > 0) return std::unexpected(base::Error{"line " + std::to_string(rc) + ": syntax error", 0});
  if (rc < 0) return std::unexpected(base::Error{"cannot parse", 0});
  return layer;
}

}  // namespace config
