/*
 * Turns the JSON text of a connection definition into a conn::Definition and back, and holds the
 * rules for which ports, ssh destinations and client options are accepted. decodeDefinition parses
 * the text, checks each member by its folded name, and keeps the options aside until the engine is
 * known, because the allowed keywords depend on it; the four host values are then taken from the
 * same parsed document. Small scanners walk the raw text a second time, since a fault found after
 * parsing still has to name its line. readDefinition adds the file's name and mode, which the JSON
 * does not hold.
 */
#include "connect/definition.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <expected>
#include <vector>

#include "base/text.h"
#include "json/json.h"

namespace conn {
namespace {

std::string atLine(std::size_t line, std::string_view what) {
  return "line " + std::to_string(line) + ": " + std::string(what);
}

// The 1-based line of byte offset pos.
std::size_t lineOf(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) line += text[i] == '\n';
  return line;
}

struct KeyAt {
  std::size_t key = 0;    // the offset of the key's opening quote
  std::size_t value = 0;  // the offset of its value's first byte
};

// The four characters JSON allows between tokens. isspace would also accept others and depends on
// the locale.
bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The keys of a valid document's top-level object and where their values start, in text
// order (the order of json::Document::members).
std::vector<KeyAt> topLevelKeys(std::string_view text) {
  // The text must already have been parsed, so nothing is checked for syntax. A string is a key
  // when it stands at depth 1 right after the opening brace or a comma. In {"a": [1, "b"], "c": 2}
  // that gives the offsets {1, 6} and {16, 21}; "b" is at depth 2 and is passed over.
  std::vector<KeyAt> keys;
  std::size_t depth = 0;
  bool expectKey = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // The character after a backslash is skipped, so an escaped quote does not end the string
        // and braces or commas inside strings are never counted.
        if (text[i] == '\\') ++i;
      }
      if (depth == 1 && expectKey) {
        // i is on the closing quote here; the loop below steps over the colon and the blanks
        // around it.
        std::size_t value = i + 1;
        while (value < text.size() && (jsonSpace(text[value]) || text[value] == ':')) ++value;
        keys.push_back({start, value});
      }
      // After a key the next string is its value, so keys are expected again only after the next
      // comma at depth 1.
      expectKey = false;
    } else if (c == '{' || c == '[') {
      ++depth;
      expectKey = depth == 1 && c == '{';
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      expectKey = true;
    }
  }
  return keys;
}

// The text of the valid object or array that starts at offset start.
std::string_view containerAt(std::string_view text, std::size_t start) {
  // start must be the offset of the opening bracket. Both kinds of bracket share one count, which
  // is enough in a valid text, and strings are skipped whole so that a bracket inside one does not
  // count. The result is a view into text and lives no longer than it.
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      // The decrement runs only for a closing bracket, because the test before it must hold first.
      // Zero means the bracket at start has been matched.
      return text.substr(start, i + 1 - start);
    }
  }
  return text.substr(start);
}

// "what at offset N" from the reader, as "line L: what".
std::string parseErrorText(std::string_view text, const std::string& message) {
  constexpr std::string_view marker = " at offset ";
  auto at = message.rfind(marker);
  if (at == std::string::npos) return message;
  std::size_t offset = 0;
  const char* first = message.data() + at + marker.size();
  const char* last = message.data() + message.size();
  auto [end, ec] = std::from_chars(first, last, offset);
  // Anything but a plain number up to the end of the message means that the form is not the
  // expected one, and the message is passed on unchanged.
  if (ec != std::errc() || end != last) return message;
  return atLine(lineOf(text, offset), message.substr(0, at));
}

// Written as foldKey leaves the names, since decodeDefinition compares folded names with them. The
// list below is for messages and keeps the usual spelling.
constexpr std::array<std::string_view, 4> hostKeys = {"secret", "hostname", "databasename",
                                                      "username"};
constexpr std::string_view knownMembers =
    "secret, hostname, databaseName, username, port, engine, secretCommand, ssh, options";

// Only listed keywords are accepted, so a new one has to be added here before a definition may use
// it. The names are compared exactly, underscores included.
const std::vector<std::string_view> postgresOptions = {
    "sslmode", "sslrootcert", "sslcert", "sslkey", "sslcrl", "sslcrldir", "sslsni", "sslcompression",
    "ssl_min_protocol_version", "ssl_max_protocol_version", "channel_binding", "gssencmode", "krbsrvname",
    "gsslib", "requirepeer", "connect_timeout", "application_name", "fallback_application_name",
    "options", "client_encoding", "target_session_attrs", "keepalives", "keepalives_idle",
    "keepalives_interval", "keepalives_count", "tcp_user_timeout"};
