#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>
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

std::string folded(std::string_view name) {
  std::string out;
  for (char c : name) out += lower(c);
  return out;
}

// Which of the client's groups a group name is: "" for one of clientGroups, the suffix
// for one of them with "-SUFFIX" after it (what --defaults-group-suffix=-SUFFIX reads,
// the longest group winning), nullopt for any other group.
std::optional<std::string> clientGroupSuffix(std::string_view name) {
  const std::string lowered = folded(name);
  std::optional<std::string> suffix;
  std::size_t longest = 0;
  for (std::string_view group : clientGroups) {
    if (lowered == group) return "";
    if (group.size() > longest && lowered.size() > group.size() + 1 && lowered.starts_with(group) &&
        lowered[group.size()] == '-') {
      longest = group.size();
      suffix = std::string(name.substr(group.size() + 1));
    }
  }
  return suffix;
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

// One setting as read, with the group it came from: 0 for the plain groups, else one
// more than its suffix's index in the reader's suffixes.
struct Read {
  std::size_t group;
  std::optional<Setting> Settings::*slot;  // nullptr: another option, named by keyword
  Setting setting;
  std::string keyword = {};  // that option's name as normalName gives it
};

class Reader {
 public:
  explicit Reader(const OptionFiles& files) : files_(files) {}

  const std::vector<Read>& reads() const { return reads_; }
  // Each suffix of a [client-SUFFIX] group and the line of its first group, in order.
  const std::vector<std::pair<std::string, std::size_t>>& suffixes() const { return suffixes_; }

  base::Status file(std::string_view text, const std::string& path, int depth) {
    // The client reads 4094 bytes of a line at a time, taking the rest as a line of its own.
    static constexpr detail::Syntax syntax{
        .comments = "#;", .trimsFirst = true, .longest = 4094, .lineEndCounts = false, .client = "mariadb"};
    bool inGroup = false, reading = false;
    std::size_t group = 0;
    return detail::forEachLine(text, path, syntax, [&](const detail::Line& line) -> base::Status {
      auto fail = [&](std::string_view what) { return std::unexpected(line.error(what)); };
      if (line.text.front() == '!') return directive(line.text.substr(1), path, line.number, depth);
      if (line.isSection()) {
        auto name = line.sectionName();
        if (!name) return fail("a group name needs a closing ]");
        inGroup = true;
        const auto suffix = clientGroupSuffix(detail::trimRight(*name));
        reading = suffix.has_value();
        if (reading && suffix->empty()) group = 0;
        if (reading && !suffix->empty()) {
          // The client compares group names without case: [client-RO] is read for "ro".
          auto known = std::ranges::find_if(suffixes_, [&](const auto& s) { return folded(s.first) == folded(*suffix); });
          if (known == suffixes_.end()) known = suffixes_.insert(known, {*suffix, line.number});
          group = static_cast<std::size_t>(known - suffixes_.begin()) + 1;
        }
        return {};
      }
      if (!inGroup) return fail("an option before the first [group]");
      if (!reading) return {};
      const std::string_view setting = detail::trimRight(withoutComment(line.text));
      auto eq = setting.find('=');
      const std::string name = normalName(detail::trimRight(setting.substr(0, eq)));
      auto option = std::ranges::find_if(options, [&](const Option& o) { return o.name.starts_with(name); });
      if (name.empty()) return {};
      if (option == std::end(options)) {
        // Any other option: one a definition may carry, or one to name as not carried.
        std::string value = eq == std::string_view::npos ? "" : optionValue(detail::trim(setting.substr(eq + 1)));
        reads_.push_back({group, nullptr, Setting{std::move(value), path, line.number}, name});
        return {};
      }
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
      reads_.push_back({group, option->slot, Setting{std::move(value), path, line.number}});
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
  std::vector<Read> reads_;
  std::vector<std::pair<std::string, std::size_t>> suffixes_;
  int filesIncluded_ = 0;
};


// The definition the settings give, if any.
base::Result<std::optional<Definition>> definitionOf(const Settings& settings) {
  if (!settings.any()) return std::nullopt;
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
  return def;
}

}  // namespace

base::Result<Candidates> parseMyCnf(std::string_view text, std::string_view path, const OptionFiles& files) {
  Reader reader(files);
  if (auto read = reader.file(text, std::string(path), 0); !read) {
    return std::unexpected(read.error());
  }
  // The plain groups alone; then for each suffix, the plain groups and its own, in the
  // order they were read, later settings winning, as the client reads them with it.
  Candidates out;
  for (std::size_t group = 0; group <= reader.suffixes().size(); ++group) {
    Settings settings;
    std::vector<std::pair<std::string, std::string>> carried;
    for (const Read& r : reader.reads()) {
      if (r.group != 0 && r.group != group) continue;
      if (r.slot != nullptr) {
        settings.*(r.slot) = r.setting;
        continue;
      }
      auto same = std::ranges::find(carried, r.keyword, &std::pair<std::string, std::string>::first);
      if (same != carried.end()) carried.erase(same);  // the later one wins, in its place
      carried.emplace_back(r.keyword, r.setting.value);
    }
    auto def = definitionOf(settings);
    if (!def) return std::unexpected(def.error());
    if (!*def) continue;
    std::string note;
    for (auto& [keyword, value] : carried) {
      if (optionProblem(Engine::Mysql, keyword, value).empty()) {
        (*def)->options.emplace_back(keyword, value);
      } else {
        note += (note.empty() ? "not carried: " : ", ") + keyword;
      }
    }
    if (group == 0) {
      out.push_back(Candidate{0, std::move(**def), "", {}, std::move(note)});
      continue;
    }
    const auto& [suffix, line] = reader.suffixes()[group - 1];
    (*def)->name = suffix;
    out.push_back(Candidate{line, std::move(**def), "", suffix, std::move(note)});
  }
  return out;
}

base::Result<bool> optionFilesSetPassword(std::string_view text, std::string_view path,
                                          const OptionFiles& files) {
  Reader reader(files);
  if (auto read = reader.file(text, std::string(path), 0); !read) return std::unexpected(read.error());
  // The client is run without a group suffix: the plain groups are what it reads.
  return std::ranges::any_of(reader.reads(),
                             [](const Read& r) { return r.group == 0 && r.slot == &Settings::password; });
}

}  // namespace conn
