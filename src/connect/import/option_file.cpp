#include <algorithm>
#include <array>
#include <utility>

#include "base/text.h"
#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

// The groups the MariaDB command-line client reads. [mysqld] and [mariadb] belong to the
// server: their user and port are the server's own.
constexpr std::array<std::string_view, 5> clientGroups = {"client", "client-server", "client-mariadb",
                                                          "mysql", "mariadb-client"};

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
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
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

using detail::Setting;

struct Settings {
  std::optional<Setting> host, port, user, password, database;
  bool any() const { return host || port || user || password || database; }
};

// The options of the mariadb client (10.11) that a definition keeps. The client takes an
// option by any prefix of its name that no other of its options starts with (warning that
// it is error-prone), so each row says how short a prefix may be; a shorter one is
// ambiguous, which the client refuses, as it refuses an option without the value it needs.
struct Option {
  std::string_view name;
  std::size_t shortest;
  bool needsValue;  // a bare "password" asks for one at the prompt instead
  std::optional<Setting> Settings::*slot;
};
constexpr Option options[] = {
    {"host", 2, true, &Settings::host},         {"port", 2, true, &Settings::port},
    {"user", 2, true, &Settings::user},         {"password", 3, false, &Settings::password},
    {"database", 2, true, &Settings::database},
};

class Reader {
 public:
  Reader(const OptionFiles& files, Settings& settings) : files_(files), settings_(settings) {}

  base::Status file(std::string_view text, const std::string& path, int depth) {
    // The client reads 4094 bytes of a line at a time, taking the rest as a line of its own.
    static constexpr detail::Syntax syntax{
        .comments = "#;", .trimsFirst = true, .longest = 4094, .lineEndCounts = false, .client = "mariadb"};
    bool inGroup = false, reading = false;
    return detail::forEachLine(text, path, syntax, [&](const detail::Line& line) -> base::Status {
      auto fail = [&](std::string_view what) { return std::unexpected(line.error(what)); };
      if (line.text.front() == '!') return directive(line.text.substr(1), path, line.number, depth);
      if (line.isSection()) {
        auto name = line.sectionName();
        if (!name) return fail("a group name needs a closing ]");
        inGroup = true;
        reading = isClientGroup(detail::trimRight(*name));
        return {};
      }
      if (!inGroup) return fail("an option before the first [group]");
      if (!reading) return {};
      const std::string_view setting = detail::trimRight(withoutComment(line.text));
      auto eq = setting.find('=');
      const std::string name = normalName(detail::trimRight(setting.substr(0, eq)));
      auto option = std::ranges::find_if(options, [&](const Option& o) { return o.name.starts_with(name); });
      if (name.empty() || option == std::end(options)) return {};
      if (name.size() < option->shortest) {
        return fail("ambiguous option " + base::quoted(detail::trimRight(setting.substr(0, eq))) +
                    ", which mariadb refuses");
      }
      if (eq == std::string_view::npos && option->needsValue) {
        return fail(std::string(option->name) + " needs a value, which mariadb refuses");
      }
      // A bare "password" asks for one at the prompt: no stored password.
      std::string value =
          eq == std::string_view::npos ? "" : optionValue(detail::trim(setting.substr(eq + 1)));
      settings_.*(option->slot) = Setting{std::move(value), path, line.number};
      return {};
    });
  }

 private:
  base::Status directive(std::string_view rest, const std::string& path, std::size_t number, int depth) {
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
      return std::unexpected(
          detail::lineError(path, number, "includes nested deeper than " + std::to_string(maxIncludeDepth)));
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
        return std::unexpected(
            detail::lineError(path, number,
                              "more than " + std::to_string(maxIncludedFiles) + " files included"));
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

base::Result<Candidates> parseMyCnf(std::string_view text, std::string_view path, const OptionFiles& files) {
  Settings settings;
  Reader reader(files, settings);
  if (auto read = reader.file(text, std::string(path), 0); !read) {
    return std::unexpected(read.error());
  }
  if (!settings.any()) return Candidates{};
  if (auto valid = detail::validUtf8({{"host", settings.host},
                                      {"user", settings.user},
                                      {"password", settings.password},
                                      {"database", settings.database}});
      !valid) {
    return std::unexpected(valid.error());
  }
  auto value = [](const std::optional<Setting>& s) { return s ? s->value : std::string(); };
  Definition def;
  def.engine = Engine::Mysql;
  // No host, or an empty one, is the client's localhost.
  const std::string host =
      settings.host && !settings.host->value.empty() ? settings.host->value : "localhost";
  def.name = host;
  def.host = {value(settings.password), host, value(settings.database), value(settings.user)};
  if (settings.port) {
    // Port 0, or none, is the client's way of saying "the default".
    auto port = detail::definitionPort(*settings.port, Engine::Mysql, {"0", ""});
    if (!port) return std::unexpected(port.error());
    def.port = *port;
  }
  return Candidates{Candidate{0, std::move(def), "", {}, {}}};
}

base::Result<bool> optionFilesSetPassword(std::string_view text, std::string_view path,
                                          const OptionFiles& files) {
  Settings settings;
  Reader reader(files, settings);
  if (auto read = reader.file(text, std::string(path), 0); !read) return std::unexpected(read.error());
  return settings.password.has_value();
}

}  // namespace conn
