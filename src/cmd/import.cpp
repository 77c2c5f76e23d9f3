// The import command: new definitions from other sources, each saved exactly as add
// saves one. Each source has its own function that turns its input into candidates.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "cli/cli.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "cmd/save.h"
#include "config/config.h"
#include "connect/client.h"
#include "connect/import/client_files.h"
#include "connect/keyring.h"
#include "connect/uri.h"
#include "database/database.h"
#include "logger/logger.h"

namespace cmd {
namespace {

const char importLong[] =
    "Import saves a definition for each URL, such as\n"
    "postgresql://USER:PASSWORD@HOST:PORT/DATABASE (also postgres://, mysql://\n"
    "and mariadb://). Each goes through the same checks as add: no blank host,\n"
    "database or user, a plain name. It prints one line per URL and ends with\n"
    "status 1 when any was refused. A definition without a password leaves it\n"
    "to the client's own files (~/.pgpass, ~/.my.cnf) or its prompt, and its\n"
    "line says so.\n"
    "\n"
    "A definition is named by its host; when that name is taken, DB@HOST, then\n"
    "USER@DB@HOST, then USER@DB@HOST:PORT, then the host name with -2, -3, ...\n"
    "(a PostgreSQL socket directory, /var/run/postgresql, stands as local).\n"
    "A service or an option file group [client-SUFFIX] is named by its section.\n"
    "--name TEMPLATE names each by the fields {host} {port} {db} {user} {engine}\n"
    "and {section} instead. Nothing saved is overwritten: an entry saved before,\n"
    "under any name, is \"unchanged NAME\".\n"
    "\n"
    "A URL on the command line is visible to other users of this machine while\n"
    "import runs; give \"-\" to read URLs from standard input, one a line.\n"
    "\n"
    "With --secret-command CMD the definitions keep no password: open and check\n"
    "run CMD with /bin/sh -c and take the first line it prints (from a password\n"
    "manager, say). The URLs then carry no password.\n"
    "\n"
    "With --keyring each password goes into the desktop keyring instead, as the\n"
    "keyring command puts it there, and the definition reads it back with\n"
    "secret-tool; when secret-tool is missing or the keyring is locked or\n"
    "absent, import prints one line, ends with status 1 and saves nothing.\n"
    "\n"
    "--pgpass, --pg-service or --my-cnf imports a file the database clients read\n"
    "instead of URLs: FILE when given, else the one the client would read\n"
    "($PGPASSFILE or ~/.pgpass, $PGSERVICEFILE or ~/.pg_service.conf, ~/.my.cnf).\n"
    "Every entry that can become a definition goes through the same checks; the\n"
    "others are skipped. It prints \"imported NAME\", \"unchanged NAME\" or\n"
    "\"skipped line N: why\" for each, then the counts, and ends with status 1\n"
    "only when the file cannot be read or parsed (then nothing is imported).\n"
    "--dry-run prints \"would import NAME\" and writes nothing.\n"
    "\n"
    "--ssh DEST saves every definition imported with the ssh destination DEST\n"
    "(bastion, deploy@jump.example:2222): open and check then reach the server\n"
    "through an ssh tunnel to DEST. A URL may carry its own as ssh=DEST.\n";

struct ImportOptions {
  std::string secretCommand;  // --secret-command
  std::string nameTemplate;   // --name
  std::string ssh;            // --ssh
  bool fromPgpass = false, fromPgService = false, fromMyCnf = false, dryRun = false;
  bool toKeyring = false;     // --keyring
};

// A definition from one entry of a source, or why that entry gives none.
struct Candidate {
  std::optional<conn::Definition> definition;
  std::string refusal;  // one line without its newline, when there is no definition
};

// Standard input's lines, blank ones left out.
Outcome<std::vector<std::string>> standardInputLines() {
  std::string all;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refusal("import: " + base::systemErrorText("read", "standard input", errno) + "\n");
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

Candidate fromUrl(const std::string& url, const std::string& where, const ImportOptions& options) {
  const std::string& secretCommand = options.secretCommand;
  auto def = conn::fromUri(url);
  // The URL itself is not repeated: it may hold a password.
  if (!def) return {std::nullopt, "invalid URL " + where + ": " + def.error().message};
  if (!options.ssh.empty()) def->ssh = options.ssh;
  if (!secretCommand.empty()) {
    // Kept in the clear beside a command that replaces it, a password would only mislead.
    if (!def->host.Secret.empty()) {
      return {std::nullopt, "URL " + where + " carries a password; with --secret-command it must not"};
    }
    def->secretCommand = secretCommand;
  }
  if (std::string why = conn::clientFileProblem(*def, def->host.Secret); !why.empty()) {
    return {std::nullopt, "URL " + where + ": " + why};
  }
  return {std::move(*def), ""};
}

// The URL arguments in order; "-" stands for the URLs on standard input.
Outcome<std::vector<Candidate>> urlCandidates(const std::vector<std::string>& args,
                                              const ImportOptions& options) {
  std::vector<Candidate> out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "-") {
      out.push_back(fromUrl(args[i], std::to_string(i + 1), options));
      continue;
    }
    const auto lines = standardInputLines();
    if (!lines) return std::unexpected(lines.error());
    for (std::size_t j = 0; j < lines->size(); ++j) {
      out.push_back(
          fromUrl((*lines)[j], "on line " + std::to_string(j + 1) + " of standard input", options));
    }
  }
  return out;
}

// A definition as import compares it with those saved: its name and file mode aside, the
// defaults spelled out, so that a file with "port": "5432" is the same as one without.
conn::Definition comparable(conn::Definition definition) {
  definition.name.clear();
  definition.fileMode = 0;
  definition.port = definition.portOrDefault();
  definition.engine = definition.engineOrDefault();
  return definition;
}

// Whether a definition of this run goes into the keyring: it has a password to move.
bool keyringBound(const conn::Definition& definition, bool toKeyring) {
  return toKeyring && !definition.secretCommand && !definition.host.Secret.empty();
}

// The definition as it is saved once its password is in the keyring under its name.
conn::Definition keyringForm(conn::Definition definition) {
  definition.host.Secret.clear();
  definition.secretCommand = conn::keyringCommand(definition.name);
  return definition;
}

enum class Placed { Imported, Unchanged, Refused };

struct Placement {
  Placed placed;
  std::string name;      // where it is saved (or would be)
  std::string line;      // Refused: the whole line to print, with its newline
  bool keyring = false;  // its password is in the keyring
};

using Done = std::function<void(const Placement&)>;

// The definitions of one run of import, each saved (or, in a dry run, checked) under the
// first name that is free, or found already saved under any name. Saves go through a
// batch, so each outcome is told at its turn when the batch is committed; in a dry run
// (no batch) at once.
class Saver {
 public:
  // Without a batch, direct says whether each definition is saved at once (Import) or
  // only checked (Check, a dry run). With toKeyring each password goes into the keyring,
  // under the definition's name, before its file is written.
  Saver(const std::string& hosts, SaveBatch* batch, std::string nameTemplate, SaveMode direct, bool toKeyring)
      : hosts_(hosts), batch_(batch), template_(std::move(nameTemplate)), direct_(direct), toKeyring_(toKeyring) {
    auto names = database::readHosts(hosts_);
    if (!names) return;  // nothing saved to compare with; a write reports what is wrong
    for (std::string_view name : *names) {
      known_.emplace(name);
      if (auto saved = conn::readDefinition(hosts_, name)) remember(savedAs(*saved));
    }
  }

