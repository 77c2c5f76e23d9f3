// The command records, command selection, flag parsing and the run of the tree.
#include "cli/cli.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "base/files.h"
#include "base/text.h"
#include "cli/internal.h"

namespace cli {

void FdWriter::write(std::string_view text) {
  // errnum_ doubles as the stop flag: once it is non-zero, later calls return here, so the errno
  // kept is the one from the first failure.
  if (errnum_ != 0 || text.empty()) return;
  // EIO stands in when writeAll fails with errno at 0; storing 0 would make failed() report
  // success and let the next write through.
  if (!base::writeAll(fd_, text)) errnum_ = errno != 0 ? errno : EIO;
}

Command::Command(std::string use, std::string shortText, std::string longText, Handler run)
    : use_(std::move(use)), short_(std::move(shortText)), long_(std::move(longText)), run_(std::move(run)) {}

Command::~Command() = default;

// Only the pointer is stored, so the caller keeps ownership and child must outlive its use in the
// tree. A child has one parent_, and a second addCommand under another command would overwrite it.
void Command::addCommand(Command& child) {
  child.parent_ = this;
  commands_.push_back(&child);
}

// flags_ and persistent_ grow together, because the lookups read both at the same index. Each Flag
// sits in its own allocation, so the returned reference stays valid when later flags make the
// vector grow.
Flag& Command::addFlag(Flag flag, bool persistent) {
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  persistent_.push_back(persistent);
  return *flags_.back();
}

// The default goes into *target at once, so the bound variable is right even when the flag is
// never typed. It is copied there before defaultText is moved into the Flag. The Flag keeps the
// raw pointer, so target must stay alive until parsing is over.
Flag& Command::textFlag(std::string name, char shorthand, std::string* target, std::string defaultText,
                        std::string usage, bool persistent) {
  *target = defaultText;
  return addFlag(Flag{std::move(name), shorthand, FlagKind::Text, std::move(usage), std::move(defaultText),
                      target, nullptr, false},
                 persistent);
}

Flag& Command::truthFlag(std::string name, char shorthand, bool* target, bool defaultValue, std::string usage,
                         bool persistent) {
  *target = defaultValue;
  return addFlag(Flag{std::move(name), shorthand, FlagKind::Truth, std::move(usage),
                      defaultValue ? "true" : "false", nullptr, target, false},
                 persistent);
}

void Command::onInitialize(std::function<int()> hook) { hooks_.push_back(std::move(hook)); }

// Without a space find gives npos and substr takes the whole pattern; "leaf [words]" gives "leaf".
// Selection compares typed words with this result.
std::string Command::name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::commandPath() const {
  return parent_ != nullptr ? parent_->commandPath() + " " + name() : name();
}

Command& Command::root() { return parent_ != nullptr ? parent_->root() : *this; }

bool Command::hasAvailableSubcommands() const {
  return std::any_of(commands_.begin(), commands_.end(), [](const Command* c) { return c->isAvailable(); });
}

// Calls itself down the tree through hasAvailableSubcommands: a group without a handler counts as
// soon as one descendant can be reached through commands that are not hidden.
bool Command::isAvailable() const {
  if (hidden || isHelpCommand_) return false;
  return runnable() || hasAvailableSubcommands();
}

std::vector<Flag*> Command::localFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

// Walks from the nearest ancestor to the root and keeps the first flag of each long name. A flag
// of this command hides an inherited one of the same name, which gives the same precedence as
// lookup; the two must stay in step, or help would describe a flag other than the one parsed.
std::vector<Flag*> Command::inheritedFlags() const {
  std::vector<Flag*> out;
  auto seen = [&](const std::string& name) {
    for (const auto& f : flags_) {
      if (f->name == name) return true;
    }
    return std::any_of(out.begin(), out.end(), [&](const Flag* f) { return f->name == name; });
  };
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (std::size_t i = 0; i < up->flags_.size(); ++i) {
      if (up->persistent_[i] && !seen(up->flags_[i]->name)) out.push_back(up->flags_[i].get());
    }
  }
  return out;
}

