#include "connect/keyring.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "connect/run.h"

namespace conn {
namespace {

// The tool answers at once, or asks the keyring's own prompt for an unlock, which has
// no terminal or display to ask on here.
constexpr std::chrono::seconds toolLimit{10};

std::string shellQuoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::vector<std::string> attributes(std::string_view name) {
  return {"application", "quillon", "name", std::string(name)};
}

void wipe(std::string& s) {
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

// Its first line, without the "secret-tool: " it starts its messages with.
std::string toolLine(const detail::Ran& ran) {
  std::string_view err = ran.err;
  while (!err.empty() && err.front() == '\n') err.remove_prefix(1);
  err = err.substr(0, err.find('\n'));
  constexpr std::string_view prefix = "secret-tool: ";
  if (err.starts_with(prefix)) err.remove_prefix(prefix.size());
  return err.empty() ? ran.why : std::string(err);
}

// secret-tool with words after its name, input on its standard input.
base::Result<detail::Ran> tool(std::vector<std::string> words, const std::string& input) {
  const std::string program = detail::programOnPath("secret-tool");
  if (program.empty()) return std::unexpected(base::Error{"secret-tool not found; install libsecret-tools", ENOENT});
  words.insert(words.begin(), "secret-tool");
  return detail::runProgram(program, words, input, toolLimit);
}

}  // namespace

std::string keyringCommand(std::string_view name) {
  return "secret-tool lookup application quillon name " + shellQuoted(name);
}

bool inKeyring(const Definition& def) {
  return def.secretCommand && *def.secretCommand == keyringCommand(def.name);
}

base::Result<std::string> keyringPassword(std::string_view name) {
  std::vector<std::string> words = {"lookup"};
  for (auto& a : attributes(name)) words.push_back(std::move(a));
  auto ran = tool(std::move(words), "");
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok && !ran->err.empty()) {
    wipe(ran->out);
    return std::unexpected(base::Error{"the keyring refused it: " + toolLine(*ran), 0});
  }
  // A missing item (or one of a locked collection) is status 1 without a word.
  if (!ran->ok) return std::unexpected(base::Error{"no keyring item for " + std::string(name), 0});
  return std::move(ran->out);
}

base::Status storeInKeyring(std::string_view name, const std::string& password) {
  std::vector<std::string> words = {"store", "--label=quillon " + std::string(name)};
  for (auto& a : attributes(name)) words.push_back(std::move(a));
  auto ran = tool(std::move(words), password);
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) return std::unexpected(base::Error{"the keyring refused it: " + toolLine(*ran), 0});
  // Read back as the definition's command will read it.
  auto back = keyringPassword(name);
  if (!back) return std::unexpected(back.error());
  const bool same = *back == password;
  wipe(*back);
  if (!same) {
    (void)clearFromKeyring(name);
    return std::unexpected(base::Error{"the keyring gave back another password", 0});
  }
  return {};
}

base::Status keyringWorks() {
  constexpr std::string_view probe = "/probe";
  if (auto stored = storeInKeyring(probe, "probe"); !stored) return stored;
  return clearFromKeyring(probe);
}

base::Status clearFromKeyring(std::string_view name) {
  std::vector<std::string> words = {"clear"};
  for (auto& a : attributes(name)) words.push_back(std::move(a));
  auto ran = tool(std::move(words), "");
  if (!ran) return std::unexpected(ran.error());
  if (!ran->ok) return std::unexpected(base::Error{"the keyring refused it: " + toolLine(*ran), 0});
  return {};
}

}  // namespace conn
