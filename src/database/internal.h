#pragma once
// What the host file code shares with its tests.
#include <string>
#include <string_view>

#include "database/database.h"

namespace database {

enum class WriteStage { Create, Write };

struct WriteFailure {
  WriteStage stage;
  base::Error error;
};

}  // namespace database

namespace database::detail {

enum class CreateMode {
  Tmpfile,    // unnamed file in the directory, linked under its name once complete
  Exclusive,  // the file systems without it: a hidden temporary, linked once complete
};

// Writes content to a new file at path (0600 before the mask), failing when any entry of
// that name exists. Tmpfile falls back to Exclusive where the file system lacks O_TMPFILE.
std::expected<void, WriteFailure> writeNewFile(const std::string& path, std::string_view content,
                                               CreateMode mode);

// Simple case folding (no one-to-many mappings) of UTF-8 text.
std::string simpleFold(std::string_view text);

}  // namespace database::detail
