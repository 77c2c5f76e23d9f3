#include <array>
#include <utility>

#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

struct Field {
  std::string value;
  bool wildcard = false;  // exactly "*", unescaped
};

// Splits a pass file line into its four fields and the password. A backslash takes the
// next character literally. The password ends at the first unescaped colon, as the client
// reads it: what follows (a note, say) is no part of it. nullopt when the line has fewer
// than four separators.
std::optional<std::array<Field, 5>> splitLine(std::string_view line) {
  std::array<Field, 5> fields;
  std::size_t index = 0;
  bool escaped = false;  // whether the current field holds an escape
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      fields[index].value += line[++i];
      escaped = true;
    } else if (c == ':') {
      if (index == 4) break;
      fields[index].wildcard = !escaped && fields[index].value == "*";
      ++index;
      escaped = false;
    } else {
      fields[index].value += c;
    }
  }
  if (index < 4) return std::nullopt;
  return fields;
}

}  // namespace

base::Result<Candidates> parsePgpass(std::string_view text, std::string_view path) {
  // The client reads a line whole however long, and a "#" only in its first column
  // starts a comment.
  static constexpr detail::Syntax syntax{
      .comments = "#", .trimsFirst = false, .longest = 0, .lineEndCounts = false, .client = "psql"};
  Candidates out;
  auto read = detail::forEachLine(text, path, syntax, [&](const detail::Line& line) -> base::Status {
    auto fields = splitLine(line.text);
    if (!fields) return std::unexpected(line.error("expected host:port:database:username:password"));
    auto& [host, port, database, user, password] = *fields;
    Candidate candidate{line.number, std::nullopt, "", {}, {}};
    if (host.wildcard) {
      candidate.skipped = "wildcard host";
    } else if (user.wildcard) {
      candidate.skipped = "wildcard user";
    }
    std::optional<std::uint16_t> portNumber;
    if (!port.wildcard) {
      auto number =
          detail::definitionPort({port.value, std::string(path), line.number}, Engine::Postgres, {}, "* or ");
      if (!number) return std::unexpected(number.error());
      portNumber = *number;
    }
    if (candidate.skipped.empty()) {
      for (const auto& [key, field] : {std::pair{"host", &host},
                                       {"database", &database},
                                       {"username", &user},
                                       {"password", &password}}) {
        if (!validUtf8(field->value))
          return std::unexpected(line.error(std::string(key) + " is not valid UTF-8"));
      }
      Definition def;
      def.name = host.value;
      def.host = {password.value, host.value, database.wildcard ? user.value : database.value, user.value};
      if (database.wildcard) candidate.note = "database * read as the user name";
      def.port = portNumber;
      candidate.definition = std::move(def);
    }
    out.push_back(std::move(candidate));
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

}  // namespace conn