  // Whether a password could not go into the keyring.
  bool keyringFailed() const { return keyringFailed_; }

  // done gets the outcome at its turn among the others.
  void save(conn::Definition definition, std::string_view section, Done done) {
    place(std::move(definition), std::string(section), std::move(done), 0, false);
  }

  // step at its turn among the outcomes.
  void inTurn(std::function<void()> step) {
    if (batch_)
      batch_->then(std::move(step));
    else
      step();
  }

 private:
  struct Saved {
    conn::Definition same;  // comparable(); with keyring, no password and no command
    std::string name;
    bool pending;          // written in this batch, its link still to come
    bool keyring = false;  // its password is the keyring item of its name
  };

  // A saved definition as entries are compared with it. One whose password is in the
  // keyring is the same as an entry with that password: the entry in the form a run with
  // --keyring saves it, and so a run again finds it unchanged.
  static std::shared_ptr<Saved> savedAs(const conn::Definition& definition) {
    auto saved = std::make_shared<Saved>(Saved{comparable(definition), definition.name, false});
    if (conn::inKeyring(definition)) {
      saved->keyring = true;
      saved->same.host.Secret.clear();
      saved->same.secretCommand.reset();
    }
    return saved;
  }

  // Whether an entry, comparable(), is the saved definition: the same connection, and
  // the same password, in the file or, for one in the keyring, in its item there. A
  // keyring that cannot be read makes it another.
  static bool matches(const Saved& saved, const conn::Definition& same) {
    if (!saved.keyring) return saved.same == same;
    if (same.secretCommand || same.host.Secret.empty()) return false;
    conn::Definition plain = same;
    plain.host.Secret.clear();
    if (saved.same != plain) return false;
    auto password = conn::keyringPassword(saved.name);
    if (!password) return false;
    const bool equal = *password == same.host.Secret;
    ::explicit_bzero(password->data(), password->size());
    return equal;
  }

