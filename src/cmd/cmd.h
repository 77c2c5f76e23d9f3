#pragma once

namespace cmd {
// Runs the command tree over argv[1] to argv[argc - 1]; prints what went wrong and
// returns the process's exit status: the handler's, or 1 after a failure to parse or to
// write. Only the fatal report ends the process on its way.
int Execute(int argc, char** argv);
}  // namespace cmd
