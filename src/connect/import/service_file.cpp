#include <utility>

#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

struct Setting {
  std::string value;
  std::size_t line = 0;
};

struct Service {
  std::string name;
  std::size_t line = 0;
  std::optional<Setting> host, port, dbname, user, password;
};

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

base::Result<Candidate> finish(const Service& service, std::string_view path) {
  Candidate candidate{service.line, std::nullopt, ""};
  if (!service.host) {
    candidate.skipped = "no host";
  } else if (!service.dbname) {
    candidate.skipped = "no dbname";
  } else if (service.host->value.find(',') != std::string::npos) {
    candidate.skipped = "several hosts";
  }
  std::optional<std::uint16_t> port;
  if (service.port) {
    port = parsePort(service.port->value);
    if (!port) {
      return std::unexpected(detail::lineError(path, service.port->line,
                                               "port must be a decimal number from 1 to 65535"));
    }
    if (*port == defaultPort(Engine::Postgres)) port.reset();
  }
  if (!candidate.skipped.empty()) return candidate;
  for (const auto& [key, setting] : {std::pair{"host", &service.host}, {"dbname", &service.dbname},
                                     {"user", &service.user}, {"password", &service.password}}) {
    if (*setting && !validUtf8((*setting)->value)) {
      return std::unexpected(detail::lineError(path, (*setting)->line, std::string(key) + " is not valid UTF-8"));
    }
  }
  auto value = [](const std::optional<Setting>& s) { return s ? s->value : std::string(); };
  Definition def;
  def.name = service.name;
  def.host = {value(service.password), service.host->value, service.dbname->value,
              value(service.user)};
  def.port = port;
  candidate.definition = std::move(def);
  return candidate;
}

}  // namespace

base::Result<Candidates> parsePgService(std::string_view text, std::string_view path) {
  Candidates out;
  std::optional<Service> service;
  auto close = [&]() -> base::Status {
    if (!service) return {};
    auto candidate = finish(*service, path);
    if (!candidate) return std::unexpected(candidate.error());
    out.push_back(std::move(*candidate));
    return {};
  };
  detail::Lines lines(text);
  std::string_view raw;
  while (lines.next(raw)) {
    const std::size_t number = lines.number();
    auto fail = [&](std::string_view what) {
      return std::unexpected(detail::lineError(path, number, what));
    };
    if (raw.find('\0') != std::string_view::npos) return fail("NUL byte in line");
    std::string_view line = detail::trim(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      auto end = line.find(']');
      if (end == std::string_view::npos) return fail("a service name needs a closing ]");
      if (end == 1) return fail("empty service name");
      if (auto closed = close(); !closed) return std::unexpected(closed.error());
      service = Service{std::string(line.substr(1, end - 1)), number, {}, {}, {}, {}, {}};
      continue;
    }
    // The client itself looks at nothing before the first service.
    if (!service) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail("expected key=value");
    std::string_view key = line.substr(0, eq);
    for (char c : key) {
      if (!isKeyChar(c)) return fail("expected key=value, with no spaces around =");
    }
    std::optional<Setting>* slot = key == "host"       ? &service->host
                                   : key == "port"     ? &service->port
                                   : key == "dbname"   ? &service->dbname
                                   : key == "user"     ? &service->user
                                   : key == "password" ? &service->password
                                                       : nullptr;
    // The first setting of a key counts, as in the client.
    if (slot != nullptr && !*slot) *slot = Setting{std::string(line.substr(eq + 1)), number};
  }
  if (auto closed = close(); !closed) return std::unexpected(closed.error());
  return out;
}

}  // namespace conn
