// The browse command: a saved definition on the live screen, a program of its own
// (quillon-browse, linked against the database client libraries that quillon itself does
// without), exec'd with the definition and its password on an inherited descriptor.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/browse.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "cmd/password.h"
#include "config/config.h"
#include "connect/handoff.h"
#include "logger/logger.h"
#include "term/signals.h"

extern char** environ;

namespace cmd {
namespace {

const char browseLong[] =
    "Browse opens the saved definition NAME on the live screen: the schemas\n"
    "and tables of its database in the Menu, a table's rows in Main content,\n"
    "its columns, indexes and constraints in the Side Bar. It connects with\n"
    "the database's client library itself, without psql or mariadb, and the\n"
    "password comes from where open takes it. q or Ctrl+C leaves; Esc or\n"
    "Ctrl+C while something loads cancels that query.\n";

constexpr const char* programName = "quillon-browse";

// The directory of the running binary, or "" when /proc cannot say.
std::string ownDirectory() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string self(path, static_cast<size_t>(n));
  return self.substr(0, self.rfind('/'));
}

int runBrowse(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  const auto def = namedDefinition(hosts, self, args);
  if (!def) return refuse(def.error());
  return browseDefinition("browse", *def);
}

}  // namespace

Outcome<std::string> liveScreenProgram(const char* command) {
  const std::string dir = ownDirectory();
  // Beside the binary in a build tree; under libexec beside bin when installed.
  const std::string besides = dir + "/" + programName;
  const std::string installed = dir + "/../libexec/quillon/" + programName;
  for (const std::string& path : {besides, installed}) {
    if (!dir.empty() && ::access(path.c_str(), X_OK) == 0) return path;
  }
  const std::string prefix = dir.substr(0, dir.rfind('/'));
  return refusal(std::string(command) + ": " + programName + " not found beside " + shown(dir) + "/quillon or in " +
                 shown(prefix) + "/libexec/quillon\n");
}

Outcome<MainScreen> mainScreenSetting(const char* command) {
  const std::string value = config::getString("mainScreen");
  if (value.empty() || value == "panels") return MainScreen::Panels;
  if (value == "browse") return MainScreen::Browse;
  return refusal(std::string(command) + ": mainScreen must be panels or browse, not " + shown(value) + "\n");
}

int browseDefinition(const char* command, const conn::Definition& def, const std::optional<conn::QueryRequest>& query) {
  // The live screen connects on its own: going round the tunnel would reach another
  // server, or the same one by another way than the definition says.
  if (def.ssh) {
    return refuse(refusal(std::string(command) + ": " + shown(def.name) + " is reached through ssh (" +
                          shown(*def.ssh) + "), which the live screen does not do; use quillon open\n"));
  }
  // A missing program is told before a secret command is asked for the password.
  const auto program = liveScreenProgram(command);
  if (!program) return refuse(program.error());
  auto password = clientPassword(command, def);
  if (!password) return refuse(password.error());
  auto handoff = conn::writeHandoff(def, *password, query);
  conn::wipe(*password);
  if (!handoff) return refuse(refusal(std::string(command) + ": " + handoff.error().message + "\n"));
  if (query) {
    logger::Lgr({"info", {{"queried", def.name}}, "querying"});
  } else {
    logger::Lgr({"info", {{"browsed", def.name}}, "browsing"});
  }
  std::fflush(nullptr);
  const std::string fd = std::to_string(handoff->get());
  const std::vector<std::string> argv = {programName, "--handoff", fd};
  std::vector<char*> pointers;
  for (const auto& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
  pointers.push_back(nullptr);
  term::signalsForExec();
  ::execve(program->c_str(), pointers.data(), environ);
  const base::Error failed = base::systemError("exec", *program, errno);
  logger::Lgr({"error", {{"browseFailed", def.name}}, failed.message});
  return refuse(refusal(std::string(command) + ": " + failed.message + "\n"));
}

HiddenCommand browseCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runBrowse(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("browse NAME", "Browse a definition's database on the live screen", browseLong, run),
          nullptr};
}

}  // namespace cmd
