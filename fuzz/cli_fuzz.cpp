// The command-line parser over arbitrary argument vectors (the input split at NUL bytes),
// on the program's own tree with its handlers and start-up replaced by counters. It must
// never crash, and the outcome must be one of three: an error written as "Error: " and
// its message, with no hook or handler run; help; or the hook, once, then one handler.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cmd/tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }

  int hooks = 0, handlers = 0;
  bool hookBeforeHandler = true;
  auto handler = [&](cli::Command&, const std::vector<std::string>&) {
    if (hooks != 1) hookBeforeHandler = false;
    ++handlers;
    return 0;
  };
  cmd::Tree tree;
  tree.replaceActions([&] { ++hooks; }, handler);
  cli::StringWriter out, err;
  auto ran = cli::execute(tree.root(), args, out, err);
  if (!ran) {
    if (hooks != 0 || handlers != 0) std::abort();
    if (!err.text().starts_with("Error: " + ran.error().message + "\n")) std::abort();
    if (!out.text().empty()) std::abort();
    return 0;
  }
  if (hooks > 1 || handlers > 1 || !hookBeforeHandler) std::abort();
  if (hooks == 0) {
    // Help of the root or of a command asked with -h/--help.
    if (handlers != 0 || out.text().empty() || !err.text().empty()) std::abort();
    if (!out.text().ends_with("\n")) std::abort();
  } else if (handlers == 0) {
    // The help subcommand: help on out, or an unknown topic and the usage on err.
    if (out.text().empty() == err.text().empty()) std::abort();
    if (!err.text().empty() && !err.text().starts_with("Unknown help topic [")) std::abort();
  } else if (!out.text().empty() || !err.text().empty()) {
    std::abort();
  }
  return 0;
}
