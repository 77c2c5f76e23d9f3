// The open and check commands: a saved definition handed to its database's own client,
// to work in or to see whether it connects.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "cmd/password.h"
#include "config/config.h"
#include "connect/client.h"
#include "connect/tunnel.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char openLong[] =
    "Open replaces quillon with the database's own client, connected with the\n"
    "saved definition NAME: psql for postgres, mariadb (or mysql) for mysql.\n"
    "The words after \"--\" go to the client unchanged. The password reaches\n"
    "the client in a file that exists only in memory: never on its command\n"
    "line, in its environment or on disk.\n"
    "\n"
    "A definition with an ssh destination is reached through an ssh tunnel\n"
    "(the sshCommand setting, ssh unless set): ssh may ask on the terminal\n"
    "first, then the client runs as quillon's child, and the tunnel ends when\n"
    "it does. The exit status is the client's.\n";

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
    "Checks whose password command may ask on the terminal run one at a time.\n"
    "\n"
    "A definition with an ssh destination is checked through an ssh tunnel\n"
    "that may not ask for anything (BatchMode); the 5 seconds cover the\n"
    "tunnel, and its failure is ssh's own line: \"NAME: ssh: ...\".\n";

constexpr std::chrono::seconds defaultCheckTimeout{10};
// What check gives the tunnel and the connection together.
constexpr std::chrono::seconds connectLimit{5};

struct CheckOptions {
  bool all = false;  // --all
};

// A client that is not there exits as a shell would have it: 127.
Refusal clientFailure(const char* command, const base::Error& error) {
  return {std::string(command) + ": " + error.message + "\n", Stream::Err, error.errnum == ENOENT ? 127 : 1};
}

// The client's run for def, with its password: the password is gone again once the run holds it.
Outcome<conn::ClientRun> preparedClient(const char* command, const conn::Definition& def, conn::ClientUse use,
                                        const std::vector<std::string>& clientArgs = {},
                                        const conn::Route* route = nullptr) {
  auto password = clientPassword(command, def);
  if (!password) return std::unexpected(std::move(password.error()));
  auto run = conn::prepareClient(def, *password, use, clientArgs, route);
  if (!run) return std::unexpected(clientFailure(command, run.error()));
  return std::move(*run);
}

// ssh's line as the user reads it: after "ssh: ", once.
std::string sshLine(const std::string& line) { return line.starts_with("ssh: ") ? line : "ssh: " + line; }

// The program and options of the sshCommand setting (read through the store, never
// written), split as git splits core.sshCommand; ssh when it is not set.
Outcome<std::vector<std::string>> sshCommandWords(const char* command) {
  const std::string text = config::getString("sshCommand");
  if (text.find_first_not_of(" \t\n") == std::string::npos) return std::vector<std::string>{"ssh"};
  auto words = conn::splitCommandLine(text);
  if (!words) return refusal(std::string(command) + ": " + words.error().message + "\n");
  return std::move(*words);
}

// The tunnel for def, up within limit (none for open); its failure as ssh's own line.
Outcome<conn::Tunnel> openTunnel(const char* command, const conn::Definition& def, const std::vector<std::string>& words,
                                 conn::TunnelUse use, std::optional<std::chrono::seconds> limit) {
  const auto deadline = limit ? std::chrono::steady_clock::now() + *limit : std::chrono::steady_clock::time_point::max();
  auto tunnel = conn::Tunnel::Start(def, words, use, deadline);
  if (tunnel) return std::move(*tunnel);
  const base::Error& error = tunnel.error();
  const std::string line = error.errnum == ETIMEDOUT && limit
                               ? "timed out after " + std::to_string(limit->count()) + " s"
                               : error.message;
  return std::unexpected(
      Refusal{std::string(command) + ": " + sshLine(line) + "\n", Stream::Err, error.errnum == ENOENT ? 127 : 1});
}

int drainTunnel(void* tunnel) {
  auto* t = static_cast<conn::Tunnel*>(tunnel);
  t->drain();
  return t->errorFd();
}

// open through a tunnel: the client as our child, the tunnel ended after it.
int openThroughTunnel(const conn::Definition& def, const std::vector<std::string>& clientArgs) {
  const auto words = sshCommandWords("open");
  if (!words) return refuse(words.error());
  auto tunnel = openTunnel("open", def, *words, conn::TunnelUse::Open, std::nullopt);
  if (!tunnel) {
    logger::Lgr({"error", {{"openFailed", def.name}}, tunnel.error().text});
    return refuse(tunnel.error());
  }
  auto run = preparedClient("open", def, conn::ClientUse::Open, clientArgs, &tunnel->route());
  if (!run) return refuse(run.error());
  logger::Lgr({"info", {{"opened", def.name}}, "opened through ssh"});
  std::fflush(nullptr);
  auto status = conn::runClient(*run, tunnel->errorFd(), drainTunnel, &*tunnel);
  if (!status) {
    logger::Lgr({"error", {{"openFailed", def.name}}, status.error().message});
    return refuse(clientFailure("open", status.error()));
  }
  // A failed client's reason may be ssh's: a forward the server refused, a lost link.
  if (*status != 0) {
    if (const std::string said = tunnel->complaint(); !said.empty()) {
      if (auto written = writeErr("open: " + sshLine(said) + "\n"); !written) return refuse(written.error());
    }
  }
  return *status;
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
  if (def->ssh) return openThroughTunnel(*def, std::vector<std::string>(split, args.end()));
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
  std::optional<conn::Tunnel> tunnel;
  auto timeLeft = *limit;
  if (def->ssh) {
    const auto words = sshCommandWords("check");
    if (!words) return refuse(words.error());
    const auto start = std::chrono::steady_clock::now();
    auto opened = openTunnel("check", *def, *words, conn::TunnelUse::Check, std::min(connectLimit, *limit));
    if (!opened && opened.error().status == 127) return refuse(opened.error());
    if (!opened) {
      // ssh's line, or its time out, as the check's answer: the refusal's text without
      // its "check: " and line end.
      constexpr std::string_view prefix = "check: ";
      const std::string& refused = opened.error().text;
      const std::string text = refused.substr(prefix.size(), refused.size() - prefix.size() - 1);
      logger::Lgr({"warn", {{"checkFailed", name}}, text});
      auto written = writeOut(shown(name) + ": " + shown(text) + "\n");
      return written ? 1 : refuse(written.error());
    }
    tunnel.emplace(std::move(*opened));
    const auto spent = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    timeLeft = std::max(std::chrono::seconds(1), *limit - spent);
  }
  auto run = preparedClient("check", *def, conn::ClientUse::Check, {}, tunnel ? &tunnel->route() : nullptr);
  if (!run) return refuse(run.error());
  auto answer = conn::runCheck(*run, timeLeft);
  if (!answer) return refuse(clientFailure("check", answer.error()));
  // Through a tunnel, a failure that ssh explains is ssh's (a forward the server refused).
  if (!answer->ok && tunnel) {
    if (const std::string said = tunnel->complaint(); !said.empty()) answer->text = sshLine(said);
  }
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