Flag* Command::lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (std::size_t i = 0; i < up->flags_.size(); ++i) {
      if (up->persistent_[i] && up->flags_[i]->name == name) return up->flags_[i].get();
    }
  }
  return nullptr;
}

Flag* Command::lookupShort(char letter) const {
  // 0 marks a flag without a shorthand, so searching for it would match the first such flag.
  if (letter == 0) return nullptr;
  for (const auto& f : flags_) {
    if (f->shorthand == letter) return f.get();
  }
  for (const Command* up = parent_; up != nullptr; up = up->parent_) {
    for (std::size_t i = 0; i < up->flags_.size(); ++i) {
      if (up->persistent_[i] && up->flags_[i]->shorthand == letter) return up->flags_[i].get();
    }
  }
  return nullptr;
}

void Command::addHelpFlag() {
  // Makes a repeated call harmless, and leaves a help flag declared here or inherited from an
  // ancestor in charge.
  if (lookup("help") != nullptr) return;
  // If a visible flag already uses 'h', help is reachable by its long name alone.
  const char shorthand = lookupShort('h') == nullptr ? 'h' : 0;
  truthFlag("help", shorthand, &helpValue_, false, "help for " + name());
}

namespace {

// The help flag is known to every command while selecting, before it is added to the one
// that runs, so "-h" never swallows the next word.
FlagKind kindForSelection(const Flag* f, bool isHelp) {
  // A declared flag decides even for the letter h, so a text flag bound to 'h' still takes its
  // value.
  if (f != nullptr) return f->kind;
  return isHelp ? FlagKind::Truth : FlagKind::Text;
}

// Indexes of the words in args that are not flags or flag values. Unknown flags take no
// value; they fail later, when the selected command parses its flags.
std::vector<std::size_t> wordIndexes(const Command& c, const std::vector<std::string>& args) {
  std::vector<std::size_t> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") {
      for (++i; i < args.size(); ++i) words.push_back(i);
      break;
    }
    if (s.empty() || s[0] != '-') {
      words.push_back(i);
      continue;
    }
    // A lone "-" begins with "-", so it is no command name; parsing keeps it as a word.
    if (s.size() == 1) continue;
    if (s[1] == '-') {
      // A value after '=' is part of this word, so the next word is not skipped.
      if (s.find('=') != std::string::npos) continue;
      std::string_view name = std::string_view(s).substr(2);
      const Flag* f = c.lookup(name);
      if (f != nullptr && f->kind == FlagKind::Text) ++i;
      continue;
    }
    for (std::size_t j = 1; j < s.size(); ++j) {
      const Flag* f = c.lookupShort(s[j]);
      if (f == nullptr && s[j] != 'h') break;
      if (kindForSelection(f, s[j] == 'h') == FlagKind::Text) {
        // The value is the next word only when the letter ends the group; otherwise the rest of
        // the group is the value.
        if (j + 1 == s.size()) ++i;
        break;
      }
      // What follows '=' is the value of a truth flag, not more letters.
      if (j + 1 < s.size() && s[j + 1] == '=') break;
    }
  }
  return words;
}

Command* childNamed(const Command& c, std::string_view name) {
  for (Command* child : c.commands()) {
    if (child->name() == name) return child;
  }
  return nullptr;
}

struct Selection {
  Command* command = nullptr;
  std::vector<std::string> rest;    // the arguments without the subcommand names
  std::optional<std::string> unknown;  // a word after the root that names no subcommand
};

