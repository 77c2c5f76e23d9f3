#pragma once
// A definition's password taken from a command of the user's own (a password manager, a
// keyring tool), instead of the clear text in its file.
#include <chrono>
#include <string>
#include <string_view>

#include "base/base.h"

namespace conn {

// Runs command with /bin/sh -c, with this process's standard input and standard error
// and its standard output captured, as the terminal's foreground job so it can ask for a
// passphrase. Returns its first line without the line end. Fails when the command cannot
// start, does not exit with status 0 (or writes nothing before its first line end), or
// runs longer than limit (it is then killed with its process group). The error's message
// says which ("exited with status 3", "timed out after 60 s") and never holds the output.
base::Result<std::string> runSecretCommand(std::string_view command, std::chrono::seconds limit);

}  // namespace conn