  // From the name choice `from` on. A later pass (now: at the turn of an earlier save in
  // the batch) saves at once, its outcome known there and then.
  void place(conn::Definition definition, std::string section, Done done, std::size_t from, bool now) {
    const conn::Definition same = comparable(definition);
    if (const auto bucket = saved_.find(hashOf(same)); bucket != saved_.end()) {
      for (const auto& saved : bucket->second) {
        if (!matches(*saved, same)) continue;
        if (!saved->pending) return finish(done, {Placed::Unchanged, saved->name, "", saved->keyring}, now);
        // The same as one whose link is still to come: decided at its turn, after that.
        batch_->then([this, definition, section, done] { place(definition, section, done, 0, true); });
        return;
      }
    }
    // A secret command gives back its first line only, without a CR at its end.
    if (keyringBound(definition, toKeyring_) && definition.host.Secret.find_first_of("\r\n") != std::string::npos) {
      return finish(done,
                    {Placed::Refused, "",
                     "skipped " + shown(definition.host.Hostname) +
                         ": the password has a line end, which the keyring's command cannot give back\n"},
                    now);
    }
    const conn::NameFields fields = conn::nameFields(definition, section);
    if (!template_.empty()) {
      auto name = conn::expandNameTemplate(template_, fields);
      if (!name) return finish(done, {Placed::Refused, "", name.error().message + "\n"}, now);
      definition.name = *name;
      if (name->empty() || !database::plainHostName(*name)) return refusedName(definition, done, now);
      if (tryName(definition, same, section, done, 0, now)) return;
      return finish(done,
                    {Placed::Refused, *name, "skipped " + shown(*name) + ": another definition has that name\n"}, now);
    }
    const std::vector<std::string> choices = conn::defaultNames(fields);
    // The first name is the one add would give (or "local" for a socket directory, which
    // add cannot name); one add refuses is refused here too.
    definition.name = choices.front();
    if (definition.name.empty() || !database::plainHostName(definition.name)) return refusedName(definition, done, now);
    for (std::size_t i = from;; ++i) {
      definition.name = i < choices.size() ? choices[i] : conn::numberedName(fields, i - choices.size() + 2);
      if (!database::plainHostName(definition.name)) continue;
      if (tryName(definition, same, section, done, i, now)) return;
    }
  }

