#include "cmd/cmd.h"
#include "cmd/internal.h"

namespace cmd {
std::string cfgFile;
void Execute() {}
}  // namespace cmd
