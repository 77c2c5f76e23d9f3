#pragma once
// The live screen, for the browse command and for load with the mainScreen setting.
#include <optional>
#include <string>

#include "cmd/output.h"
#include "connect/definition.h"
#include "connect/handoff.h"

namespace cmd {

enum class MainScreen { Panels, Browse };

// The mainScreen setting (read through the config store, never written into config.toml):
// unset or "panels" is the five panels, "browse" the live screen. Any other value is one
// line on standard error ("command: mainScreen must be ..."), status 1.
Outcome<MainScreen> mainScreenSetting(const char* command);

// The live screen's program: quillon-browse beside this binary (a build tree), else in
// ../libexec/quillon/ from it (installed). Missing: one line on standard error, status 1.
Outcome<std::string> liveScreenProgram(const char* command);

// Replaces this process with the live screen on def, its password (clientPassword)
// handed over in a memory file on an inherited descriptor (with query, the same program
// runs that instead of the screen); returns the exit status only when that fails, after
// its line on standard error.
int browseDefinition(const char* command, const conn::Definition& def,
                     const std::optional<conn::QueryRequest>& query = std::nullopt);

}  // namespace cmd