  // Saves definition under its name (choice `choice`) when that is free; false when
  // another definition has the name.
  bool tryName(const conn::Definition& definition, const conn::Definition& same, const std::string& section,
               const Done& done, std::size_t choice, bool now) {
    const std::string& name = definition.name;
    if (known_.contains(name)) return false;
    auto entry = std::make_shared<Saved>(Saved{same, name, true});
    SaveResult saved;
    if (keyringBound(definition, toKeyring_)) {
      // Never batched: the item is stored first, so the file never names a missing item.
      entry->pending = false;
      const bool writing = direct_ != SaveMode::Check;
      if (writing) {
        entry->keyring = true;
        entry->same.host.Secret.clear();
        if (auto stored = conn::storeInKeyring(name, definition.host.Secret); !stored) {
          keyringFailed_ = true;
          logger::Lgr({"warn", {{"keyringFailed", name}}, stored.error().message});
          finish(done, {Placed::Refused, name, "skipped " + shown(name) + ": " + shown(stored.error().message) + "\n"},
                 now);
          return true;
        }
      }
      saved = saveDefinition(hosts_, keyringForm(definition), direct_);
      if (writing && saved.outcome == SaveOutcome::Saved) {
        logger::Lgr({"info", {{"keyring", name}}, "password moved to the keyring"});
      } else if (writing && !(saved.outcome == SaveOutcome::Duplicate && takenBySame(name, same, &entry->keyring))) {
        // Taken meanwhile by another definition (or refused): the item is of no use, unless
        // the one there reads it.
        auto there = conn::readDefinition(hosts_, name);
        if (!there || !conn::inKeyring(*there)) (void)conn::clearFromKeyring(name);
      }
    } else if (now || !batch_) {
      saved = saveDefinition(hosts_, definition, batch_ ? SaveMode::Import : direct_);
      entry->pending = false;
    } else {
      saved = batch_->save(definition, [this, entry, definition, section, done, choice](const SaveResult& linked) {
        if (linked.outcome == SaveOutcome::Saved) {
          entry->pending = false;
          return done({Placed::Imported, entry->name, ""});
        }
        // Taken since the check: by another import of the same source, perhaps.
        if (takenBySame(entry->name, entry->same)) {
          entry->pending = false;
          return done({Placed::Unchanged, entry->name, ""});
        }
        std::erase(saved_[hashOf(entry->same)], entry);
        place(definition, section, done, choice + 1, true);
      });
    }
    if (saved.outcome == SaveOutcome::Saved) {
      known_.insert(name);
      remember(entry);
      if (!entry->pending) finish(done, {Placed::Imported, name, "", keyringBound(definition, toKeyring_)}, now);
      return true;
    }
    if (saved.outcome != SaveOutcome::Duplicate) {
      finish(done, {Placed::Refused, name, saved.line}, now);
      return true;
    }
    // Saved since this run began: by another import of the same source, perhaps.
    if (!takenBySame(name, same, &entry->keyring)) return false;
    entry->pending = false;
    remember(entry);
    finish(done, {Placed::Unchanged, name, "", entry->keyring}, now);
    return true;
  }

  static std::size_t hashOf(const conn::Definition& d) {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15u + (h << 6) + (h >> 2); };
    // Not the password: a definition in the keyring has its password there.
    for (const std::string* text : {&d.host.Hostname, &d.host.DatabaseName, &d.host.Username})
      mix(std::hash<std::string>{}(*text));
    mix(d.portOrDefault());
    mix(static_cast<std::size_t>(d.engineOrDefault()));
    return h;
  }

  void remember(std::shared_ptr<Saved> saved) { saved_[hashOf(saved->same)].push_back(std::move(saved)); }

  // The name is taken now; whether by the same definition, and then in keyring whether
  // its password is in the keyring.
  bool takenBySame(const std::string& name, const conn::Definition& same, bool* keyring = nullptr) {
    known_.insert(name);
    auto there = conn::readDefinition(hosts_, name);
    if (!there) return false;
    auto saved = savedAs(*there);
    if (!matches(*saved, same)) return false;
    if (keyring) *keyring = saved->keyring;
    return true;
  }

  void refusedName(const conn::Definition& definition, const Done& done, bool now) {
    SaveResult saved = now || !batch_
                           ? saveDefinition(hosts_, definition, batch_ ? SaveMode::Import : direct_)
                           : batch_->save(definition, [](const SaveResult&) {});
    if (saved.outcome == SaveOutcome::Saved || saved.outcome == SaveOutcome::Duplicate) {
      saved.line = "invalid hostname used. unable to save config, please retry.\n";
    }
    finish(done, {Placed::Refused, definition.name, saved.line}, now);
  }

