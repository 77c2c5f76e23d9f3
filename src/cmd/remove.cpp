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
#include "connect/definition.h"
#include "connect/keyring.h"
#include "database/database.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char removeLong[] =
    "Remove deletes the saved definition NAME from the hosts folder. Only a\n"
    "regular file is removed; a directory, a link or any other entry of that\n"
    "name is left alone, and so is a definition that is being edited. It\n"
    "prints nothing when it succeeds. The keyring item of a definition whose\n"
    "password the keyring command moved there goes with it.\n";

int runRemove(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  const auto name = nameArgument(self, args);
  if (!name) return refuse(name.error());
  // Held until the entry is gone: an edit at work would otherwise put it back on saving.
  const auto held = lockDefinition(hosts, "remove", *name);
  if (!held) return refuse(held.error());
  // Read before it goes; one that does not decode is removed all the same.
  const auto def = conn::readDefinition(hosts, *name);
  const bool keyring = def && conn::inKeyring(*def);
  if (::unlink(held->path.c_str()) != 0) {
    return refuse(Refusal{"remove " + shown(*name) + ": " +
                          shown(base::systemErrorText("unlink", held->path, errno)) + "\n"});
  }
  logger::Lgr({"info", {{"removed", *name}}, "definition removed"});
  if (keyring) {
    // The definition is gone either way; a password left behind in the keyring is told.
    if (auto cleared = conn::clearFromKeyring(*name); !cleared) {
      logger::Lgr({"warn", {{"keyringFailed", *name}}, cleared.error().message});
      return refuse(refusal("remove: " + shown(*name) + " removed, but its password stays in the keyring: " +
                            shown(cleared.error().message) + "\n"));
    }
  }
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
