#pragma once

namespace cmd {
// Runs the command tree over the process's arguments; returns on success, otherwise
// prints the error and ends the process with status 1.
void Execute();
}  // namespace cmd
