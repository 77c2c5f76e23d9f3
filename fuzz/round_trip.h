#pragma once
// What the round-trip targets check: a value a reader accepted, written back by the
// program's own writer, reads as the very same value. A difference aborts, so that
// libFuzzer keeps the input.
#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "connect/import/client_files.h"

namespace fuzz {

struct NoExcuse {
  bool operator()(const base::Error&) const { return false; }
};

// read(write(value)) holds exactly value; a reader that reports errors may refuse the
// text only where excused(error) says the refusal is no fault.
template <class T, class Write, class Read, class Excused = NoExcuse>
void requireRoundTrip(const T& value, Write write, Read read, Excused excused = {}) {
  const auto again = read(write(value));
  if constexpr (requires { again.error(); }) {
    if (!again && excused(again.error())) return;
  }
  if (!again || !(*again == value)) std::abort();
}

// What an importer read from a file of one entry: its one definition, or why not.
inline base::Result<conn::Definition> onlyDefinition(const base::Result<conn::Candidates>& read) {
  if (!read) return std::unexpected(read.error());
  if (read->size() != 1 || !(*read)[0].definition) return std::unexpected(base::Error{"not one definition", 0});
  return *(*read)[0].definition;
}

// Written back, a line may be longer than the one read (an escape added, a line end where
// the file had none), past the longest the client reads, which the reader refuses.
inline bool longerThanTheClientReads(const base::Error& e) {
  return e.message.find(" reads (at most ") != std::string::npos;
}

}  // namespace fuzz
