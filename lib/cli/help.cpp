// Help and usage texts. Their layout is fixed to the byte: sorted rows, the column
// rules below and a final newline.
#include <algorithm>

#include "cli/cli.h"
#include "cli/internal.h"

namespace cli {

namespace {

constexpr std::size_t minNamePadding = 11;
constexpr std::size_t flagGap = 3;  // spaces between the longest flag part and its help

std::string rtrim(std::string_view text) {
  auto end = text.find_last_not_of(" \t\n\r\f\v");
  return std::string(end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1));
}

std::string flagPart(const Flag& f) {
  std::string part = f.shorthand != 0 ? std::string("  -") + f.shorthand + ", --" + f.name
                                      : "      --" + f.name;
  if (f.kind == FlagKind::Text) part += " string";
  return part;
}

std::string flagHelp(const Flag& f) {
  std::string help = f.usage;
  if (f.kind == FlagKind::Text && !f.defaultText.empty()) {
    help += " (default " + quote(f.defaultText) + ")";
  } else if (f.kind == FlagKind::Truth && f.defaultText == "true") {
    help += " (default true)";
  }
  return help;
}

// One row per flag, sorted by long name, help texts starting in one column.
std::string flagRows(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::size_t widest = 0;
  for (const Flag* f : flags) widest = std::max(widest, flagPart(*f).size());
  const std::string continuation = "\n" + std::string(widest + flagGap, ' ');
  std::string out;
  for (const Flag* f : flags) {
    std::string part = flagPart(*f);
    out += part;
    out.append(widest - part.size() + flagGap, ' ');
    std::string help = flagHelp(*f);
    for (std::size_t at = 0; (at = help.find('\n', at)) != std::string::npos;) {
      help.replace(at, 1, continuation);
      at += continuation.size();
    }
    out += help;
    out += '\n';
  }
  return rtrim(out);
}

std::string useLine(const Command& c) {
  std::string line = c.parent() != nullptr ? c.parent()->commandPath() + " " + c.use() : c.use();
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

}  // namespace

std::string usageText(const Command& c) {
  const bool subcommands = c.hasAvailableSubcommands();
  std::string out = "Usage:";
  if (c.runnable()) out += "\n  " + useLine(c);
  if (subcommands) out += "\n  " + c.commandPath() + " [command]";
  if (subcommands) {
    std::vector<const Command*> rows;
    std::size_t padding = minNamePadding;
    for (const Command* child : c.commands()) {
      padding = std::max(padding, child->name().size());
      if (child->isAvailable() || child->name() == "help") rows.push_back(child);
    }
    std::sort(rows.begin(), rows.end(),
              [](const Command* a, const Command* b) { return a->name() < b->name(); });
    out += "\n\nAvailable Commands:";
    for (const Command* child : rows) {
      std::string name = child->name();
      out += "\n  " + name + std::string(padding - name.size(), ' ') + " " + child->shortText();
    }
  }
  if (auto local = c.localFlags(); !local.empty()) out += "\n\nFlags:\n" + flagRows(local);
  if (auto inherited = c.inheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + flagRows(inherited);
  }
  if (subcommands) {
    out += "\n\nUse \"" + c.commandPath() + " [command] --help\" for more information about a command.";
  }
  out += '\n';
  return out;
}

std::string helpText(const Command& c) {
  std::string out;
  const std::string& about = c.longText().empty() ? c.shortText() : c.longText();
  if (!about.empty()) out = rtrim(about) + "\n\n";
  if (c.runnable() || !c.commands().empty()) out += usageText(c);
  return out;
}

}  // namespace cli
