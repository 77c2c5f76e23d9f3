// The rename command: gives a saved definition another name.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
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

const char renameLong[] =
    "Rename gives the saved definition OLD the name NEW, in one step that never\n"
    "replaces anything: it ends with status 1 when OLD is missing, when NEW is\n"
    "taken, or when OLD is being edited. NEW is checked as add checks a name. It\n"
    "prints nothing when it succeeds. A password that the keyring command moved\n"
    "into the keyring moves to NEW's item there; when the keyring cannot give it,\n"
    "nothing changes.\n";

// OLD's entry moved to NEW, unless something is there; errno as rename(2) leaves it.
bool renameNoReplace(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a hard link refuses an existing NEW just the same.
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return false;
  if (::unlinkat(dir, from.c_str(), 0) == 0) return true;
  const int err = errno;
  ::unlinkat(dir, to.c_str(), 0);
  errno = err;
  return false;
}

int runRename(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  if (args.size() != 2) {
    return refuse(usageError(self, "requires OLD and NEW, received " + std::to_string(args.size())));
  }
  const std::string& from = args[0];
  const std::string& to = args[1];
  for (const std::string* name : {&from, &to}) {
    if (auto checked = nameArgument(self, {*name}); !checked) return refuse(checked.error());
  }
  // Held until the move is done: an edit at work would save under the old name again.
  const auto held = lockDefinition(hosts, "rename", from);
  if (!held) return refuse(held.error());
  // A password in the keyring is read first: a keyring that cannot give it changes nothing.
  auto def = conn::readDefinition(hosts, from);
  const bool keyring = def && conn::inKeyring(*def);
  std::string password;
  if (keyring) {
    auto found = conn::keyringPassword(from);
    if (!found) return refuse(refusal("rename " + shown(from) + ": " + shown(found.error().message) + "\n"));
    password = std::move(*found);
  }
  base::Fd dir(::open(hosts.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    return refuse(refusal("rename " + shown(from) + ": " + shown(base::systemErrorText("open", hosts, errno)) + "\n"));
  }
  if (!renameNoReplace(dir.get(), from, to)) {
    if (errno == EEXIST) return refuse(refusal("a definition named " + shown(to) + " exists\n"));
    return refuse(refusal("rename " + shown(from) + ": " +
                          shown(base::systemErrorText("rename", database::hostFilePath(hosts, from), errno)) + "\n"));
  }
  logger::Lgr({"info", {{"renamed", from}, {"to", to}}, "definition renamed"});
  if (keyring) {
    // Until NEW's item is stored and its file reads it, NEW reads OLD's item: the password
    // is never without a definition that finds it.
    def->name = to;
    def->secretCommand = conn::keyringCommand(to);
    base::Status moved = conn::storeInKeyring(to, password);
    ::explicit_bzero(password.data(), password.size());
    if (moved) moved = database::replaceHostFile(hosts, to, conn::encodeDefinition(*def));
    if (!moved) {
      logger::Lgr({"warn", {{"keyringFailed", to}}, moved.error().message});
      return refuse(refusal("rename: " + shown(to) + " still reads the keyring item of " + shown(from) + ": " +
                            shown(moved.error().message) + "\n"));
    }
    if (auto cleared = conn::clearFromKeyring(from); !cleared) {
      logger::Lgr({"warn", {{"keyringFailed", from}}, cleared.error().message});
    }
  }
  return 0;
}

}  // namespace

HiddenCommand renameCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runRename(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("rename OLD NEW", "Give a saved definition another name", renameLong, run),
          nullptr};
}

}  // namespace cmd
