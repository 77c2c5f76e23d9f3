#include <algorithm>
#include <utility>

#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

struct Service {
  std::string name;
  std::size_t line = 0;
  std::optional<detail::Setting> host, port, dbname, user, password;
};

// The keywords a definition keeps, and where.
struct Keyword {
  std::string_view name;
  std::optional<detail::Setting> Service::*slot;
};
constexpr Keyword keywords[] = {
    {"host", &Service::host}, {"port", &Service::port},         {"dbname", &Service::dbname},
    {"user", &Service::user}, {"password", &Service::password},
};

bool isKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

base::Result<Candidate> finish(const Service& service) {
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
    auto number = detail::definitionPort(*service.port, Engine::Postgres);
    if (!number) return std::unexpected(number.error());
    port = *number;
  }
  if (!candidate.skipped.empty()) return candidate;
  if (auto valid = detail::validUtf8({{"host", service.host},
                                      {"dbname", service.dbname},
                                      {"user", service.user},
                                      {"password", service.password}});
      !valid) {
    return std::unexpected(valid.error());
  }
  auto value = [](const std::optional<detail::Setting>& s) { return s ? s->value : std::string(); };
  Definition def;
  def.name = service.name;
  def.host = {value(service.password), service.host->value, service.dbname->value, value(service.user)};
  def.port = port;
  candidate.definition = std::move(def);
  return candidate;
}

}  // namespace

base::Result<Candidates> parsePgService(std::string_view text, std::string_view path) {
  static constexpr detail::Syntax syntax{
      .comments = "#", .trimsFirst = true, .longest = 0, .lineEndCounts = false, .client = "psql"};
  Candidates out;
  std::optional<Service> service;
  auto close = [&]() -> base::Status {
    if (!service) return {};
    auto candidate = finish(*service);
    if (!candidate) return std::unexpected(candidate.error());
    out.push_back(std::move(*candidate));
    return {};
  };
  detail::LineReader lines(text, path, syntax);
  for (;;) {
    auto next = lines.next();
    if (!next) return std::unexpected(next.error());
    if (!*next) break;
    const detail::Line& line = **next;
    auto fail = [&](std::string_view what) { return std::unexpected(lines.error(line, what)); };
    if (line.isSection()) {
      auto name = line.sectionName();
      if (!name) return fail("a service name needs a closing ]");
      if (name->empty()) return fail("empty service name");
      if (auto closed = close(); !closed) return std::unexpected(closed.error());
      service = Service{std::string(*name), line.number, {}, {}, {}, {}, {}};
      continue;
    }
    // The client itself looks at nothing before the first service.
    if (!service) continue;
    const std::string_view setting = detail::trimRight(line.text);
    auto eq = setting.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail("expected key=value");
    const std::string_view key = setting.substr(0, eq);
    if (!std::ranges::all_of(key, isKeyChar)) return fail("expected key=value, with no spaces around =");
    auto keyword = std::ranges::find(keywords, key, &Keyword::name);
    if (keyword == std::end(keywords)) continue;
    // The first setting of a key counts, as in the client.
    auto& slot = (*service).*(keyword->slot);
    if (!slot) slot = detail::Setting{std::string(setting.substr(eq + 1)), std::string(path), line.number};
  }
  if (auto closed = close(); !closed) return std::unexpected(closed.error());
  return out;
}

}  // namespace conn
