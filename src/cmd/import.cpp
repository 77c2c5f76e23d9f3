// The import command: new definitions from other sources, each saved exactly as add
// saves one. Each source has its own function that turns its input into candidates.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "cli/cli.h"
#include "cmd/more.h"
#include "cmd/save.h"
#include "connect/uri.h"

namespace cmd {
namespace {

const char importLong[] =
    "Import saves a definition for each URL, such as\n"
    "postgresql://USER:PASSWORD@HOST:PORT/DATABASE (also postgres://, mysql://\n"
    "and mariadb://), named by its host. Each goes through the same checks as\n"
    "add: no blank value, a plain name, no name taken twice. It prints one line\n"
    "per URL and ends with status 1 when any was not imported.\n"
    "\n"
    "A URL on the command line is visible to other users of this machine while\n"
    "import runs; give \"-\" to read URLs from standard input, one a line.\n"
    "\n"
    "With --secret-command CMD the definitions keep no password: open and check\n"
    "run CMD with /bin/sh -c and take the first line it prints (from a password\n"
    "manager, say). The URLs then carry no password.\n";

std::string secretCommand;  // --secret-command

// A definition from one entry of a source, or why that entry gives none.
struct Candidate {
  std::optional<conn::Definition> definition;
  std::string refusal;  // one line without its newline, when there is no definition
};

// Standard input's lines, blank ones left out.
std::vector<std::string> standardInputLines() {
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      writeErr("import: " + base::systemErrorText("read", "standard input", errno) + "\n");
      std::exit(1);
    }
    if (n == 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

Candidate fromUrl(const std::string& url, const std::string& where) {
  auto def = conn::fromUri(url);
  // The URL itself is not repeated: it may hold a password.
  if (!def) return {std::nullopt, "invalid URL " + where + ": " + def.error().message};
  def->name = def->host.Hostname;
  if (!secretCommand.empty()) {
    // Kept in the clear beside a command that replaces it, a password would only mislead.
    if (!def->host.Secret.empty()) {
      return {std::nullopt, "URL " + where + " carries a password; with --secret-command it must not"};
    }
    def->secretCommand = secretCommand;
  }
  return {std::move(*def), ""};
}

// The URL arguments in order; "-" stands for the URLs on standard input.
std::vector<Candidate> urlCandidates(const std::vector<std::string>& args) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-") {
      out.push_back(fromUrl(args[i], std::to_string(i + 1)));
      continue;
    }
    const auto lines = standardInputLines();
    for (std::size_t j = 0; j < lines.size(); ++j) {
      out.push_back(fromUrl(lines[j], "on line " + std::to_string(j + 1) + " of standard input"));
    }
  }
  return out;
}

// Saves one candidate and prints its line; true when it was saved.
bool importCandidate(const Candidate& candidate) {
  if (!candidate.definition) {
    writeOut(candidate.refusal + "\n");
    return false;
  }
  SaveResult saved = saveDefinition(*candidate.definition);
  if (saved.outcome != SaveOutcome::Saved) {
    writeOut(saved.line);
    return false;
  }
  writeOut("imported " + shown(candidate.definition->name) + "\n");
  return true;
}

void runImport(cli::Command& self, const std::vector<std::string>& args) {
  if (args.empty()) usageError(self, "requires at least one URL");
  if (const cli::Flag* flag = self.lookup("secret-command"); flag != nullptr && flag->changed && secretCommand.empty()) {
    usageError(self, "--secret-command needs a command");
  }
  bool all = true;
  for (const Candidate& candidate : urlCandidates(args)) all = importCandidate(candidate) && all;
  // Unlike add, a refusal of any kind is status 1, so a script can tell.
  std::exit(all ? 0 : 1);
}

}  // namespace

cli::Command& importCommand() {
  static cli::Command command{"import URL...", "Save definitions from connection URLs", importLong,
                              runImport};
  static const bool flags = [] {
    command.textFlag("secret-command", 0, &secretCommand, "",
                     "get the password by running CMD instead of storing it");
    return true;
  }();
  (void)flags;
  return command;
}

}  // namespace cmd
