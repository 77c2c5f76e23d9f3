// Where the password a client gets comes from: the first line the definition's secret
// command prints, its secret, or the first line of the secretCommand setting's command.
#include <chrono>
#include <string>

#include "cmd/password.h"
#include "config/config.h"
#include "connect/client.h"
#include "connect/secret.h"
#include "logger/logger.h"

namespace cmd {
namespace {

constexpr std::chrono::seconds defaultSecretTimeout{60};

}  // namespace

Outcome<std::chrono::seconds> secondsSetting(const char* command, const char* key,
                                             std::chrono::seconds fallback) {
  const std::string text = config::getString(key);
  if (text.empty()) return fallback;
  long long seconds = 0;
  bool valid = text.size() <= 9;
  for (char c : text) {
    if (c < '0' || c > '9') valid = false;
    if (valid) seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds < 1) {
    return refusal(std::string(command) + ": " + key +
                   " must be a whole number of seconds from 1 to 999999999, not " + shown(text) + "\n");
  }
  return std::chrono::seconds(seconds);
}

Outcome<std::string> clientPassword(const char* command, const conn::Definition& def) {
  // The setting serves only a definition that has neither a password nor a command of
  // its own; what it leaves empty is left to the client's own files.
  const bool own = def.secretCommand.has_value();
  if (!own && !def.host.Secret.empty()) return def.host.Secret;
  const std::string shared = own ? "" : config::getString("secretCommand");
  if (!own && shared.empty()) return std::string();
  auto limit = secondsSetting(command, "secretCommandTimeout", defaultSecretTimeout);
  if (!limit) return std::unexpected(std::move(limit.error()));
  auto password = conn::runSecretCommand(own ? *def.secretCommand : shared, *limit,
                                         conn::definitionVariables(def), !own);
  const std::string whose = std::string(command) + (own ? ": secret command of " : ": secretCommand setting for ") +
                            shown(def.name) + " ";
  if (password) {
    // Told here, where it is known to come from the command, and never handed on.
    const std::string why = conn::clientFileProblem(def, *password);
    if (why.empty()) return std::move(*password);
    logger::Lgr({"warn", {{"secretCommandFailed", def.name}}, why});
    return refusal(whose + "printed a " + why + "\n");
  }
  // The command's status only: its output may hold part of a password.
  logger::Lgr({"warn", {{"secretCommandFailed", def.name}}, password.error().message});
  return refusal(whose + password.error().message + "\n");
}

}  // namespace cmd
