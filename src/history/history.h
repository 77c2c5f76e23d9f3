#pragma once
// The statements run on the live screen, kept per definition in one file of a history
// directory (~/.quillon/history/NAME), oldest first, one statement a line. A line holds
// the statement with its backslashes doubled and its line breaks written as "\n" (and
// "\r"), so a statement of many lines is still one line. Each is added by one write to a
// file opened for appending, so screens on the same definition never mix parts of their
// lines; once the file passes the cap, its oldest lines are dropped by writing the rest
// to a new file renamed over it (whole or not at all). A password never reaches the
// file: a literal that is one (PASSWORD '...', IDENTIFIED BY '...', SET PASSWORD ... =
// '...') is kept as '***'.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace history {

struct Limits {
  std::size_t bytes = 1 << 20;  // past this the oldest lines go, down to three quarters
  // A statement whose line is longer than this is not kept: one huge paste would
  // otherwise push out everything before it.
  std::size_t entryBytes = 256 << 10;
};

// One statement as its line (without the line break) and back.
std::string encode(std::string_view statement);
std::string decode(std::string_view line);

// statement with every password literal replaced by '***'.
std::string masked(std::string_view statement);

// Which of entries (oldest first) hold needle, ASCII case folded: newest first.
std::vector<std::size_t> search(const std::vector<std::string>& entries, std::string_view needle);

class File {
 public:
  // The history of the definition name in directory (made 0700 when missing). A name
  // that is not a plain file name (".", "..", one with "/") has no history: every call
  // fails with "history: NAME is not a plain file name".
  File(std::string directory, std::string name, Limits limits = {});

  // Adds statement (masked) as the newest line; an empty or blank one is not kept.
  base::Status append(std::string_view statement);
  // The statements kept, oldest first (at most the cap's worth from the end of the
  // file); none when the file is not there yet.
  base::Result<std::vector<std::string>> read() const;

  const std::string& path() const { return path_; }

 private:
  base::Status trim(int fd);

  std::string directory_, name_, path_;
  Limits limits_;
};

}  // namespace history