// These are spelled with hyphens, as is the refused list for mysql. mysqlKeyword brings the user's
// spelling to that form first, so an entry with an underscore here would never match.
const std::vector<std::string_view> mysqlOptions = {
    "ssl", "ssl-ca", "ssl-capath", "ssl-cert", "ssl-key", "ssl-cipher", "ssl-crl", "ssl-crlpath",
    "ssl-verify-server-cert", "tls-version", "connect-timeout", "protocol", "default-character-set",
    "compress", "max-allowed-packet", "net-buffer-length"};
// Keywords that would take the password, the server or the user from somewhere else than
// the definition, or run something of their own: refused with their own reason.
const std::vector<std::string_view> postgresRefused = {"password", "passfile", "service", "host", "hostaddr",
                                                       "port", "user", "dbname", "sslpassword", "replication"};
const std::vector<std::string_view> mysqlRefused = {
    "password", "user", "host", "port", "socket", "database", "defaults-file", "defaults-extra-file",
    "defaults-group-suffix", "no-defaults", "login-path", "init-command", "plugin-dir", "default-auth",
    "pipe", "shared-memory-base-name", "ssl-passphrase"};

bool listed(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The client reads "_" and "-" alike in an option's name.
std::string mysqlKeyword(std::string_view keyword) {
  // So ssl_verify_server_cert is looked up as ssl-verify-server-cert. Only the lookup uses this
  // form; the definition keeps the key as it was written. Postgres keywords must not pass through
  // here, as many of them contain underscores.
  std::string out(keyword);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Used only to choose a better message for an unknown member, such as sslmode written at the top
// level. It looks at both engines' lists because the engine member may not have been read yet.
bool anyOptionKeyword(std::string_view key) {
  return key == readOnlyOption || listed(postgresOptions, key) || listed(postgresRefused, key) ||
         listed(mysqlOptions, mysqlKeyword(key)) || listed(mysqlRefused, mysqlKeyword(key));
}

// An option that has been read but not yet judged. The line is kept because the check comes later,
// when the position in the text is no longer at hand.
struct PendingOption {
  std::size_t line;
  std::string key, value;
};

// The members of the "options" object at valueStart, each with its line; an error text
// when one is not a string.
std::expected<std::vector<PendingOption>, std::string> readOptions(std::string_view content,
                                                                   std::size_t valueStart) {
  const std::string_view object = containerAt(content, valueStart);
  // The object is parsed again on its own, so its lines count from 1 and have to be shifted by the
  // line on which it starts.
  const std::size_t firstLine = lineOf(content, valueStart);
  auto doc = json::parse(object);
  if (!doc) return std::unexpected(atLine(firstLine, "options must be an object of strings"));
  const auto keys = topLevelKeys(object);
  std::vector<PendingOption> out;
  for (std::size_t i = 0; i < doc->members.size(); ++i) {
    const json::Member& member = doc->members[i];
    const std::size_t line = firstLine - 1 + (i < keys.size() ? lineOf(object, keys[i].key) : 1);
    if (member.value.kind != json::Kind::String) {
      return std::unexpected(atLine(line, "options: \"" + member.key + "\" must be a string"));
    }
    // A repeated key is kept twice here; decodeDefinition settles which value stays.
    out.push_back({line, member.key, member.value.text});
  }
  return out;
}

// Begins with a comma, so out must already hold a member. The key is added without escaping and
// must be a plain name, while the value is quoted and escaped.
void appendMember(std::string& out, std::string_view key, std::string_view value) {
  out += ",\n \"";
  out += key;
  out += "\": ";
  json::appendQuoted(out, value);
}

}  // namespace

std::string_view engineName(Engine engine) {
  return engine == Engine::Mysql ? "mysql" : "postgres";
}

// Exact match in lower case, the inverse of engineName. Anything else gives nullopt, so the caller
// must decide what an unknown name means.
std::optional<Engine> engineFromName(std::string_view name) {
  if (name == "postgres") return Engine::Postgres;
  if (name == "mysql") return Engine::Mysql;
  return std::nullopt;
}

// Returns a reference to a list that lives as long as the program. The read-only switch and the
// refused keywords are not part of it.
const std::vector<std::string_view>& optionKeywords(Engine engine) {
  return engine == Engine::Mysql ? mysqlOptions : postgresOptions;
}

namespace {

// Changes A to Z only, independent of the locale, so the bytes of non-ASCII characters stay
// intact.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  return out;
}

// A switch's value as the mariadb client reads one; nullopt for anything else, which a
// safety switch must not take for either.
std::optional<bool> switchValue(std::string_view text) {
  const std::string value = lowered(text);
  if (value == "true" || value == "on" || value == "1") return true;
  if (value == "false" || value == "off" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

bool readOnly(const Definition& def) {
  for (const auto& [key, value] : def.options) {
    // The first entry decides; decodeDefinition leaves at most one for each key. A value that is
    // no switch counts as false here, but decodeDefinition has already refused such a value
    // through optionProblem.
    if (key == readOnlyOption) return switchValue(value).value_or(false);
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> clientOptions(const Definition& def) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& option : def.options) {
    // The switch is no keyword of either client, so it must not be written out with the rest;
    // whoever prepares the client asks readOnly for it. The other options keep their order.
    if (option.first != readOnlyOption) out.push_back(option);
  }
  return out;
}

// Returns an empty string when the option may be used and the reason when it may not. The switch
// is handled first because it is valid for both engines and in neither list. Refused keywords come
// before the general check, so that they get their own reason instead of being called unknown.
std::string optionProblem(Engine engine, std::string_view keyword, std::string_view value) {
  if (keyword == readOnlyOption) {
    if (switchValue(value)) return "";
    return "option \"" + std::string(keyword) + "\" must be \"true\" or \"false\" (or on, off, 1, 0)";
  }
  const bool mysql = engine == Engine::Mysql;
  const std::string word = mysql ? mysqlKeyword(keyword) : std::string(keyword);
  const std::string quoted = "\"" + std::string(keyword) + "\"";
  if (listed(mysql ? mysqlRefused : postgresRefused, word)) {
    return "option " + quoted + " is refused: it would move the password or the identity elsewhere";
  }
  if (!listed(optionKeywords(engine), word)) {
    return "option " + quoted + " is not one quillon carries for " + std::string(engineName(engine)) +
           " (see CONNECTION OPTIONS in quillon(1))";
  }
  for (char c : value) {
    // The cast is needed where char is signed: bytes from 0x80 up would be negative, and each
    // non-ASCII letter would count as a control character. An empty value passes, which is how a
    // bare option such as ssl is written.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "option " + quoted + " must not contain a control character or a line end";
    }
  }
  return "";
}

std::string sshProblem(std::string_view text) {
  if (text.empty()) return "ssh must be a destination such as bastion or user@host:2222, not empty";
  if (text.front() == '-') return "ssh must not start with \"-\", which ssh would take for an option";
  for (char c : text) {
    // Unlike the check on option values, this one includes 0x20, so a space is refused too and the
    // destination remains a single word.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return "ssh must not contain a space, a control character or a line end";
    }
  }
  return "";
}

// Goes through the options in order, so a later entry can change what an earlier one set. For
// postgres only require, verify-ca and verify-full count; prefer does not, since it allows a plain
// connection. For mysql an ssl value other than 0, off or false turns it on, even an empty one,
// while ssl-verify-server-cert can turn it on but not off.
bool requiresTls(const Definition& def) {
  const bool mysql = def.engineOrDefault() == Engine::Mysql;
  bool required = false;
  for (const auto& [key, value] : def.options) {
    const std::string lower = lowered(value);
    if (!mysql && key == "sslmode") {
      required = lower == "require" || lower == "verify-ca" || lower == "verify-full";
    } else if (mysql && mysqlKeyword(key) == "ssl-verify-server-cert") {
      if (lower != "0" && lower != "off" && lower != "false") required = true;
    } else if (mysql && mysqlKeyword(key) == "ssl") {
      required = !(lower == "0" || lower == "off" || lower == "false");
    }
  }
  return required;
}

std::uint16_t defaultPort(Engine engine) { return engine == Engine::Mysql ? 3306 : 5432; }

std::optional<std::uint16_t> parsePort(std::string_view text) {
  // At most five digits keep the value at 99999 or below, so the sum cannot overflow. Leading
  // zeros are accepted: "00080" is 80. "0", "65536", a sign or a blank give nullopt.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

bool validUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = base::decodeUtf8(text).length;
    // A length of zero marks a sequence that cannot be decoded. Returning here also keeps the loop
    // from standing still, since nothing would be removed. An empty text is valid.
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

Engine Definition::engineOrDefault() const { return engine.value_or(Engine::Postgres); }

std::uint16_t Definition::portOrDefault() const {
  // The default follows the engine, which itself defaults to Postgres: with neither set the port
  // is 5432, with only mysql set it is 3306.
  return port.value_or(defaultPort(engineOrDefault()));
}

base::Result<Definition> decodeDefinition(std::string_view content) {
  // The size is checked before parsing, so an oversized text costs no work. The 0 in these errors
  // means that no system call failed.
  if (content.size() > maxDefinitionBytes) return std::unexpected(base::Error{std::string(definitionTooLong), 0});
  auto doc = json::parse(content);
  if (!doc) return std::unexpected(base::Error{parseErrorText(content, doc.error().message), 0});
  Definition def;
  // A document that is just null counts as an empty definition, not as a fault.
  if (doc->value.kind == json::Kind::Null) return def;
  if (doc->value.kind != json::Kind::Object) {
    return std::unexpected(base::Error{atLine(1, "a definition must be a JSON object"), 0});
  }
  // Where each member starts is needed only to tell a fault's line, or for "options".
  std::vector<KeyAt> keys;
  // The positions are worked out on first use and then kept. Index i is valid for both lists
  // because topLevelKeys follows the order of the parsed members.
  auto keyAt = [&](std::size_t i) -> const KeyAt* {
    if (keys.empty()) keys = topLevelKeys(content);
    return i < keys.size() ? &keys[i] : nullptr;
  };
  std::vector<PendingOption> options;
  for (std::size_t i = 0; i < doc->members.size(); ++i) {
    const json::Member& member = doc->members[i];
    const json::Kind kind = member.value.kind;
    // Names are compared in folded form, so databaseName matches databasename above, while
    // messages repeat the name as the user wrote it.
    const std::string folded = database::foldKey(member.key);
    const std::string& text = member.value.text;
    // Builds the error for the member of this round, with the line of its key.
    auto fail = [&](std::string_view what) {
      const KeyAt* key = keyAt(i);
      return std::unexpected(base::Error{atLine(key ? lineOf(content, key->key) : 1, what), 0});
    };
    bool known = false;
    for (std::string_view key : hostKeys) known = known || folded == key;
    // The clients take a value up to its first NUL: "db1\u0000x" would reach db1.
    if ((known || folded == "secretcommand") && kind == json::Kind::String &&
        text.find('\0') != std::string::npos) {
      return fail(member.key + " must not contain a NUL character (\\u0000)");
    }
    if (known) {
      if (kind != json::Kind::String && kind != json::Kind::Null) {
        return fail(member.key + " must be a string");
      }
      continue;  // the four values are taken by decodeHostDetails below
    }
    const bool optional = folded == "port" || folded == "engine" || folded == "secretcommand" ||
                          folded == "ssh" || folded == "options";
    if (!optional) {
      // The usual slip is a client option placed beside the members, so it gets a hint instead of
      // the list of names.
      if (anyOptionKeyword(member.key)) {
        return fail("unknown member \"" + member.key + "\"; connection settings go under \"options\"");
      }
      return fail("unknown member \"" + member.key + "\"; the members are " + std::string(knownMembers));
    }
    // A null leaves the field as it is, so it normally means the default. The test comes after the
    // name check, so an unknown member is refused even when it is null.
    if (kind == json::Kind::Null) continue;
    if (folded == "options") {
      if (kind != json::Kind::Object) return fail("options must be an object of strings");
      auto read = readOptions(content, keyAt(i)->value);
      if (!read) return std::unexpected(base::Error{read.error(), 0});
      options = std::move(*read);  // the later member wins, as for the others
    } else if (folded == "port") {
      // The port is a string in the JSON, so "5432" is accepted and the bare number 5432 is
      // refused.
      auto port = kind == json::Kind::String ? parsePort(text) : std::nullopt;
      if (!port) return fail("port must be " + std::string(portRule));
      def.port = port;
    } else if (folded == "ssh") {
      if (kind != json::Kind::String) return fail("ssh must be a string");
      if (std::string why = sshProblem(text); !why.empty()) return fail(why);
      def.ssh = text;
    } else if (folded == "engine") {
      auto engine = kind == json::Kind::String ? engineFromName(text) : std::nullopt;
      if (!engine) return fail("engine must be \"postgres\" or \"mysql\"");
      def.engine = engine;
    } else {
      // Only secretCommand is left here, because the other four optional names have their own
      // branches. An empty command is refused, as leaving the member out already says that there
      // is none.
      if (kind != json::Kind::String || text.empty()) {
        return fail("secretCommand must be a non-empty string");
      }
      def.secretCommand = text;
    }
  }
  // This has to wait until all members are read: options may stand before engine in the text, and
  // sslmode is fine for postgres but refused for mysql.
  for (PendingOption& option : options) {
    if (std::string why = optionProblem(def.engineOrDefault(), option.key, option.value); !why.empty()) {
      return std::unexpected(base::Error{atLine(option.line, why), 0});
    }
    auto same = std::find_if(def.options.begin(), def.options.end(),
                             [&](const auto& held) { return held.first == option.key; });
    if (same != def.options.end()) {
      // A key given twice keeps the place of the first and the value of the last. Both values have
      // passed the check above.
      same->second = std::move(option.value);
    } else {
      def.options.emplace_back(std::move(option.key), std::move(option.value));
    }
  }
  auto host = database::hostDetailsOf(*doc);
  // Everything hostDetailsOf refuses was refused above; this only keeps the two readers
  // from drifting apart silently.
  if (!host) return std::unexpected(base::Error{"not a valid definition", 0});
  def.host = std::move(*host);
  return def;
}

// Without extra members the text is exactly what encodeHostDetails writes. Otherwise the members
// follow in a fixed order and unset ones are left out, so decoding gives their defaults again. The
// name and the file mode are not written, as they belong to the file.
std::string encodeDefinition(const Definition& def) {
  std::string out = database::encodeHostDetails(def.host);
  if (!def.port && !def.engine && !def.secretCommand && !def.ssh && def.options.empty()) return out;
  // Relies on encodeHostDetails ending with a line end and a brace. Those two characters are cut
  // off and put back after the last member; if that ending changed, this would cut into a value.
  out.resize(out.size() - 2);  // the closing "\n}"
  if (def.port) appendMember(out, "port", std::to_string(*def.port));
  if (def.engine) appendMember(out, "engine", engineName(*def.engine));
  if (def.secretCommand) appendMember(out, "secretCommand", *def.secretCommand);
  if (def.ssh) appendMember(out, "ssh", *def.ssh);
  if (!def.options.empty()) {
    out += ",\n \"options\": {";
    // The options stay on one line in the order held, for example {"sslmode": "require",
    // "connect_timeout": "5"}. Here the keys are escaped as well as the values.
    for (std::size_t i = 0; i < def.options.size(); ++i) {
      if (i > 0) out += ", ";
      json::appendQuoted(out, def.options[i].first);
      out += ": ";
      json::appendQuoted(out, def.options[i].second);
    }
    out += "}";
  }
  out += "\n}";
  return out;
}

base::Result<base::FileText> readDefinitionText(std::string_view hostsDirectory, std::string_view name,
                                                int hostsFd) {
  // The limit is applied while reading, so a huge file is not loaded first. EFBIG is turned into
  // the same message decodeDefinition gives, so the caller sees one wording whichever check comes
  // first. Other errors keep their errnum.
  auto file = base::readFile(database::hostFilePath(hostsDirectory, name),
                             {.regularOnly = true, .limit = maxDefinitionBytes, .directory = hostsFd});
  if (!file && file.error().errnum == EFBIG) return std::unexpected(base::Error{std::string(definitionTooLong), 0});
  return file;
}

base::Result<Definition> readDefinition(std::string_view hostsDirectory, std::string_view name, int hostsFd) {
  auto file = readDefinitionText(hostsDirectory, name, hostsFd);
  if (!file) return std::unexpected(file.error());
  auto def = decodeDefinition(file->text);
  // A fault in the text is returned as it is, with its line but without the definition's name; a
  // caller that wants the name in the message adds it.
  if (!def) return def;
  def->name = std::string(name);
  def->fileMode = file->mode;
  return def;
}

}  // namespace conn
