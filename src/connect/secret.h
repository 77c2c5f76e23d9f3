#pragma once
// A definition's password taken from a command of the user's own (a password manager, a
// keyring tool), instead of the clear text in its file.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "connect/definition.h"

namespace conn {

// Runs command with /bin/sh -c, with this process's standard input and standard error
// and its standard output captured, as the terminal's foreground job so it can ask for a
// passphrase. Returns its first line without the line end. Fails when the command cannot
// start, does not exit with status 0 (or writes nothing before its first line end), or
// runs longer than limit, time stopped not counted. The error's message says which
// ("exited with status 3", "timed out after 60 s") and never holds the output.
// However it ends, by a fatal signal too, the command's process group is killed and the
// terminal comes back with its settings of before. When the command stops (Ctrl+Z), this
// process takes the terminal back and stops its own group; once continued, the command
// is. Expects SIGCHLD to reach the calling thread (open and check have no other).
// variables (NAME=VALUE each) are set in the command's environment, over this process's.
// With mayPrintNothing, a command that exits with status 0 having printed nothing or an
// empty first line gives "" instead of failing.
base::Result<std::string> runSecretCommand(std::string_view command, std::chrono::seconds limit,
                                           const std::vector<std::string>& variables = {},
                                           bool mayPrintNothing = false);

// What a password command learns of the definition it serves, NAME=VALUE each:
// QUILLON_NAME, QUILLON_HOST, QUILLON_PORT (the default when none is set), QUILLON_USER,
// QUILLON_DATABASE and QUILLON_ENGINE ("postgres" or "mysql"). Never the password.
std::vector<std::string> definitionVariables(const Definition& definition);

}  // namespace conn
