// The show and url commands: one saved definition printed field by field, or as a URI.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/more.h"
#include "connect/uri.h"

namespace cmd {
namespace {

bool showPassword = false;
bool urlPassword = false;

const char showLong[] =
    "Show prints the saved definition NAME, one \"key: value\" line per field,\n"
    "with the engine and the port it connects with. The password is shown as\n"
    "******** unless --password is given.\n";

const char urlLong[] =
    "Url prints the connection URI of the saved definition NAME, such as\n"
    "postgresql://USER@HOST:PORT/DATABASE or mysql://USER@HOST:PORT/DATABASE,\n"
    "each part percent-encoded. The password is left out unless --password\n"
    "is given.\n";

void runShow(cli::Command& self, const std::vector<std::string>& args) {
  const conn::Definition def = definitionOrExit(nameArgument(self, args));
  // A fixed mask: not even the password's length shows.
  const std::string password = showPassword ? shown(def.host.Secret) : "********";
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

void runUrl(cli::Command& self, const std::vector<std::string>& args) {
  const conn::Definition def = definitionOrExit(nameArgument(self, args));
  writeOut(conn::toUri(def, urlPassword) + "\n");
}

}  // namespace

cli::Command& showCommand() {
  static cli::Command command{"show NAME", "Print a saved definition", showLong, runShow};
  static const bool flags = [] {
    command.truthFlag("password", 0, &showPassword, false, "print the password instead of ********");
    return true;
  }();
  (void)flags;
  return command;
}

cli::Command& urlCommand() {
  static cli::Command command{"url NAME", "Print a definition's connection URI", urlLong, runUrl};
  static const bool flags = [] {
    command.truthFlag("password", 0, &urlPassword, false, "put the password into the URI");
    return true;
  }();
  (void)flags;
  return command;
}

}  // namespace cmd