// Goes down one level per round. The words are worked out afresh each time, because the new
// command may know other flags and so other values. With a persistent truth flag o on the root,
// "-o group leaf w" becomes "-o leaf w" and then "-o w", with leaf selected; the flags stay in
// rest for parseFlags.
Selection select(Command& root, std::vector<std::string> args) {
  Selection s{&root, std::move(args), std::nullopt};
  for (;;) {
    auto words = wordIndexes(*s.command, s.rest);
    if (words.empty()) break;
    const std::string& word = s.rest[words.front()];
    Command* next = childNamed(*s.command, word);
    if (next == nullptr) {
      // An unmatched word is an error only directly under a root that has subcommands. Elsewhere
      // it stays in rest as an argument.
      if (s.command == &root && !root.commands().empty()) s.unknown = word;
      break;
    }
    // word refers into rest, so the lookup and the copy into unknown have to come before this
    // erase.
    s.rest.erase(s.rest.begin() + static_cast<std::ptrdiff_t>(words.front()));
    s.command = next;
  }
  return s;
}

std::string unknownCommandMessage(const Command& root, const std::string& word) {
  std::string msg = "unknown command " + quote(word) + " for " + quote(root.commandPath());
  auto suggestions = suggestionsFor(root, word);
  if (!suggestions.empty()) {
    msg += "\n\nDid you mean this?\n";
    for (const auto& name : suggestions) msg += "\t" + name + "\n";
  }
  return msg;
}

std::string flagTitle(const Flag& f) {
  return f.shorthand != 0 ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

// Returns the error message, or nullopt on success. A refused value leaves both the bound variable
// and changed as they were.
std::optional<std::string> setFlag(Flag& f, std::string_view value) {
  if (f.kind == FlagKind::Text) {
    f.text->assign(value);
  } else {
    auto truth = parseTruth(value);
    if (!truth) {
      return "invalid argument " + quote(value) + " for " + quote(flagTitle(f)) + " flag: not a truth value";
    }
    *f.truth = *truth;
  }
  f.changed = true;
  return std::nullopt;
}

// Parses args against the flags c accepts; returns the words left over, and sets dashAt
// to how many of them came before "--" (-1 without one).
base::Result<std::vector<std::string>> parseFlags(Command& c, const std::vector<std::string>& args,
                                                  int& dashAt) {
  // The caller passes a field of the command, which may still hold the count of an earlier run.
  dashAt = -1;
  auto failure = [](std::string msg) { return std::unexpected(base::Error{std::move(msg), 0}); };
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") {
      dashAt = static_cast<int>(positional.size());
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i + 1), args.end());
      break;
    }
    // The empty string and a lone "-" are ordinary words.
    if (s.size() < 2 || s[0] != '-') {
      positional.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      std::string_view body = std::string_view(s).substr(2);
      if (body.empty() || body[0] == '-' || body[0] == '=') return failure("bad flag syntax: " + base::visible(s));
      // Only the first '=' splits: "--name=a=b" sets name to "a=b", and "--name=" sets it to the
      // empty string.
      auto eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = c.lookup(name);
      if (f == nullptr) return failure("unknown flag: --" + base::visible(name));
      std::optional<std::string> bad;
      if (eq != std::string_view::npos) {
        bad = setFlag(*f, body.substr(eq + 1));
      } else if (f->kind == FlagKind::Truth) {
        bad = setFlag(*f, "true");
      } else if (i + 1 < args.size()) {
        // The next word is taken whatever it looks like, so "--name --a" sets name to "--a", and
        // even "--" would be used up as a value.
        bad = setFlag(*f, args[++i]);
      } else {
        return failure("flag needs an argument: " + s);
      }
      if (bad) return failure(*bad);
      continue;
    }
    // The word as typed is outside text; the letter is quoted on its own.
    const std::string letters = base::visible(std::string_view(s).substr(1));
    // j moves on only at the end of the body, to the next letter or past the word once a value has
    // used up the rest. Letters before a failing one have already been applied.
    for (std::size_t j = 1; j < s.size();) {
      // Shorthands are single bytes, so a longer character matches no flag; its full length is
      // needed to quote it whole in the message.
      std::size_t len = utf8Length(s, j);
      std::string letter = s.substr(j, len);
      Flag* f = len == 1 ? c.lookupShort(s[j]) : nullptr;
      if (f == nullptr) {
        return failure("unknown shorthand flag: " + quoteWith(letter, '\'') + " in -" + letters);
      }
      std::optional<std::string> bad;
      std::size_t next = j + 1;
      // Tested before the kind, so that "-b=false" can turn a truth flag off and "-n=v" yields "v"
      // rather than "=v".
      if (next < s.size() && s[next] == '=') {
        bad = setFlag(*f, std::string_view(s).substr(next + 1));
        next = s.size();
      } else if (f->kind == FlagKind::Truth) {
        bad = setFlag(*f, "true");
      } else if (next < s.size()) {
        bad = setFlag(*f, std::string_view(s).substr(next));
        next = s.size();
      } else if (i + 1 < args.size()) {
        bad = setFlag(*f, args[++i]);
      } else {
        return failure("flag needs an argument: " + quoteWith(letter, '\'') + " in -" + letters);
      }
      if (bad) return failure(*bad);
      j = next;
    }
  }
  return positional;
}

