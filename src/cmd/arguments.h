#pragma once
// The NAME a command is given, and the saved definition it names: read, checked for its
// permissions, or held locked for a change.
#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/name_list.h"
#include "cmd/output.h"
#include "connect/definition.h"

namespace cli {
class Command;
}

namespace cmd {

// Each of these but nameArgument works on the definitions in the hosts directory hosts.

// Exactly one NAME among args, following add's host name rule; refuses otherwise.
Outcome<std::string> nameArgument(const cli::Command& command, const std::vector<std::string>& args);

// The saved name to suggest for `name`, which names no definition, or "" for none: the
// one name at the smallest edit distance (bytes inserted, deleted or replaced), if that is
// 1 or 2; else the one name that begins with `name`. Two or more equally close names give
// none: picking one of them would be a guess.
std::string nearestName(const base::NameList& names, std::string_view name);

// "no definition named NAME", with "; did you mean NEAR?" when nearestName finds one among
// the definitions in hosts, as a refusal on standard error, status 1.
std::unexpected<Refusal> noDefinition(const std::string& hosts, const std::string& name);

// The saved definition `name`; a missing, unreadable or invalid one is a line on standard
// error and status 1, and so is one others may change (checkDefinitionAccess).
Outcome<conn::Definition> savedDefinition(const std::string& hosts, const std::string& name);

// savedDefinition of the one NAME among args (nameArgument); its .name is that NAME.
Outcome<conn::Definition> namedDefinition(const std::string& hosts, const cli::Command& command,
                                          const std::vector<std::string>& args);

// What the permission bits mode of the definition file `name` let group and others do, as
// the line to tell of it: nothing (""), read it (a warning), or change it (a refusal).
struct DefinitionAccess {
  bool refused = false;
  std::string line;  // with its newline; empty when only the owner may read and write
};
DefinitionAccess definitionAccess(const std::string& hosts, const std::string& name, unsigned mode);

// definitionAccess's line written on standard error; a refusal with status 1 (and the line
// already written) when others may change the file.
Outcome<void> checkDefinitionAccess(const std::string& hosts, const std::string& name, unsigned mode);

// The path of the saved definition `name`, which must be a regular file itself (a link is
// not followed: the caller replaces or removes the entry). A missing entry is "no
// definition named NAME", any other is "VERB NAME: why"; either on standard error, status 1.
Outcome<std::string> regularDefinition(const std::string& hosts, const char* verb, const std::string& name);

// A saved definition held for a change: its path, the file opened and locked, and that
// file's identity (st_dev, st_ino) when it was locked.
struct LockedDefinition {
  std::string path;
  base::Fd fd;
  struct stat st {};
};

// regularDefinition, then the file locked so that no other edit or remove works on it
// while the value holds it open. The lock is flock(2) on the file itself: it goes with the
// process however that ends, and a file that is renamed over keeps it with the old file.
// A file another process holds is "NAME is being edited" on standard error, status 1.
// Where the file system has no locks the file is returned unlocked.
Outcome<LockedDefinition> lockDefinition(const std::string& hosts, const char* verb, const std::string& name);

}  // namespace cmd
