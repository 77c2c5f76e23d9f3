#pragma once
// A definition and its password handed from quillon to a program it execs (the live
// screen): in a sealed memory file on an inherited descriptor, whose number alone goes on
// the command line. Never argv, the environment or a file on disk.
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/files.h"
#include "connect/definition.h"

namespace conn {

// What quillon query asks of the program instead of the screen: run sql, write its rows.
struct QueryRequest {
  std::string format;  // "csv", "tsv" or "json"
  std::string sql;
  bool operator==(const QueryRequest&) const = default;
};

struct Handoff {
  Definition definition;  // its name and members; no secret and no secret command
  std::string password;   // "": none of ours, the client library's own files then
  std::optional<QueryRequest> query;  // none: the live screen
};

// The memory file (secretFile) that holds def and password (and query, when given), its
// offset back at the start.
base::Result<base::Fd> writeHandoff(const Definition& def, std::string_view password,
                                    const std::optional<QueryRequest>& query = std::nullopt);

// What writeHandoff wrote, read from fd's start; fd is closed either way. Error: fd is
// not open, is not a regular file, or holds no handoff of this version.
base::Result<Handoff> readHandoff(int fd);

// Overwrites text's whole buffer with zeros where no optimiser drops it, then empties it;
// for a string moved from too.
void wipe(std::string& text);

}  // namespace conn
