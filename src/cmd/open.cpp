// The open and check commands: a saved definition handed to its database's own client,
// to work in or to see whether it connects.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "cmd/password.h"
#include "connect/client.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char openLong[] =
    "Open replaces quillon with the database's own client, connected with the\n"
    "saved definition NAME: psql for postgres, mariadb (or mysql) for mysql.\n"
    "The words after \"--\" go to the client unchanged. The password reaches\n"
    "the client in a file that exists only in memory: never on its command\n"
    "line, in its environment or on disk.\n";

const char checkLong[] =
    "Check connects with the saved definition NAME through the database's own\n"
    "client and asks the server for its version. It prints \"NAME: ok (VERSION)\"\n"
    "and exits with status 0, or \"NAME: \" and the client's first error line\n"
    "and status 1. It waits at most 5 seconds for the connection and\n"
    "checkTimeout seconds (10 unless set) for the whole check, then ends the\n"
    "client and prints \"NAME: timed out after N s\". It reads nothing from\n"
    "standard input.\n"
    "\n"
    "Given several names, or --all for every saved definition, it checks them\n"
    "side by side, at most 8 at once, each with its own time limit, prints one\n"
    "line each in that order, and exits with status 1 if any check failed.\n"
    "Checks whose password command may ask on the terminal run one at a time.\n";

constexpr std::chrono::seconds defaultCheckTimeout{10};

struct CheckOptions {
  bool all = false;  // --all
};

// A client that is not there exits as a shell would have it: 127.
Refusal clientFailure(const char* command, const base::Error& error) {
  return {std::string(command) + ": " + error.message + "\n", Stream::Err, error.errnum == ENOENT ? 127 : 1};
}

// The client's run for def, with its password: the password is gone again once the run holds it.
Outcome<conn::ClientRun> preparedClient(const char* command, const conn::Definition& def, conn::ClientUse use,
                                        const std::vector<std::string>& clientArgs = {}) {
  auto password = clientPassword(command, def);
  if (!password) return std::unexpected(std::move(password.error()));
  auto run = conn::prepareClient(def, *password, use, clientArgs);
  if (!run) return std::unexpected(clientFailure(command, run.error()));
  return std::move(*run);
}

int runOpen(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  const int dash = self.argsLenAtDash();
  const auto split = args.begin() + (dash < 0 ? static_cast<long>(args.size()) : dash);
  const auto def = namedDefinition(hosts, self, std::vector<std::string>(args.begin(), split));
  if (!def) return refuse(def.error());
  const std::string& name = def->name;
  // A missing client is told before a secret command is asked for the password.
  if (auto client = conn::findClient(def->engineOrDefault()); !client)
    return refuse(clientFailure("open", client.error()));
  auto run = preparedClient("open", *def, conn::ClientUse::Open, std::vector<std::string>(split, args.end()));
  if (!run) return refuse(run.error());
  logger::Lgr({"info", {{"opened", name}}, "opened"});
  std::fflush(nullptr);
  const base::Error failed = conn::execClient(*run);
  logger::Lgr({"error", {{"openFailed", name}}, failed.message});
  return refuse(clientFailure("open", failed));
}

// One definition's check, its line written; the exit status.
int checkOne(cli::Command& self, const std::string& given, const std::string& hosts) {
  const auto def = namedDefinition(hosts, self, {given});
  if (!def) return refuse(def.error());
  const std::string& name = def->name;
  if (auto client = conn::findClient(def->engineOrDefault()); !client)
    return refuse(clientFailure("check", client.error()));
  const auto limit = secondsSetting("check", "checkTimeout", defaultCheckTimeout);
  if (!limit) return refuse(limit.error());
  auto run = preparedClient("check", *def, conn::ClientUse::Check);
  if (!run) return refuse(run.error());
  auto answer = conn::runCheck(*run, *limit);
  if (!answer) return refuse(clientFailure("check", answer.error()));
  if (answer->ok) {
    logger::Lgr({"info", {{"checked", name}}, "checked"});
    return statusOf(writeOut(shown(name) + ": ok (" + shown(answer->text) + ")\n"));
  }
  logger::Lgr({"warn", {{"checkFailed", name}}, answer->text});
  auto written = writeOut(shown(name) + ": " + shown(answer->text) + "\n");
  return written ? 1 : refuse(written.error());
}

int runCheck(cli::Command& self, const std::vector<std::string>& args, const Settings& settings,
             const CheckOptions& options) {
  const std::string& hosts = settings.hostsDirectory;
  std::vector<std::string> names = args;
  if (options.all) {
    if (!args.empty())
      return refuse(usageError(self, "takes no NAME with --all, received " + std::to_string(args.size())));
    const auto listed = hostNames(hosts);
    if (!listed) return refuse(listed.error());
    names.assign(listed->begin(), listed->end());
    std::sort(names.begin(), names.end());
  } else if (names.empty()) {
    return refuse(usageError(self, "requires at least one NAME, or --all"));
  }
  // One name keeps its own status (127 for a missing client); several are 1 if any failed.
  if (names.size() == 1) return checkOne(self, names.front(), hosts);
  return checkSideBySide(names, settings);
}

}  // namespace

HiddenCommand openCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runOpen(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("open NAME [-- CLIENT-ARGS...]",
                                         "Open a definition in its database's own client", openLong, run),
          nullptr};
}

HiddenCommand checkCommand(const Settings& settings) {
  auto options = std::make_shared<CheckOptions>();
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runCheck(self, args, settings, *options);
  };
  auto command = std::make_unique<cli::Command>("check NAME... | --all", "Check that definitions connect",
                                                checkLong, run);
  command->truthFlag("all", 0, &options->all, false, "check every saved definition");
  return {std::move(command), options};
}

}  // namespace cmd
