// The layered store, the first-run settings file and the configuration file search.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "config/config.h"
#include "config/internal.h"

namespace config {
namespace {

// Filled by the start-up on the main thread before any handler runs, read only
// afterwards, so reads need no lock.
struct Store {
  Layer defaults;
  Layer file;
  bool environment = false;
};

Store& store() {
  static Store s;
  return s;
}

// Refuses to read a device or a runaway file into memory whole.
constexpr size_t maxConfigFileSize = 16u << 20;

// A FIFO without a writer reads as empty instead of stalling start-up. The caller names
// the file, so the error is the reason alone.
base::Result<std::string> readWhole(const std::string& path) {
  auto file = base::readFile(path, {.limit = maxConfigFileSize});
  if (!file) return std::unexpected(base::Error{base::errnoText(file.error().errnum), file.error().errnum});
  return std::move(file->text);
}

// The extension of the path's last element, without its dot; empty when there is none.
std::string_view extensionOf(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string getString(std::string_view key) {
  const Store& s = store();
  std::string name = lower(key);
  if (s.environment && name.find_first_of(std::string_view("=\0", 2)) == std::string::npos) {
    std::string variable = name;
    for (char& c : variable) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (const char* value = std::getenv(variable.c_str()); value != nullptr && *value != '\0') {
      return value;
    }
  }
  if (auto it = s.file.find(name); it != s.file.end()) return it->second;
  if (auto it = s.defaults.find(name); it != s.defaults.end()) return it->second;
  return {};
}

void setDefault(std::string_view key, std::string value) { store().defaults[lower(key)] = std::move(value); }

void enableEnvironment() { store().environment = true; }

std::string cleanPath(std::string_view path) {
  std::string full;
  if (path.empty() || path.front() != '/') {
    if (char* cwd = ::getcwd(nullptr, 0)) {
      full = cwd;
      std::free(cwd);
      full += '/';
    }
  }
  full += path;

  const bool rooted = !full.empty() && full.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = full;
  while (!rest.empty()) {
    auto slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string tomlBasicString(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
  return out;
}

std::string settingsToml() {
  const Store& s = store();
  Layer keys = s.defaults;
  for (const auto& [key, value] : s.file) keys.emplace(key, value);
  std::string text;
  for (const auto& entry : keys) {
    text += entry.first;
    text += " = ";
    text += tomlBasicString(getString(entry.first));
    text += '\n';
  }
  return text;
}

void writeConfigFile(const std::string& path) {
  // An existing file is never touched; asking first spares every later run the write and
  // sync of a temporary. Whole or nothing: a torn or empty copy would stop every later
  // run from writing a whole one.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return;
  (void)base::createFileWhole(path, settingsToml(), 0644);
}

std::optional<std::string> findConfigFile(std::string_view dir, std::string_view baseName) {
  std::string prefix(dir);
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  prefix += baseName;
  prefix += '.';
  for (std::string_view ext : searchExtensions()) {
    std::string path = prefix + std::string(ext);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    return path;
  }
  return std::nullopt;
}

base::Status readConfigFile(const std::string& path) {
  std::string ext = lower(extensionOf(path));
  bool known = false;
  for (std::string_view e : searchExtensions()) known = known || e == ext;
  if (!known) {
    if (ext.empty()) return std::unexpected(base::Error{"no file extension", 0});
    return std::unexpected(base::Error{"unsupported file extension \"." + ext + "\"", 0});
  }
  auto content = readWhole(path);
  if (!content) return std::unexpected(content.error());
  auto layer = parseConfig(ext, *content);
  if (!layer) return std::unexpected(layer.error());
  store().file = std::move(*layer);
  return {};
}

base::Result<Layer> parseConfig(std::string_view extension, std::string_view content) {
  std::string ext = lower(extension);
  if (ext == "json") return parseJson(content);
  if (ext == "toml") return parseToml(content);
  if (ext == "yaml" || ext == "yml") return parseYaml(content);
  if (ext == "properties" || ext == "props" || ext == "prop") return parseProperties(content);
  if (ext == "hcl") return parseHcl(content);
  if (ext == "dotenv" || ext == "env") return parseDotenv(content);
  if (ext == "ini") return parseIni(content);
  return std::unexpected(base::Error{"unsupported file extension \"." + ext + "\"", 0});
}

void resetForTests() {
  store() = Store{};
  forgetHomeDir();
}

}  // namespace config