  void finish(const Done& done, Placement placement, bool now) {
    if (now)
      done(placement);
    else
      inTurn([done, placement] { done(placement); });
  }

  const std::string& hosts_;
  SaveBatch* batch_;
  std::string template_;
  SaveMode direct_;
  bool toKeyring_;
  bool keyringFailed_ = false;
  std::set<std::string, std::less<>> known_;    // names saved, or taken in this run
  // The definitions saved, by hashOf(same), each list in the order found or saved: an
  // entry is compared with those of its hash only, not with every one before it.
  std::unordered_map<std::size_t, std::vector<std::shared_ptr<Saved>>> saved_;
};

// The line for a definition saved or found saved, with the entry's note and whether the
// password is left to the client's own files.
std::string placedLine(const Placement& placement, const conn::Definition& definition, bool dryRun,
                       std::string note) {
  std::string line = placement.placed == Placed::Unchanged ? "unchanged "
                     : dryRun                               ? "would import "
                                                            : "imported ";
  line += shown(placement.name);
  if (placement.keyring) {
    note += std::string(note.empty() ? "" : "; ") + "password in the keyring";
  } else if (definition.host.Secret.empty() && !definition.secretCommand) {
    note += std::string(note.empty() ? "" : "; ") + "password from the client's own files";
  }
  if (!note.empty()) line += " (" + note + ")";
  return line + "\n";
}

// Where the lines of a run go, each at its turn: through the batch, or, in a dry run,
// into standard output's buffer at once. The first failed write is kept; nothing is
// printed after it.
class Lines {
 public:
  explicit Lines(SaveBatch* batch) : batch_(batch) {}
  void print(const std::string& line) {
    if (batch_) return batch_->print(line);
    if (failed_) return;
    if (auto written = writeOutLater(line); !written) failed_ = written.error();
  }
  // What was printed, written out: the failure, if any.
  Outcome<void> flush() {
    if (batch_) return batch_->commit();
    if (failed_) return std::unexpected(*failed_);
    return flushOut();
  }
  // Between entries: a full batch is committed; false after a failed write.
  Outcome<void> between() {
    if (batch_ && batch_->full()) return batch_->commit();
    if (failed_) return std::unexpected(*failed_);
    return {};
  }

 private:
  SaveBatch* batch_;
  std::optional<Refusal> failed_;
};

// Saves one candidate and prints its line; refused is set when it was refused.
void importCandidate(Saver& saver, Lines& lines, const Candidate& candidate, bool dryRun, bool& refused) {
  if (!candidate.definition) {
    refused = true;
    return saver.inTurn([&lines, line = candidate.refusal + "\n"] { lines.print(line); });
  }
  const conn::Definition* definition = &*candidate.definition;
  saver.save(*definition, "", [&lines, &refused, dryRun, definition](const Placement& placement) {
    if (placement.placed == Placed::Refused) refused = true;
    lines.print(placement.placed == Placed::Refused ? placement.line
                                                    : placedLine(placement, *definition, dryRun, ""));
  });
}

std::unexpected<Refusal> importFailed(const std::string& message) {
  return refusal("import: " + message + "\n");
}

// FILE, else the client's own variable when set, else the file in the home directory.
Outcome<std::string> sourcePath(const std::vector<std::string>& args, const char* variable,
                                const char* inHome) {
  if (!args.empty()) return args[0];
  if (variable != nullptr) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  }
  auto home = config::homeDir();
  if (!home) return importFailed(home.error().message);
  return *home + "/" + inHome;
}

