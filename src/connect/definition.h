#pragma once
// A saved definition as the commands that use it see it: the four values add writes, and
// the optional members a host file may carry after them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "database/database.h"

namespace conn {

enum class Engine { Postgres, Mysql };

std::string_view engineName(Engine engine);  // "postgres", "mysql"
std::optional<Engine> engineFromName(std::string_view name);
std::uint16_t defaultPort(Engine engine);  // 5432, 3306

// Decimal digits only, 1 to 65535; portRule says so in the errors.
std::optional<std::uint16_t> parsePort(std::string_view text);
inline constexpr std::string_view portRule = "a decimal number from 1 to 65535";

// Whether text is well-formed UTF-8 throughout. A host file is JSON text: a value with
// other bytes would be saved with U+FFFD in their place, a different value.
bool validUtf8(std::string_view text);

// The most a definition may hold: a longer text, or file, is refused (unread).
inline constexpr std::size_t maxDefinitionBytes = 1024 * 1024;
inline constexpr std::string_view definitionTooLong = "longer than 1 MiB, more than a definition holds";

struct Definition {
  std::string name;                          // the file's name in the hosts directory
  unsigned fileMode = 0;                     // readDefinition: the file's permission bits
  database::HostDetails host;                // the four members add writes
  std::optional<std::uint16_t> port;         // "port": decimal text "1".."65535"
  std::optional<Engine> engine;              // "engine": "postgres" | "mysql"
  std::optional<std::string> secretCommand;  // "secretCommand": a command's text
  std::optional<std::string> ssh;            // "ssh": a destination to tunnel through (sshProblem)
  // "options": the client's own connection keywords and their values, in file order, one
  // entry a keyword (a later one replaces an earlier); each passes optionProblem.
  std::vector<std::pair<std::string, std::string>> options;
  Engine engineOrDefault() const;            // Postgres when absent
  std::uint16_t portOrDefault() const;       // the engine's default when absent
  bool operator==(const Definition&) const = default;
};

// The connection keywords a definition of engine may carry under "options", in the order
// the manual page lists them: libpq's for postgres (as psql 15 knows them), the client's
// option-file names for mysql (where "_" may stand for "-", as the client reads them).
const std::vector<std::string_view>& optionKeywords(Engine engine);

// Why keyword = value cannot be an option of a definition of engine, or "" when it can:
// a keyword outside optionKeywords, one that would move the password or the identity
// elsewhere (password, host, user, a defaults file, ...), a value with a control
// character. The text names the keyword, never the value.
std::string optionProblem(Engine engine, std::string_view keyword, std::string_view value);

// Why text cannot be a definition's "ssh" destination, or "" when it can: it is empty,
// starts with "-" (ssh would read an option), or holds a control character or a space.
std::string sshProblem(std::string_view text);

// quillon's own option, for either engine, never handed to a client as it is: "true"
// makes the whole session read-only on the server's side (see readOnly). Its values
// are those of the client's switches, in any case: true, on, 1; false, off, 0.
inline constexpr std::string_view readOnlyOption = "readOnly";

// Whether the definition's readOnly option is set to true.
bool readOnly(const Definition& definition);

// The definition's options that are the client's own keywords: all but readOnlyOption.
std::vector<std::pair<std::string, std::string>> clientOptions(const Definition& definition);

// Whether the options say the connection must use TLS: sslmode require, verify-ca or
// verify-full (postgres); ssl-verify-server-cert, or ssl without 0/off/false (mysql).
bool requiresTls(const Definition& definition);

// Accepts every text of at most maxDefinitionBytes that decodeHostDetails accepts but a
// NUL in one of the four values, and checks the optional members (keys matched by the same
// folding, null counting as absent, later members winning): each must be a string with a
// valid value, the secret command without a NUL, "options" an object of strings that
// optionProblem accepts for the definition's engine. A member outside these is refused.
// The error says what is wrong and on which
// line, e.g. "line 3: port must be a decimal number from 1 to 65535".
base::Result<Definition> decodeDefinition(std::string_view content);

// encodeHostDetails(host) with the optional members that are present appended in the
// same style, one a line, in the order port, engine, secretCommand, ssh, options (an
// object on one line). With none present
// the bytes are exactly encodeHostDetails(host).
std::string encodeDefinition(const Definition& definition);

// The text and permission bits of the host file `name` in the hosts directory
// hostsDirectory: a regular file only, as readHostFile, of at most maxDefinitionBytes (a
// longer one is refused unread, whatever its size). The error's errnum is ENOENT for a
// missing file, another errno for one that cannot be read, 0 for an entry that is no
// regular file or is too long.
base::Result<base::FileText> readDefinitionText(std::string_view hostsDirectory, std::string_view name,
                                                int hostsFd = -1);

// readDefinitionText decoded, with .name and .fileMode set; the errors as there, and
// errnum 0 for a text that does not decode. hostsFd, when given, is an open descriptor of
// hostsDirectory, through which each file of a long run of them is opened.
base::Result<Definition> readDefinition(std::string_view hostsDirectory, std::string_view name, int hostsFd = -1);

}  // namespace conn
