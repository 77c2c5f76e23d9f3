// The show and url commands: one saved definition printed field by field, or as a URI.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "connect/uri.h"

namespace cmd {
namespace {

// Prints one saved definition, either as "key: value" lines or as a connection URI. Each builder
// pairs a command with a shared options object: parsing sets the password flag in it, and the
// handler passes it on to the run function. That function looks the definition up from the
// command's words, refuses when the lookup fails, and otherwise builds its whole text before one
// write. The settings are held by reference and read only when a command runs.
struct PasswordOption {
  bool password = false;  // --password
};

const char showLong[] =
    "Show prints the saved definition NAME, one \"key: value\" line per field,\n"
    "with the engine and the port it connects with, and each connection option\n"
    "as \"options.KEYWORD: value\"; \"ssh: DEST\" when it is reached through an\n"
    "ssh tunnel. The password is shown as ******** unless --password is given.\n";

const char urlLong[] =
    "Url prints the connection URI of the saved definition NAME, such as\n"
    "postgresql://USER@HOST:PORT/DATABASE or mysql://USER@HOST:PORT/DATABASE,\n"
    "each part percent-encoded, with the connection options as query\n"
    "parameters (?sslmode=verify-full) and the ssh destination, if any, as a\n"
    "last parameter ssh=DEST, which import reads back. The password is left\n"
    "out unless --password is given.\n";

int runShow(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts,
            const PasswordOption& options) {
  const auto saved = namedDefinition(hosts, self, args);
  if (!saved) return refuse(saved.error());
  const conn::Definition& def = *saved;
  // A fixed mask: not even the password's length shows.
  const std::string password = options.password ? shown(def.host.Secret) : "********";
  std::string out = "name: " + shown(def.name) + "\n";
  // Engine and port go through the OrDefault calls, so both lines are printed for a definition
  // that leaves them out too.
  out += "engine: " + std::string(conn::engineName(def.engineOrDefault())) + "\n";
  out += "hostname: " + shown(def.host.Hostname) + "\n";
  out += "port: " + std::to_string(def.portOrDefault()) + "\n";
  out += "databaseName: " + shown(def.host.DatabaseName) + "\n";
  out += "username: " + shown(def.host.Username) + "\n";
  out += "password: " + password + "\n";
  // From here on a line appears only when its value is set, so a reader of this output cannot
  // count on a fixed number of lines.
  if (def.secretCommand) out += "secretCommand: " + shown(*def.secretCommand) + "\n";
  if (def.ssh) out += "ssh: " + shown(*def.ssh) + "\n";
  for (const auto& [key, value] : def.options) out += "options." + shown(key) + ": " + shown(value) + "\n";
  return statusOf(writeOut(out));
}

int runUrl(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts,
           const PasswordOption& options) {
  const auto def = namedDefinition(hosts, self, args);
  if (!def) return refuse(def.error());
  // The flag goes to toUri as it is, so the password is left out while the URI is built and not
  // cut from it afterwards.
  return statusOf(writeOut(conn::toUri(*def, options.password) + "\n"));
}

}  // namespace

HiddenCommand showCommand(const Settings& settings) {
  auto options = std::make_shared<PasswordOption>();
  // The copied pointer keeps the flag's storage alive as long as the handler. The settings are a
  // reference, since the start-up fills in the directory after this runs; they must outlive the
  // command.
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runShow(self, args, settings.hostsDirectory, *options);
  };
  auto command = std::make_unique<cli::Command>("show NAME", "Print a saved definition", showLong, run);
  // The command gets the bare address of the field, so the options object must stay where it is
  // while the command can still parse.
  command->truthFlag("password", 0, &options->password, false, "print the password instead of ********");
  return {std::move(command), options};
}

HiddenCommand urlCommand(const Settings& settings) {
  auto options = std::make_shared<PasswordOption>();
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runUrl(self, args, settings.hostsDirectory, *options);
  };
  auto command =
      std::make_unique<cli::Command>("url NAME", "Print a definition's connection URI", urlLong, run);
  command->truthFlag("password", 0, &options->password, false, "put the password into the URI");
  return {std::move(command), options};
}

}  // namespace cmd
