// The version command: the program's version, for scripts and bug reports.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/internal.h"
#include "cmd/output.h"

namespace cmd {
namespace {

// Prints the program's name and version, or refuses with a usage error when words follow the
// command.
const char versionLong[] =
    "Version prints \"quillon VERSION\", the version of this program, and\n"
    "exits with status 0.\n";

int runVersion(cli::Command& self, const std::vector<std::string>& args) {
  if (!args.empty())
    return refuse(usageError(self, "accepts no arguments, received " + std::to_string(args.size())));
  // The macro must be a string literal, since it is joined to its neighbours at compile time.
  return statusOf(writeOut("quillon " QUILLON_VERSION "\n"));
}

}  // namespace

HiddenCommand versionCommand(const Settings&) {
  return {std::make_unique<cli::Command>("version", "Print the version", versionLong, runVersion), nullptr};
}

}  // namespace cmd
