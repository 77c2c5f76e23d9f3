// The show and url commands: one saved definition printed field by field, or as a URI.
#include <memory>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/internal.h"
#include "cmd/more.h"
#include "connect/uri.h"

namespace cmd {
namespace {

struct PasswordOption {
  bool password = false;  // --password
};

const char showLong[] =
    "Show prints the saved definition NAME, one \"key: value\" line per field,\n"
    "with the engine and the port it connects with. The password is shown as\n"
    "******** unless --password is given.\n";

const char urlLong[] =
    "Url prints the connection URI of the saved definition NAME, such as\n"
    "postgresql://USER@HOST:PORT/DATABASE or mysql://USER@HOST:PORT/DATABASE,\n"
    "each part percent-encoded. The password is left out unless --password\n"
    "is given.\n";

void runShow(cli::Command& self, const std::vector<std::string>& args, const PasswordOption& options) {
  const conn::Definition def = definitionOrExit(nameArgument(self, args));
  // A fixed mask: not even the password's length shows.
  const std::string password = options.password ? shown(def.host.Secret) : "********";
  std::string out = "name: " + shown(def.name) + "\n";
  out += "engine: " + std::string(conn::engineName(def.engineOrDefault())) + "\n";
  out += "hostname: " + shown(def.host.Hostname) + "\n";
  out += "port: " + std::to_string(def.portOrDefault()) + "\n";
  out += "databaseName: " + shown(def.host.DatabaseName) + "\n";
  out += "username: " + shown(def.host.Username) + "\n";
  out += "password: " + password + "\n";
  if (def.secretCommand) out += "secretCommand: " + shown(*def.secretCommand) + "\n";
  writeOut(out);
}

void runUrl(cli::Command& self, const std::vector<std::string>& args, const PasswordOption& options) {
  const conn::Definition def = definitionOrExit(nameArgument(self, args));
  writeOut(conn::toUri(def, options.password) + "\n");
}

}  // namespace

HiddenCommand showCommand() {
  auto options = std::make_shared<PasswordOption>();
  auto command =
      std::make_unique<cli::Command>("show NAME", "Print a saved definition", showLong,
                                     [options](cli::Command& self, const std::vector<std::string>& args) {
                                       runShow(self, args, *options);
                                     });
  command->truthFlag("password", 0, &options->password, false, "print the password instead of ********");
  return {std::move(command), options};
}

HiddenCommand urlCommand() {
  auto options = std::make_shared<PasswordOption>();
  auto command =
      std::make_unique<cli::Command>("url NAME", "Print a definition's connection URI", urlLong,
                                     [options](cli::Command& self, const std::vector<std::string>& args) {
                                       runUrl(self, args, *options);
                                     });
  command->truthFlag("password", 0, &options->password, false, "put the password into the URI");
  return {std::move(command), options};
}

}  // namespace cmd
