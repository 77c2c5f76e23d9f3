#include "logger/line.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/text.h"

namespace logger {

namespace {

// Taken while the program starts, so the terminal form can show seconds since then.
const auto processStart = std::chrono::steady_clock::now();

bool isBare(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

bool needsQuotes(std::string_view value) {
  return !std::all_of(value.begin(), value.end(),
                      [](char c) { return isBare(static_cast<unsigned char>(c)); });
}

// Code points, counting each byte outside valid UTF-8 as one, as a terminal would show it.
size_t characterCount(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    const size_t n = base::decodeUtf8(s).length;
    s.remove_prefix(n == 0 ? 1 : n);
    ++count;
  }
  return count;
}

void appendTwo(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

void appendFour(std::string& out, int value) {
  appendTwo(out, value / 100);
  appendTwo(out, value % 100);
}

// RFC 3339 to whole seconds: 2021-03-14T09:26:53+01:00, or ...Z at UTC.
void appendTime(std::string& out, const std::tm& t) {
  appendFour(out, t.tm_year + 1900);
  out += '-';
  appendTwo(out, t.tm_mon + 1);
  out += '-';
  appendTwo(out, t.tm_mday);
  out += 'T';
  appendTwo(out, t.tm_hour);
  out += ':';
  appendTwo(out, t.tm_min);
  out += ':';
  appendTwo(out, t.tm_sec);
  if (t.tm_gmtoff == 0) {
    out += 'Z';
    return;
  }
  long minutes = t.tm_gmtoff / 60;
  out += minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  appendTwo(out, static_cast<int>(minutes / 60 % 100));
  out += ':';
  appendTwo(out, static_cast<int>(minutes % 60));
}

struct LevelText {
  const char* name;   // plain form
  const char* upper;  // terminal form
  const char* colour; // SGR foreground code
};

LevelText levelText(Level level) {
  switch (level) {
    case Level::Error: return {"error", "ERRO", "31"};
    case Level::Warn: return {"warning", "WARN", "33"};
    case Level::Info: return {"info", "INFO", "36"};
    case Level::Debug: break;
  }
  return {"debug", "DEBU", "37"};
}

// The key a field is written under: one that would clash with time, level or msg moves
// to "fields." + its key.
std::string_view writtenKey(std::string_view key) {
  if (key == "time") return "fields.time";
  if (key == "level") return "fields.level";
  if (key == "msg") return "fields.msg";
  return key;
}

// The fields in byte order of the keys they are written under.
std::vector<std::pair<std::string_view, std::string_view>> orderedFields(
    const std::map<std::string, std::string>& fields) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  out.reserve(fields.size());
  bool moved = false;
  for (const auto& [key, value] : fields) {
    const std::string_view written = writtenKey(key);
    moved = moved || written.size() != key.size();
    out.emplace_back(written, value);
  }
  // The map keeps its own keys in order; only a moved key can be out of place.
  if (moved) {
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  return out;
}

}  // namespace

Stamp stampAt(std::time_t when, long long elapsed) {
  Stamp s;
  localtime_r(&when, &s.local);
  s.elapsed = elapsed;
  return s;
}

Stamp stampNow() {
  const auto since = std::chrono::steady_clock::now() - processStart;
  return stampAt(std::time(nullptr),
                 std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::optional<Level> levelFromType(std::string_view type) {
  if (type == "info") return Level::Info;
  if (type == "warn") return Level::Warn;
  if (type == "error") return Level::Error;
  return std::nullopt;
}

void appendQuoted(std::string& out, std::string_view value) {
  if (!needsQuotes(value)) {
    out += value;
    return;
  }
  base::appendQuoted(out, value, {.quote = '"', .delAsUnicode = true});
}

std::string quoted(std::string_view value) {
  std::string out;
  appendQuoted(out, value);
  return out;
}

std::string formatLine(Level level, std::string_view message,
                       const std::map<std::string, std::string>& fields, const Stamp& stamp,
                       Form form) {
  const LevelText text = levelText(level);
  const auto ordered = orderedFields(fields);
  std::string out;
  out.reserve(64 + message.size() + fields.size() * 32);

  if (form == Form::Plain) {
    out += "time=\"";
    appendTime(out, stamp.local);
    out += "\" level=";
    out += text.name;
    if (!message.empty()) {
      out += " msg=";
      appendQuoted(out, message);
    }
    for (const auto& [key, value] : ordered) {
      out += ' ';
      out += key;
      out += '=';
      appendQuoted(out, value);
    }
    out += '\n';
    return out;
  }

  // ECMA-48 SGR foreground colour around the level and each key.
  out += "\x1b[";
  out += text.colour;
  out += 'm';
  out += text.upper;
  out += "\x1b[0m[";
  std::string elapsed = std::to_string(stamp.elapsed < 0 ? 0 : stamp.elapsed);
  if (elapsed.size() < 4) out.append(4 - elapsed.size(), '0');
  out += elapsed;
  out += "] ";
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  out += message;
  const size_t width = characterCount(message);
  if (width < 44) out.append(44 - width, ' ');
  out += ' ';
  for (const auto& [key, value] : ordered) {
    out += " \x1b[";
    out += text.colour;
    out += 'm';
    out += key;
    out += "\x1b[0m=";
    appendQuoted(out, value);
  }
  out += '\n';
  return out;
}

std::string fatalLine(std::string_view message, const std::tm& local) {
  // The message may carry outside text (a path from the settings, TERM), shown escaped;
  // a line feed that ends it is the line's own.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string scratch;
  message = base::visible(message, scratch);
  std::string out;
  out.reserve(21 + message.size());
  appendFour(out, local.tm_year + 1900);
  out += '/';
  appendTwo(out, local.tm_mon + 1);
  out += '/';
  appendTwo(out, local.tm_mday);
  out += ' ';
  appendTwo(out, local.tm_hour);
  out += ':';
  appendTwo(out, local.tm_min);
  out += ':';
  appendTwo(out, local.tm_sec);
  out += ' ';
  out += message;
  out += '\n';
  return out;
}

}  // namespace logger
