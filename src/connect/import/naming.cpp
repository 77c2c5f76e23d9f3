// The names import gives its candidates: a template's, or the default rule's.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "connect/import/client_files.h"

namespace conn {

NameFields nameFields(const Definition& definition, std::string_view section) {
  return {definition.host.Hostname, std::to_string(definition.portOrDefault()),
          definition.host.DatabaseName, definition.host.Username,
          std::string(engineName(definition.engineOrDefault())), std::string(section)};
}

std::vector<std::string> defaultNames(const NameFields& f) {
  if (!f.section.empty()) return {f.section};
  // psql reads a host that starts with "/" as the directory of a Unix socket. A name
  // cannot hold the "/": it says "local", as psql's prompt shows such a connection.
  const std::string host = f.engine == "postgres" && f.host.starts_with('/') ? "local" : f.host;
  // A port after an IPv6 address would read as one more of its groups.
  const std::string hostAndPort =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + f.port;
  return {host, f.db + "@" + host, f.user + "@" + f.db + "@" + host, f.user + "@" + f.db + "@" + hostAndPort};
}

std::string numberedName(const NameFields& fields, std::size_t n) {
  return defaultNames(fields).front() + "-" + std::to_string(n);
}

base::Result<std::string> expandNameTemplate(std::string_view text, const NameFields& f) {
  const std::pair<std::string_view, const std::string*> known[] = {
      {"host", &f.host}, {"port", &f.port},     {"db", &f.db},
      {"user", &f.user}, {"engine", &f.engine}, {"section", &f.section},
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '}') return std::unexpected(base::Error{"--name: a \"}\" without its \"{\"", 0});
    if (c != '{') {
      out += c;
      continue;
    }
    const std::size_t end = text.find('}', i);
    if (end == std::string_view::npos) return std::unexpected(base::Error{"--name: a \"{\" without its \"}\"", 0});
    const std::string_view field = text.substr(i + 1, end - i - 1);
    const auto* hit = std::ranges::find(known, field, &std::pair<std::string_view, const std::string*>::first);
    if (hit == std::end(known)) {
      return std::unexpected(base::Error{
          "--name: unknown field {" + std::string(field) + "}; the fields are {host} {port} {db} {user} "
          "{engine} {section}",
          0});
    }
    out += *hit->second;
    i = end;
  }
  return out;
}

}  // namespace conn
