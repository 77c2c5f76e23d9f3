#include "connect/definition.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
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

// The offsets of the keys of a valid document's top-level object, in text order (the
// order of json::Document::members).
std::vector<std::size_t> topLevelKeyOffsets(std::string_view text) {
  std::vector<std::size_t> keys;
  std::size_t depth = 0;
  bool expectKey = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      const std::size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (depth == 1 && expectKey) keys.push_back(start);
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

// "what at offset N" from the reader, as "line L: what".
std::string parseErrorText(std::string_view text, const std::string& message) {
  constexpr std::string_view marker = " at offset ";
  auto at = message.rfind(marker);
  if (at == std::string::npos) return message;
  std::size_t offset = 0;
  const char* first = message.data() + at + marker.size();
  const char* last = message.data() + message.size();
  auto [end, ec] = std::from_chars(first, last, offset);
  if (ec != std::errc() || end != last) return message;
  return atLine(lineOf(text, offset), message.substr(0, at));
}

constexpr std::array<std::string_view, 4> hostKeys = {"secret", "hostname", "databasename",
                                                      "username"};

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

std::optional<Engine> engineFromName(std::string_view name) {
  if (name == "postgres") return Engine::Postgres;
  if (name == "mysql") return Engine::Mysql;
  return std::nullopt;
}

std::uint16_t defaultPort(Engine engine) { return engine == Engine::Mysql ? 3306 : 5432; }

std::optional<std::uint16_t> parsePort(std::string_view text) {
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
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

Engine Definition::engineOrDefault() const { return engine.value_or(Engine::Postgres); }

std::uint16_t Definition::portOrDefault() const {
  return port.value_or(defaultPort(engineOrDefault()));
}

base::Result<Definition> decodeDefinition(std::string_view content) {
  if (content.size() > maxDefinitionBytes) return std::unexpected(base::Error{std::string(definitionTooLong), 0});
  auto doc = json::parse(content);
  if (!doc) return std::unexpected(base::Error{parseErrorText(content, doc.error().message), 0});
  Definition def;
  if (doc->value.kind == json::Kind::Null) return def;
  if (doc->value.kind != json::Kind::Object) {
    return std::unexpected(base::Error{atLine(1, "a definition must be a JSON object"), 0});
  }
  const auto keyOffsets = topLevelKeyOffsets(content);
  for (std::size_t i = 0; i < doc->members.size(); ++i) {
    const json::Member& member = doc->members[i];
    const std::size_t line = i < keyOffsets.size() ? lineOf(content, keyOffsets[i]) : 1;
    const json::Kind kind = member.value.kind;
    const std::string folded = database::foldKey(member.key);
    const std::string& text = member.value.text;
    auto fail = [&](std::string_view what) {
      return std::unexpected(base::Error{atLine(line, what), 0});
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
    const bool optional = folded == "port" || folded == "engine" || folded == "secretcommand";
    if (!optional || kind == json::Kind::Null) continue;
    if (folded == "port") {
      auto port = kind == json::Kind::String ? parsePort(text) : std::nullopt;
      if (!port) return fail("port must be " + std::string(portRule));
      def.port = port;
    } else if (folded == "engine") {
      auto engine = kind == json::Kind::String ? engineFromName(text) : std::nullopt;
      if (!engine) return fail("engine must be \"postgres\" or \"mysql\"");
      def.engine = engine;
    } else {
      if (kind != json::Kind::String || text.empty()) {
        return fail("secretCommand must be a non-empty string");
      }
      def.secretCommand = text;
    }
  }
  auto host = database::decodeHostDetails(content);
  // Everything decodeHostDetails refuses was refused above; this only keeps the two
  // readers from drifting apart silently.
  if (!host) return std::unexpected(base::Error{"not a valid definition", 0});
  def.host = std::move(*host);
  return def;
}

std::string encodeDefinition(const Definition& def) {
  std::string out = database::encodeHostDetails(def.host);
  if (!def.port && !def.engine && !def.secretCommand) return out;
  out.resize(out.size() - 2);  // the closing "\n}"
  if (def.port) appendMember(out, "port", std::to_string(*def.port));
  if (def.engine) appendMember(out, "engine", engineName(*def.engine));
  if (def.secretCommand) appendMember(out, "secretCommand", *def.secretCommand);
  out += "\n}";
  return out;
}

base::Result<base::FileText> readDefinitionText(std::string_view name) {
  auto file = base::readFile(database::hostFilePath(name), {.regularOnly = true, .limit = maxDefinitionBytes});
  if (!file && file.error().errnum == EFBIG) return std::unexpected(base::Error{std::string(definitionTooLong), 0});
  return file;
}

base::Result<Definition> readDefinition(std::string_view name) {
  auto file = readDefinitionText(name);
  if (!file) return std::unexpected(file.error());
  auto def = decodeDefinition(file->text);
  if (!def) return def;
  def->name = std::string(name);
  def->fileMode = file->mode;
  return def;
}

}  // namespace conn
