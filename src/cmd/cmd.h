#pragma once

namespace cmd {
// Runs the command tree over argv[1] to argv[argc - 1]; prints what went wrong and
// returns the process's exit status. A handler may end the process itself.
int Execute(int argc, char** argv);
}  // namespace cmd
