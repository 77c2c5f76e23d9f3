#pragma once
// What a command needs before it hands a definition to its client: the password, and the
// settings that limit how long it waits.
#include <chrono>
#include <string>

#include "cmd/output.h"
#include "connect/definition.h"

namespace cmd {

// The setting key (read through the config store; it has no default there, so it is never
// written into config.toml) as a number of seconds, fallback when it is not set. Any other
// value than a whole number from 1 to 999999999 is one line on standard error ("command:
// key must be ..."), status 1.
Outcome<std::chrono::seconds> secondsSetting(const char* command, const char* key,
                                             std::chrono::seconds fallback);

// The password for a client of def: the first line its secret command prints, else its
// secret, else the first line that the command of the secretCommand setting (read through
// the config store, never written into config.toml) prints, else "": none of ours, the
// client's own files then. Either command runs with conn::definitionVariables(def) in its
// environment; the setting's may print nothing, which is "". A command that fails, or
// prints a password that def's client could not be handed (conn::clientFileProblem), is
// one line on standard error (prefixed "command: ") and status 1.
Outcome<std::string> clientPassword(const char* command, const conn::Definition& def);

}  // namespace cmd
