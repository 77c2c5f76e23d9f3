// The rename command: gives a saved definition another name.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "database/database.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char renameLong[] =
    "Rename gives the saved definition OLD the name NEW, in one step that never\n"
    "replaces anything: it ends with status 1 when OLD is missing, when NEW is\n"
    "taken, or when OLD is being edited. NEW is checked as add checks a name. It\n"
    "prints nothing when it succeeds.\n";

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
