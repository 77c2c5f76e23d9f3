#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "base/text.h"
#include "connect/import/client_files.h"
#include "connect/import/internal.h"

namespace conn {
namespace {

struct Service {
  std::string name;
  std::size_t line = 0;
  std::optional<detail::Setting> host, port, dbname, user, password;
  bool ldap = false;  // a line that has the client look settings up in LDAP
  // The other keywords: those a definition carries as options, and those it cannot.
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> uncarried;
};

// The connection keywords of libpq 15, the client library of Debian 12, as its
// parseServiceFile takes them from a service's section: any other keyword there (or one
// in other case) makes psql refuse the service as a syntax error. The five that a
// definition keeps say where. "service" itself is refused apart.
struct Keyword {
  std::string_view name;
  std::optional<detail::Setting> Service::*slot = nullptr;
};
constexpr Keyword keywords[] = {
    {"user", &Service::user},
    {"password", &Service::password},
    {"passfile"},
    {"channel_binding"},
    {"connect_timeout"},
    {"dbname", &Service::dbname},
    {"host", &Service::host},
    {"hostaddr"},
    {"port", &Service::port},
    {"client_encoding"},
    {"options"},
    {"application_name"},
    {"fallback_application_name"},
    {"keepalives"},
    {"keepalives_idle"},
    {"keepalives_interval"},
    {"keepalives_count"},
    {"tcp_user_timeout"},
    {"sslmode"},
    {"sslcompression"},
    {"sslcert"},
    {"sslkey"},
    {"sslpassword"},
    {"sslrootcert"},
    {"sslcrl"},
    {"sslcrldir"},
    {"sslsni"},
    {"requirepeer"},
    {"ssl_min_protocol_version"},
    {"ssl_max_protocol_version"},
    {"gssencmode"},
    {"krbsrvname"},
    {"gsslib"},
    {"replication"},
    {"target_session_attrs"},
};

base::Result<Candidate> finish(const Service& service) {
  Candidate candidate{service.line, std::nullopt, "", {}, {}};
  if (service.name.empty()) {
    candidate.skipped = "empty service name";
  } else if (service.ldap) {
    candidate.skipped = "settings looked up in LDAP";
  } else if (!service.host) {
    candidate.skipped = "no host";
  } else if (!service.dbname) {
    candidate.skipped = "no dbname";
  } else if (service.host->value.find(',') != std::string::npos) {
    candidate.skipped = "several hosts";
  }
  std::optional<std::uint16_t> port;
  if (service.port) {
    // The client reads the number past white space, and no number as the default.
    detail::Setting setting = *service.port;
    setting.value = detail::trim(setting.value);
    auto number = detail::definitionPort(setting, Engine::Postgres, {""});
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
  def.options = service.options;
  candidate.definition = std::move(def);
  if (!service.uncarried.empty()) {
    candidate.note = "not carried: ";
    for (std::size_t i = 0; i < service.uncarried.size(); ++i) {
      candidate.note += (i > 0 ? ", " : "") + service.uncarried[i];
    }
  }
  candidate.section = service.name;
  return candidate;
}

}  // namespace

base::Result<Candidates> parsePgService(std::string_view text, std::string_view path) {
  // psql refuses a line of 1,023 bytes or more, its "\n" counted, as too long.
  static constexpr detail::Syntax syntax{
      .comments = "#", .trimsFirst = true, .longest = 1022, .lineEndCounts = true, .client = "psql"};
  Candidates out;
  std::optional<Service> service;  // the section being read, when the client can read it
  std::set<std::string, std::less<>> names;
  auto close = [&]() -> base::Status {
    if (!service) return {};
    auto candidate = finish(*service);
    service.reset();
    if (!candidate) return std::unexpected(candidate.error());
    out.push_back(std::move(*candidate));
    return {};
  };
  auto read = detail::forEachLine(text, path, syntax, [&](const detail::Line& line) -> base::Status {
    auto fail = [&](std::string_view what) { return std::unexpected(line.error(what)); };
    if (line.isSection()) {
      if (auto closed = close(); !closed) return closed;
      // The client finds a service by the name before the first "]", and reads the first
      // section of that name only: it never reads one without a "]", nor a repeated one.
      auto name = line.sectionName();
      if (!name) {
        out.push_back({line.number, std::nullopt, "a service name needs a closing ]", {}, {}});
      } else if (!names.emplace(*name).second) {
        out.push_back(
            {line.number, std::nullopt, "the same name as an earlier service, which psql reads instead", {}, {}});
      } else {
        service = Service{std::string(*name), line.number, {}, {}, {}, {}, {}, false, {}, {}};
      }
      return {};
    }
    // Lines before the first service, or in one it never reads, the client passes over.
    if (!service) return {};
    const std::string_view setting = detail::trimRight(line.text);
    if (setting.starts_with("ldap")) {
      service->ldap = true;
      return {};
    }
    auto eq = setting.find('=');
    if (eq == std::string_view::npos || eq == 0) return fail("expected key=value");
    const std::string_view key = setting.substr(0, eq);
    if (std::ranges::any_of(key, detail::isSpace)) return fail("expected key=value, with no spaces around =");
    if (key == "service") return fail("a service inside a service, which psql refuses");
    auto keyword = std::ranges::find(keywords, key, &Keyword::name);
    if (keyword == std::end(keywords)) {
      return fail("unknown keyword " + base::quoted(key) + ", which psql refuses");
    }
    // The first setting of a key counts, as in the client.
    if (keyword->slot == nullptr) {
      const std::string value(setting.substr(eq + 1));
      const auto held = [&](const auto& option) { return option.first == key; };
      if (std::ranges::any_of(service->options, held) || std::ranges::find(service->uncarried, key) !=
                                                              service->uncarried.end()) {
        return {};
      }
      if (optionProblem(Engine::Postgres, key, value).empty()) {
        service->options.emplace_back(std::string(key), value);
      } else {
        service->uncarried.emplace_back(key);
      }
      return {};
    }
    auto& slot = (*service).*(keyword->slot);
    if (!slot) slot = detail::Setting{std::string(setting.substr(eq + 1)), std::string(path), line.number};
    return {};
  });
  if (!read) return std::unexpected(read.error());
  if (auto closed = close(); !closed) return std::unexpected(closed.error());
  return out;
}

}  // namespace conn
