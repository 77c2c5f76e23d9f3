#include "connect/uri.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace conn {
namespace {

bool unreserved(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An IPv6 address, with an optional zone ("fe80::1%eth0").
bool ipv6Literal(std::string_view host) {
  const std::string address(host.substr(0, host.find('%')));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

std::unexpected<base::Error> invalid(std::string what) {
  return std::unexpected(base::Error{std::move(what), 0});
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  return out;
}

base::Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') return invalid("a NUL byte is not allowed");
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) return invalid("\"%\" must be followed by two hexadecimal digits");
    if (high == 0 && low == 0) return invalid("a NUL byte is not allowed");
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  if (!validUtf8(out)) return invalid("not valid UTF-8");
  return out;
}

std::string toUri(const Definition& def, bool withPassword) {
  std::string out = def.engineOrDefault() == Engine::Mysql ? "mysql://" : "postgresql://";
  out += percentEncode(def.host.Username);
  if (withPassword) out += ':' + percentEncode(def.host.Secret);
  out += '@';
  const std::string& host = def.host.Hostname;
  if (ipv6Literal(host)) {
    // A zone follows an encoded "%" and is itself encoded (RFC 6874).
    const auto zone = host.find('%');
    out += '[' + host.substr(0, zone);
    if (zone != std::string::npos) out += "%25" + percentEncode(std::string_view(host).substr(zone + 1));
    out += ']';
  } else {
    out += percentEncode(host);
  }
  out += ':' + std::to_string(def.portOrDefault());
  out += '/' + percentEncode(def.host.DatabaseName);
  char separator = '?';
  for (const auto& [key, value] : def.options) {
    out += separator + percentEncode(key) + '=' + percentEncode(value);
    separator = '&';
  }
  // No client takes an "ssh" keyword: the parameter is ours alone, and import reads it back.
  if (def.ssh) out += separator + std::string("ssh=") + percentEncode(*def.ssh);
  return out;
}

base::Result<Definition> fromUri(std::string_view uri) {
  const auto schemeEnd = uri.find("://");
  if (schemeEnd == std::string_view::npos) return invalid("not a URL (no \"://\")");
  const std::string scheme = lower(uri.substr(0, schemeEnd));
  Definition def;
  if (scheme == "postgres" || scheme == "postgresql") {
    def.engine = Engine::Postgres;
  } else if (scheme == "mysql" || scheme == "mariadb") {
    def.engine = Engine::Mysql;
  } else {
    return invalid("unsupported scheme (use postgres, postgresql, mysql or mariadb)");
  }
  std::string_view rest = uri.substr(schemeEnd + 3);
  if (rest.find('#') != std::string_view::npos) return invalid("a fragment (\"#\") is not supported");
  if (const auto mark = rest.find('?'); mark != std::string_view::npos) {
    // KEY=VALUE pairs apart by "&", each percent-decoded, as libpq reads a URI's query.
    for (std::string_view query = rest.substr(mark + 1); !query.empty();) {
      const std::string_view pair = query.substr(0, query.find('&'));
      query.remove_prefix(std::min(query.size(), pair.size() + 1));
      if (pair.empty()) continue;
      const auto equals = pair.find('=');
      if (equals == std::string_view::npos) {
        return invalid("parameter \"" + std::string(pair) + "\" has no \"=\"");
      }
      auto key = percentDecode(pair.substr(0, equals));
      auto value = key ? percentDecode(pair.substr(equals + 1)) : key;
      if (!key || !value) return invalid("parameter: " + (key ? value : key).error().message);
      if (*key == "ssh") {
        if (std::string why = sshProblem(*value); !why.empty()) return invalid("parameter " + why);
        def.ssh = std::move(*value);
        continue;
      }
      if (std::string why = optionProblem(*def.engine, *key, *value); !why.empty()) {
        return invalid("parameter " + why.substr(why.find(' ') + 1));
      }
      auto same = std::find_if(def.options.begin(), def.options.end(),
                               [&](const auto& held) { return held.first == *key; });
      if (same != def.options.end()) {
        same->second = std::move(*value);
      } else {
        def.options.emplace_back(std::move(*key), std::move(*value));
      }
    }
    rest = rest.substr(0, mark);
  }

  const auto pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  if (pathStart != std::string_view::npos) {
    auto db = percentDecode(rest.substr(pathStart + 1));
    if (!db) return invalid("database name: " + db.error().message);
    def.host.DatabaseName = std::move(*db);
  }

  // The host cannot hold "@", so the last one ends the user information.
  const auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, colon));
    if (!user) return invalid("user name: " + user.error().message);
    def.host.Username = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percentDecode(userinfo.substr(colon + 1));
      if (!password) return invalid("password: " + password.error().message);
      def.host.Secret = std::move(*password);
    }
  }

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return invalid("an IPv6 address lacks its \"]\"");
    auto host = percentDecode(authority.substr(1, close - 1));
    if (!host || !ipv6Literal(*host)) return invalid("not an IPv6 address between \"[\" and \"]\"");
    def.host.Hostname = std::move(*host);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return invalid("unexpected text after \"]\"");
    if (!after.empty()) portText = after.substr(1);
  } else {
    const auto colon = authority.find(':');
    auto host = percentDecode(authority.substr(0, colon));
    if (!host) return invalid("host: " + host.error().message);
    // The clients take "a,b" as a list of hosts, which a definition cannot hold.
    if (host->find(',') != std::string::npos) return invalid("several hosts are not supported");
    def.host.Hostname = std::move(*host);
    if (colon != std::string_view::npos) portText = authority.substr(colon + 1);
  }
  if (def.host.Hostname.empty()) return invalid("a host is required");

  // An empty port is the default one (RFC 3986, 3.2.3).
  if (!portText.empty()) {
    auto port = parsePort(portText);
    if (!port) return invalid("the port must be " + std::string(portRule));
    if (*port != defaultPort(*def.engine)) def.port = port;
  }
  if (def.engine == Engine::Postgres) def.engine.reset();
  return def;
}

}  // namespace conn
