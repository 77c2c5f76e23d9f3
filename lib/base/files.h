#pragma once
// Files: an owned descriptor, reading a file whole, and writing one whole or not at all.
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace base {

// Owns a file descriptor: closes it when it goes, unless released first.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);  // closes the one held, then holds fd
  // Closes now and says whether close succeeded (errno set when not): a file written
  // through the descriptor may report its failure only here.
  bool close();

 private:
  int fd_ = -1;
};

constexpr std::size_t noSizeLimit = std::numeric_limits<std::size_t>::max();

// Everything fd gives until its end, retrying EINTR. Errors are "read NAME: ...", and
// "read NAME: file too large" (EFBIG) for more than limit bytes, of which no more than
// limit + 1 are read.
Result<std::string> readAll(int fd, std::string_view name, std::size_t limit = noSizeLimit);

struct ReadOptions {
  // Anything but a regular file (a device such as /dev/zero, a FIFO, a directory) is
  // refused unread: "read PATH: not a regular file", errnum 0.
  bool regularOnly = false;
  // A symbolic link as the last element is refused: "open PATH: too many levels of
  // symbolic links" (ELOOP).
  bool noFollow = false;
  // As readAll's; a regular file whose size claims more is refused unread.
  std::size_t limit = noSizeLimit;
  // An open descriptor of path's directory: the file is opened by its last element
  // relative to it, without walking the whole path again. The messages still name path.
  int directory = -1;
};

struct FileText {
  std::string text;
  unsigned mode = 0;  // the file's permission bits (st_mode & 07777)
};

// The whole content of the file at path. It is opened without blocking, so a FIFO cannot
// hang the caller (one without a writer reads as empty). Other errors are
// "open PATH: ...", "stat PATH: ..." and readAll's, with their errnum.
Result<FileText> readFile(const std::string& path, ReadOptions options = {});

// The directory that holds path's last element: "." for a bare name, "/" for one in the
// root.
std::string parentOf(const std::string& path);

// Writes all of data to fd, retrying short writes and EINTR; false on failure (errno set).
bool writeAll(int fd, std::string_view data);

// Why a new file could not be made: Create (the name exists, or the directory refuses a
// new entry) or Write (writing or syncing the content failed).
struct NewFileError {
  enum class Step { Create, Write };
  Step step;
  Error error;
};

// Creates path new and exclusively (mode before the mask) holding content, so that the
// name shows the whole file or nothing, even after a kill: the content is written and
// synced under a hidden temporary name in the same directory, then linked under path
// (which fails when path exists), then the temporary is removed. Temporaries older than
// a minute, left by a writer that was killed, are removed first. Where the file system
// has no hard links the temporary is renamed without replacing; where it has neither,
// the file is created under its name and removed again if writing fails. Errors name path.
std::expected<void, NewFileError> createFileWhole(const std::string& path, std::string_view content, unsigned mode);

// The hidden names under which a file is completed beside its final name: a new file
// (createFileWhole) or a replacement, each prefix then 16 lower-case hexadecimal digits.
inline constexpr std::string_view newFilePrefix = ".quillon-new-";
inline constexpr std::string_view replacementPrefix = ".quillon-replace-";

// dir + "/" + prefix + 16 random hexadecimal digits: a name of fixed length, so any name
// that fits in dir fits beside it.
std::string temporaryPath(const std::string& dir, std::string_view prefix);

// Whether name is one of those temporaries: a listing of the directory leaves it out.
bool isTemporaryName(std::string_view name);

// A writer that was killed leaves its temporary behind, and one this old has no writer
// left: removes the regular files in dir that are temporaries a minute old or more.
void removeStaleTemporaries(const std::string& dir);

}  // namespace base
