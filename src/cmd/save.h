#pragma once
// The one road of a new definition into the hosts directory, shared by add and import.
#include <functional>
#include <memory>
#include <string>

#include "cmd/output.h"
#include "connect/definition.h"

namespace cmd {

enum class SaveOutcome { Saved, Blank, BadName, Duplicate };

struct SaveResult {
  SaveOutcome outcome;
  std::string line;  // the line add prints for a refusal, with its newline; "" when saved
};

enum class SaveMode {
  Write,   // records the refusal's or the "created" event, writes the file
  Import,  // as Write, but a name that another process takes between the check and the
           // write (an import of the same file beside this one) is the duplicate it is
  Check,   // the same checks in the same order; records nothing, writes nothing
};

// Checks that none of the four values is blank (the secret may be, when a secret command
// stands in for it, and in Import and Check mode, where the client then finds the password
// in its own files), that definition.name is a plain file name and that nothing exists
// under it, then writes encodeDefinition(definition) as the host file, with add's events
// and lines. A failed create or write is the fatal report add gives (in Write mode also
// for a name taken after the check); nothing else ends the process.
SaveResult saveDefinition(const std::string& hostsDirectory, const conn::Definition& definition,
                          SaveMode mode = SaveMode::Write);

// Saves of many definitions (import), made durable together: each has the checks, events
// and outcome of saveDefinition(hosts, definition, SaveMode::Import), but the host files
// are synced twice a commit instead of twice each. What the saves, print and then leave
// (events, lines of standard output, steps) is done at commit, in the order it came; the
// caller commits when the batch is full and at the end.
class SaveBatch {
 public:
  explicit SaveBatch(const std::string& hosts);
  ~SaveBatch();
  SaveBatch(const SaveBatch&) = delete;
  SaveBatch& operator=(const SaveBatch&) = delete;

  // saveDefinition's outcome, where Saved means that the file is written and waits for
  // its link: at its turn in commit, linked runs with Saved, or with Duplicate (its event
  // logged first) when the name was taken meanwhile. A failure to create or write a file
  // commits what came before, then is add's fatal report.
  SaveResult save(const conn::Definition& definition, std::function<void(const SaveResult&)> linked);
  void then(std::function<void()> step);  // at its turn (at once while committing)
  void print(std::string line);           // a line of standard output, at its turn
  bool full() const;
  // Links the files, then logs, prints and runs what was queued, in order; the lines go
  // through standard output's buffer, written out at the end. A write error is told once
  // and returned; the events and links are all done even so.
  Outcome<void> commit();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace cmd
