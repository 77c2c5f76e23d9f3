// The keyring command: saved definitions' passwords moved out of their files into the
// desktop keyring, each file then rewritten whole with a command that reads it back.
#include <algorithm>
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

const char keyringLong[] =
    "Keyring moves the password of each saved definition NAME into the desktop\n"
    "keyring (the Secret Service, through secret-tool from libsecret-tools; the\n"
    "password on its standard input), then rewrites the definition with an\n"
    "empty secret and a secretCommand that reads it back:\n"
    "  secret-tool lookup application quillon name NAME\n"
    "Every definition is checked and every password stored and read back\n"
    "before any file changes: when secret-tool is missing, the keyring is locked\n"
    "or absent, or a definition keeps no password of its own, it prints one\n"
    "line, ends with status 1 and changes nothing. A definition already in the\n"
    "keyring is left as it is. It prints nothing when it succeeds.\n";

// A definition whose password is to move, held locked until its file is rewritten.
struct Move {
  LockedDefinition held;
  conn::Definition definition;
};

// Why the definition's password cannot move, or "" when it can.
std::string cannotMove(const conn::Definition& def) {
  if (def.secretCommand) return "takes its password from a secret command";
  if (def.host.Secret.empty()) return "keeps no password to move";
  // A secret command gives its first line, without a CR at its end.
  if (def.host.Secret.find_first_of("\r\n") != std::string::npos) {
    return "has a password with a line end, which a secret command cannot give back";
  }
  return "";
}

int runKeyring(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  if (args.empty()) return refuse(usageError(self, "requires at least one NAME"));
  std::vector<std::string> names;
  for (const std::string& name : args) {
    if (auto checked = nameArgument(self, {name}); !checked) return refuse(checked.error());
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }

  std::vector<Move> moves;
  for (const std::string& name : names) {
    auto held = lockDefinition(hosts, "keyring", name);
    if (!held) return refuse(held.error());
    auto def = savedDefinition(hosts, name);
    if (!def) return refuse(def.error());
    if (conn::inKeyring(*def)) continue;
    if (std::string why = cannotMove(*def); !why.empty()) {
      return refuse(refusal("keyring: " + shown(name) + " " + why + "\n"));
    }
    moves.push_back({std::move(*held), std::move(*def)});
  }

  // All stored before any file changes; a refusal takes back what this run stored.
  for (std::size_t i = 0; i < moves.size(); ++i) {
    const std::string& name = moves[i].definition.name;
    if (auto stored = conn::storeInKeyring(name, moves[i].definition.host.Secret); !stored) {
      for (std::size_t j = 0; j < i; ++j) (void)conn::clearFromKeyring(moves[j].definition.name);
      logger::Lgr({"warn", {{"keyringFailed", name}}, stored.error().message});
      return refuse(refusal("keyring: " + shown(name) + ": " + shown(stored.error().message) + "\n"));
    }
  }

  for (Move& move : moves) {
    conn::Definition def = move.definition;
    def.host.Secret.clear();
    def.secretCommand = conn::keyringCommand(def.name);
    // A failure keeps the password in the file as well as in the keyring: nothing lost.
    if (auto replaced = database::replaceHostFile(hosts, def.name, conn::encodeDefinition(def)); !replaced) {
      return refuse(refusal("keyring " + shown(def.name) + ": " + shown(replaced.error().message) + "\n"));
    }
    logger::Lgr({"info", {{"keyring", def.name}}, "password moved to the keyring"});
  }
  return 0;
}

}  // namespace

HiddenCommand keyringCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runKeyring(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("keyring NAME...", "Move definitions' passwords into the desktop keyring",
                                         keyringLong, run),
          nullptr};
}

}  // namespace cmd
