// The hidden commands: each is registered here with one line, under the root.
#include "cli/cli.h"
#include "cmd/internal.h"

namespace cmd {

void addMoreCommands(cli::Command& root) {
  (void)root;
}

}  // namespace cmd
