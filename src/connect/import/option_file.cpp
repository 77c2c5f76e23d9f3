#include <array>
#include <utility>

#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

// The groups the MariaDB command-line client reads. [mysqld] and [mariadb] belong to the
// server: their user and port are the server's own.
constexpr std::array<std::string_view, 5> clientGroups = {"client", "client-server",
                                                          "client-mariadb", "mysql",
                                                          "mariadb-client"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Option names compare without case, with "_" and "-" alike, as the client compares them.
std::string normalName(std::string_view name) {
  std::string out;
  for (char c : name) out += c == '_' ? '-' : lower(c);
  if (out.starts_with("loose-")) out.erase(0, 6);
  return out;
}

bool isClientGroup(std::string_view name) {
  std::string folded;
  for (char c : name) folded += lower(c);
  for (std::string_view group : clientGroups) {
    if (folded == group) return true;
  }
  return false;
}

// The line up to a "#" that stands outside quotes. Inside quotes a backslash takes the
// next character along, so an escaped quote does not end them; outside, it does not.
std::string_view withoutComment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// A value as the client takes it: one pair of enclosing quotes dropped, then the escapes
// \b \t \n \r \s \\ \' \" replaced; any other backslash stays as it is.
std::string optionValue(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c != '\\' || i + 1 == value.size()) {
      out += c;
      continue;
    }
    char next = value[i + 1];
    char replaced = next == 'b'    ? '\b'
                    : next == 't'  ? '\t'
                    : next == 'n'  ? '\n'
                    : next == 'r'  ? '\r'
                    : next == 's'  ? ' '
                    : next == '\\' ? '\\'
                    : next == '\'' ? '\''
                    : next == '"'  ? '"'
                                   : 0;
    if (replaced == 0) {
      out += c;
    } else {
      out += replaced;
      ++i;
    }
  }
  return out;
}

struct Setting {
  std::string value;
  std::string path;
  std::size_t line = 0;
};

struct Settings {
  std::optional<Setting> host, port, user, password, database;
  bool any() const { return host || port || user || password || database; }
};

class Reader {
 public:
  Reader(const OptionFiles& files, Settings& settings) : files_(files), settings_(settings) {}

  base::Status file(std::string_view text, const std::string& path, int depth) {
    bool inGroup = false, reading = false;
    detail::Lines lines(text);
    std::string_view raw;
    while (lines.next(raw)) {
      const std::size_t number = lines.number();
      auto fail = [&](std::string_view what) {
        return std::unexpected(detail::lineError(path, number, what));
      };
      if (raw.find('\0') != std::string_view::npos) return fail("NUL byte in line");
      std::string_view line = detail::trimLeft(raw);
      if (line.empty() || line.front() == '#' || line.front() == ';') continue;
      if (line.front() == '!') {
        if (auto done = directive(line.substr(1), path, number, depth); !done) return done;
        continue;
      }
      if (line.front() == '[') {
        auto end = line.find(']');
        if (end == std::string_view::npos) return fail("a group name needs a closing ]");
        inGroup = true;
        reading = isClientGroup(detail::trimRight(line.substr(1, end - 1)));
        continue;
      }
      if (!inGroup) return fail("an option before the first [group]");
      if (!reading) continue;
      line = detail::trimRight(withoutComment(line));
      auto eq = line.find('=');
      std::string name = normalName(detail::trimRight(line.substr(0, eq)));
      std::optional<Setting>* slot = name == "host"       ? &settings_.host
                                     : name == "port"     ? &settings_.port
                                     : name == "user"     ? &settings_.user
                                     : name == "password" ? &settings_.password
                                     : name == "database" ? &settings_.database
                                                          : nullptr;
      if (slot == nullptr) continue;
      // A bare "password" asks for one at the prompt: no stored password.
      std::string value =
          eq == std::string_view::npos ? "" : optionValue(detail::trim(line.substr(eq + 1)));
      *slot = Setting{std::move(value), path, number};
    }
    return {};
  }

 private:
  base::Status directive(std::string_view rest, const std::string& path, std::size_t number,
                         int depth) {
    rest = detail::trimLeft(rest);
    bool dir = false;
    if (rest.starts_with("includedir") && rest.size() > 10 && detail::isSpace(rest[10])) {
      dir = true;
      rest.remove_prefix(10);
    } else if (rest.starts_with("include") && rest.size() > 7 && detail::isSpace(rest[7])) {
      rest.remove_prefix(7);
    } else {
      return {};  // the client passes over directives it does not know
    }
    const std::string target(detail::trim(rest));
    if (target.empty()) return std::unexpected(detail::lineError(path, number, "include names no file"));
    if (depth >= maxIncludeDepth) {
      return std::unexpected(detail::lineError(
          path, number, "includes nested deeper than " + std::to_string(maxIncludeDepth)));
    }
    std::vector<std::string> paths{target};
    if (dir) {
      auto listed = files_.list(target);
      if (!listed) return std::unexpected(atLine(listed.error(), path, number));
      paths = std::move(*listed);
    }
    for (const std::string& included : paths) {
      auto text = files_.read(included);
      if (!text) return std::unexpected(atLine(text.error(), path, number));
      if (!*text) continue;  // a missing file is passed over, as the client does
      // Within the depth limit, files that include each other several times could still
      // take for ever; the client has no such limit, but no real set of files comes near.
      if (++filesIncluded_ > maxIncludedFiles) {
        return std::unexpected(detail::lineError(
            path, number, "more than " + std::to_string(maxIncludedFiles) + " files included"));
      }
      if (auto done = file(**text, included, depth + 1); !done) return done;
    }
    return {};
  }

  static base::Error atLine(const base::Error& error, const std::string& path, std::size_t number) {
    return detail::lineError(path, number, error.message);
  }

  const OptionFiles& files_;
  Settings& settings_;
  int filesIncluded_ = 0;
};

}  // namespace

base::Result<Candidates> parseMyCnf(std::string_view text, std::string_view path,
                                    const OptionFiles& files) {
  Settings settings;
  Reader reader(files, settings);
  if (auto read = reader.file(text, std::string(path), 0); !read) {
    return std::unexpected(read.error());
  }
  if (!settings.any()) return Candidates{};
  for (const auto& [key, setting] : {std::pair{"host", &settings.host}, {"user", &settings.user},
                                     {"password", &settings.password}, {"database", &settings.database}}) {
    if (*setting && !validUtf8((*setting)->value)) {
      return std::unexpected(
          detail::lineError((*setting)->path, (*setting)->line, std::string(key) + " is not valid UTF-8"));
    }
  }
  auto value = [](const std::optional<Setting>& s) { return s ? s->value : std::string(); };
  Definition def;
  def.engine = Engine::Mysql;
  const std::string host = settings.host ? settings.host->value : "localhost";
  def.name = host;
  def.host = {value(settings.password), host, value(settings.database), value(settings.user)};
  // Port 0 is the client's way of saying "the default".
  if (settings.port && settings.port->value != "0") {
    def.port = parsePort(settings.port->value);
    if (!def.port) {
      return std::unexpected(detail::lineError(settings.port->path, settings.port->line,
                                               "port must be a decimal number from 1 to 65535"));
    }
    if (*def.port == defaultPort(Engine::Mysql)) def.port.reset();
  }
  return Candidates{Candidate{0, std::move(def), ""}};
}

}  // namespace conn