// Reads and parses the whole file first, so that a bad line leaves nothing imported.
Outcome<conn::Candidates> fileCandidates(const ImportOptions& options, const std::vector<std::string>& args) {
  const auto found = options.fromPgpass      ? sourcePath(args, "PGPASSFILE", ".pgpass")
                     : options.fromPgService ? sourcePath(args, "PGSERVICEFILE", ".pg_service.conf")
                                             : sourcePath(args, nullptr, ".my.cnf");
  if (!found) return std::unexpected(found.error());
  const std::string& path = *found;
  const conn::FileKind kind = options.fromPgpass      ? conn::FileKind::PassFile
                              : options.fromPgService ? conn::FileKind::ServiceFile
                                                      : conn::FileKind::OptionFile;
  auto text = conn::readImportFile(path, kind);
  if (!text) return importFailed(text.error().message);
  auto parsed = options.fromPgpass      ? conn::parsePgpass(*text, path)
                : options.fromPgService ? conn::parsePgService(*text, path)
                                        : conn::parseMyCnf(*text, path, conn::systemOptionFiles());
  if (!parsed) return importFailed(parsed.error().message);
  if (!options.ssh.empty()) {
    for (conn::Candidate& candidate : *parsed) {
      if (candidate.definition) candidate.definition->ssh = options.ssh;
    }
  }
  return std::move(*parsed);
}

struct Counts {
  std::size_t imported = 0, unchanged = 0, skipped = 0;
};

// The line of one entry of the file, at its turn, and what became of it counted.
void importEntry(Saver& saver, Lines& lines, Counts& counts, const conn::Candidate& candidate, bool dryRun) {
  auto skip = [&](std::string line) {
    saver.inTurn([&lines, &counts, line = std::move(line)] {
      ++counts.skipped;
      lines.print(line);
    });
  };
  if (!candidate.definition) {
    return skip("skipped line " + std::to_string(candidate.line) + ": " + candidate.skipped + "\n");
  }
  if (std::string why = conn::clientFileProblem(*candidate.definition, candidate.definition->host.Secret);
      !why.empty()) {
    return skip("skipped " + shown(candidate.definition->host.Hostname) + ": " + why + "\n");
  }
  const conn::Definition* definition = &*candidate.definition;
  saver.save(*definition, candidate.section,
             [&lines, &counts, dryRun, definition, note = candidate.note](const Placement& placement) {
               if (placement.placed == Placed::Refused) {
                 ++counts.skipped;
                 return lines.print(placement.line);
               }
               ++(placement.placed == Placed::Imported ? counts.imported : counts.unchanged);
               lines.print(placedLine(placement, *definition, dryRun, note));
             });
}

// Takes each candidate through `each`, saved in batches unless a dry run, each line told
// once its batch is in place. A line that cannot be written ends the run. keyringFailed
// is set when a password could not go into the keyring.
template <class Candidates, class Each>
Outcome<void> importAll(const std::string& hosts, const ImportOptions& options, const Candidates& candidates,
                        bool& keyringFailed, Each each) {
  // Each keyring item is stored before its file is written, one by one.
  std::optional<SaveBatch> batch;
  if (!options.dryRun && !options.toKeyring) batch.emplace(hosts);
  SaveBatch* saves = batch ? &*batch : nullptr;
  Saver saver(hosts, saves, options.nameTemplate, options.dryRun ? SaveMode::Check : SaveMode::Import,
              options.toKeyring);
  Lines lines(saves);
  for (const auto& candidate : candidates) {
    each(saver, lines, candidate);
    if (auto going = lines.between(); !going) return going;
  }
  if (saver.keyringFailed()) keyringFailed = true;
  return lines.flush();
}

// One line for each entry of the file and a count; skips are no failure.
int importFile(const std::string& hosts, const ImportOptions& options, const std::vector<std::string>& args) {
  const auto candidates = fileCandidates(options, args);
  if (!candidates) return refuse(candidates.error());
  Counts counts;
  bool keyringFailed = false;
  auto done = importAll(hosts, options, *candidates, keyringFailed,
                        [&](Saver& saver, Lines& lines, const conn::Candidate& candidate) {
                          importEntry(saver, lines, counts, candidate, options.dryRun);
                        });
  if (!done) return refuse(done.error());
  const int status = statusOf(writeOut(std::string(options.dryRun ? "would import " : "imported ") +
                                       std::to_string(counts.imported) + ", unchanged " +
                                       std::to_string(counts.unchanged) + ", skipped " +
                                       std::to_string(counts.skipped) + "\n"));
  return keyringFailed ? 1 : status;
}

