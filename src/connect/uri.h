#pragma once
// Connection URIs (RFC 3986): postgresql://USER[:PASSWORD]@HOST:PORT/DB and mysql://...
#include <string>
#include <string_view>

#include "base/errors.h"
#include "connect/definition.h"

namespace conn {

// Every byte outside the unreserved set (letters, digits, "-._~") as %XX, upper case.
std::string percentEncode(std::string_view text);

// %XX sequences as their bytes; other bytes unchanged. Fails on a "%" without two hex
// digits, on a NUL, plain or encoded, which no name, user or password can hold, and on a
// result that is not UTF-8 text, which no definition can keep unchanged.
base::Result<std::string> percentDecode(std::string_view text);

// The definition's URI with its port always written; an IPv6 literal host stands in
// brackets. The password only when withPassword; the options as query parameters
// ("?sslmode=verify-full&connect_timeout=5"), then the ssh destination as "ssh=DEST", each
// part percent-encoded.
std::string toUri(const Definition& definition, bool withPassword);

// A definition from a postgres://, postgresql://, mysql:// or mariadb:// URI (scheme in
// any case), each part percent-decoded. The host is required and is one host (no ","); a
// fragment is refused. Query parameters KEY=VALUE, apart by "&", become options (a later
// KEY replacing an earlier), each refused as optionProblem refuses it: "parameter "host"
// is refused: ..."; but "ssh", which sets the ssh destination (as sshProblem allows). port and engine are set only where they differ from the defaults.
// .name is left empty.
base::Result<Definition> fromUri(std::string_view uri);

}  // namespace conn