// "[`a` `b`]": each word between back-quotes, or double-quoted and escaped when it
// cannot stand between back-quotes as it is.
std::string topicList(const std::vector<std::string>& words) {
  std::string out = "[";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += canBackquote(words[i]) ? "`" + words[i] + "`" : quote(words[i]);
  }
  return out + "]";
}

}  // namespace

base::Result<int> execute(Command& root, const std::vector<std::string>& args, Writer& out, Writer& err) {
  // Only a tree with subcommands gets the help subcommand.
  if (!root.helpCommand_ && !root.commands().empty()) {
    const std::string name = root.name();
    root.helpCommand_ = std::make_unique<Command>(
        "help [command]", "Help about any command",
        "Help provides help for any command in the application.\nSimply type " + name +
            " help [path to command] for full details.");
    root.helpCommand_->isHelpCommand_ = true;
    root.addCommand(*root.helpCommand_);
  }
  // Set again on every call because the handler refers to this call's out and err, which need not
  // outlive it.
  if (root.helpCommand_) root.helpCommand_->run_ = [&root, &out, &err](Command&, const std::vector<std::string>& words) {
    Selection topic = select(root, words);
    if (topic.unknown) {
      err.write("Unknown help topic " + topicList(words) + "\n");
      err.write(usageText(root));
      return 0;
    }
    // The topic has not been through the normal run, so without this its help text would lack the
    // help flag.
    topic.command->addHelpFlag();
    out.write(helpText(*topic.command));
    return 0;
  };

  Selection chosen = select(root, args);
  if (chosen.unknown) {
    std::string msg = unknownCommandMessage(root, *chosen.unknown);
    err.write("Error: " + msg + "\n");
    err.write("Run '" + root.commandPath() + " --help' for usage.\n");
    return std::unexpected(base::Error{std::move(msg), 0});
  }

  Command& command = *chosen.command;
  // Has to precede parseFlags, which would otherwise refuse "--help" as unknown.
  command.addHelpFlag();
  auto words = parseFlags(command, chosen.rest, command.argsLenAtDash_);
  if (!words) {
    err.write("Error: " + words.error().message + "\n");
    err.write(usageText(command) + "\n");
    return std::unexpected(words.error());
  }
  Flag* help = command.lookup("help");
  // truth is null when a tree declares its own help flag as text; such a flag does not trigger
  // help. This test comes before the hooks, so asking for help by flag runs none of them.
  if ((help != nullptr && help->truth != nullptr && *help->truth) || !command.runnable()) {
    out.write(helpText(command));
    return 0;
  }
  // Only the root's hooks are read; those set on a subcommand have no effect here.
  for (const auto& hook : root.hooks_) {
    if (int status = hook(); status != 0) return status;
  }
  return command.run_(command, *words);
}

}  // namespace cli
