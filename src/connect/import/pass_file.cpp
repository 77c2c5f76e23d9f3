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
  Candidates out;
  detail::Lines lines(text);
  std::string_view line;
  while (lines.next(line)) {
    const std::size_t number = lines.number();
    if (detail::trim(line).empty() || line.front() == '#') continue;
    if (line.find('\0') != std::string_view::npos) {
      return std::unexpected(detail::lineError(path, number, "NUL byte in line"));
    }
    auto fields = splitLine(line);
    if (!fields) {
      return std::unexpected(
          detail::lineError(path, number, "expected host:port:database:username:password"));
    }
    auto& [host, port, database, user, password] = *fields;
    Candidate candidate{number, std::nullopt, ""};
    if (host.wildcard) {
      candidate.skipped = "wildcard host";
    } else if (database.wildcard) {
      candidate.skipped = "wildcard database";
    } else if (user.wildcard) {
      candidate.skipped = "wildcard user";
    }
    std::optional<std::uint16_t> portNumber;
    if (!port.wildcard) {
      portNumber = parsePort(port.value);
      if (!portNumber) {
        return std::unexpected(
            detail::lineError(path, number, "port must be * or a decimal number from 1 to 65535"));
      }
      if (*portNumber == defaultPort(Engine::Postgres)) portNumber.reset();
    }
    if (candidate.skipped.empty()) {
      for (const auto& [key, field] : {std::pair{"host", &host}, {"database", &database},
                                       {"username", &user}, {"password", &password}}) {
        if (!validUtf8(field->value)) {
          return std::unexpected(detail::lineError(path, number, std::string(key) + " is not valid UTF-8"));
        }
      }
      Definition def;
      def.name = host.value;
      def.host = {password.value, host.value, database.value, user.value};
      def.port = portNumber;
      candidate.definition = std::move(def);
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

}  // namespace conn
