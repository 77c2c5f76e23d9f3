#pragma once
// The one road of a new definition into the hosts directory, shared by add and import.
#include <string>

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

}  // namespace cmd
