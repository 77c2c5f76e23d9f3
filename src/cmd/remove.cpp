// The remove command: deletes one saved definition.
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "database/database.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char removeLong[] =
    "Remove deletes the saved definition NAME from the hosts folder. Only a\n"
    "regular file is removed; a directory, a link or any other entry of that\n"
    "name is left alone, and so is a definition that is being edited. It\n"
    "prints nothing when it succeeds.\n";

int runRemove(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  const auto name = nameArgument(self, args);
  if (!name) return refuse(name.error());
  // Held until the entry is gone: an edit at work would otherwise put it back on saving.
  const auto held = lockDefinition(hosts, "remove", *name);
  if (!held) return refuse(held.error());
  if (::unlink(held->path.c_str()) != 0) {
    return refuse(Refusal{"remove " + shown(*name) + ": " +
                          shown(base::systemErrorText("unlink", held->path, errno)) + "\n"});
  }
  logger::Lgr({"info", {{"removed", *name}}, "definition removed"});
  return 0;
}

}  // namespace

HiddenCommand removeCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runRemove(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("remove NAME", "Delete a saved definition", removeLong, run),
          nullptr};
}

}  // namespace cmd