// With --keyring (and not a dry run), whether the keyring takes a password at all: else
// one line and nothing saved.
Outcome<void> keyringReady(const ImportOptions& options) {
  if (!options.toKeyring || options.dryRun) return {};
  if (auto works = conn::keyringWorks(); !works) return importFailed(shown(works.error().message));
  return {};
}

int runImport(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts,
              const ImportOptions& options) {
  const cli::Flag* secretFlag = self.lookup("secret-command");
  const bool withSecretCommand = secretFlag != nullptr && secretFlag->changed;
  const cli::Flag* nameFlag = self.lookup("name");
  if (nameFlag != nullptr && nameFlag->changed) {
    if (options.nameTemplate.empty()) return refuse(usageError(self, "--name needs a template"));
    if (auto checked = conn::expandNameTemplate(options.nameTemplate, {}); !checked) {
      return refuse(usageError(self, checked.error().message));
    }
  }
  const cli::Flag* sshFlag = self.lookup("ssh");
  if (sshFlag != nullptr && sshFlag->changed) {
    if (std::string why = conn::sshProblem(options.ssh); !why.empty()) return refuse(usageError(self, "--" + why));
  }
  const int sources = int{options.fromPgpass} + int{options.fromPgService} + int{options.fromMyCnf};
  if (sources > 1) return refuse(usageError(self, "give one of --pgpass, --pg-service and --my-cnf"));
  if (sources == 1) {
    if (args.size() > 1) return refuse(usageError(self, "give at most one FILE"));
    if (withSecretCommand) return refuse(usageError(self, "--secret-command goes with URLs only"));
    if (auto ready = keyringReady(options); !ready) return refuse(ready.error());
    return importFile(hosts, options, args);
  }
  if (args.empty()) return refuse(usageError(self, "requires at least one URL"));
  if (withSecretCommand && options.secretCommand.empty()) {
    return refuse(usageError(self, "--secret-command needs a command"));
  }
  if (withSecretCommand && options.toKeyring) {
    return refuse(usageError(self, "give one of --secret-command and --keyring"));
  }
  // Saved as JSON text, other bytes would come back as U+FFFD: another command.
  if (!conn::validUtf8(options.secretCommand)) {
    return refuse(usageError(self, "--secret-command must be valid UTF-8"));
  }
  const auto candidates = urlCandidates(args, options);
  if (!candidates) return refuse(candidates.error());
  if (auto ready = keyringReady(options); !ready) return refuse(ready.error());
  bool refused = false;
  auto done = importAll(hosts, options, *candidates, refused,
                        [&](Saver& saver, Lines& lines, const Candidate& candidate) {
                          importCandidate(saver, lines, candidate, options.dryRun, refused);
                        });
  if (!done) return refuse(done.error());
  // Unlike add, a refusal of any kind is status 1, so a script can tell.
  return refused ? 1 : 0;
}

}  // namespace

HiddenCommand importCommand(const Settings& settings) {
  auto options = std::make_shared<ImportOptions>();
  auto run = [options, &settings](cli::Command& self, const std::vector<std::string>& args) {
    return runImport(self, args, settings.hostsDirectory, *options);
  };
  auto command = std::make_unique<cli::Command>("import [URL...|FILE]",
                                                "Save definitions from connection URLs or client files",
                                                importLong, run);
  command->textFlag("secret-command", 0, &options->secretCommand, "",
                    "get the password by running CMD instead of storing it");
  command->textFlag("ssh", 0, &options->ssh, "", "reach each through an ssh tunnel to DEST");
  command->textFlag("name", 0, &options->nameTemplate, "", "name each definition by TEMPLATE, e.g. '{db}@{host}'");
  command->truthFlag("pgpass", 0, &options->fromPgpass, false, "import a PostgreSQL pass file");
  command->truthFlag("pg-service", 0, &options->fromPgService, false, "import a PostgreSQL service file");
  command->truthFlag("my-cnf", 0, &options->fromMyCnf, false, "import a MariaDB/MySQL option file");
  command->truthFlag("keyring", 0, &options->toKeyring, false, "put the passwords in the desktop keyring");
  command->truthFlag("dry-run", 0, &options->dryRun, false, "print the same lines, write nothing");
  return {std::move(command), options};
}

}  // namespace cmd
