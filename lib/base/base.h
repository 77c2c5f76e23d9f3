#pragma once
// Error values and the few system helpers every package words alike.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace base {

struct Error {
  std::string message;  // one line, fit to show the user unchanged
  int errnum = 0;       // the system's error, when there is one
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The system's description of errnum with its first letter in lower case:
// "no such file or directory".
std::string errnoText(int errnum);

// "op path: reason" (or "op: reason" when path is empty), e.g.
// "mkdir /home/user/.quillon: permission denied".
std::string systemErrorText(std::string_view op, std::string_view path, int errnum);
Error systemError(std::string_view op, std::string_view path, int errnum);

// Appends code point cp in UTF-8; U+FFFD for a surrogate or a value past U+10FFFF.
void appendUtf8(std::string& out, std::uint32_t cp);

// The UTF-8 character at the start of text: its code point and its length in bytes (1 to
// 4). The length is 0 where the bytes there are no character: a byte that starts none, a
// wrong continuation byte, an overlong form, a surrogate, a value past U+10FFFF, or an
// empty text. cut says instead that text ends inside what is so far a valid character.
struct Utf8Char {
  std::uint32_t cp = 0;
  std::size_t length = 0;
  bool cut = false;
};
Utf8Char decodeUtf8(std::string_view text);

// Outside text (file names, paths, settings, environment, file contents, command-line
// words) made safe to put on a terminal: control characters (C0 and DEL as \xHH, C1 as
// \u00HH), the code points of shownEscapedByVisible and bytes that are not UTF-8 (\xHH)
// become visible escapes, so that a crafted text cannot move the cursor, rewrite the
// screen, talk to the terminal or pass for another. The rest is
// kept as it is (a backslash too: the result is for reading, not for parsing back).
std::string visible(std::string_view text);
// The same, returning text itself when nothing needs escaping and scratch's contents
// otherwise.
std::string_view visible(std::string_view text, std::string& scratch);
// Whether visible escapes code point cp: C0, DEL and C1 controls, format characters
// (Cf: zero-width spaces, direction overrides, tags), line and paragraph separators,
// private-use and unassigned code points (as \uHHHH, or \UHHHHHHHH past U+FFFF).
bool shownEscapedByVisible(std::uint32_t cp);

struct FileText {
  std::string text;
  unsigned mode = 0;  // the file's permission bits (st_mode & 07777)
};

// The whole content of the regular file at path. It is opened without blocking, so a FIFO
// cannot hang the caller, and anything but a regular file (a device such as /dev/zero
// included) is refused unread: "read PATH: not a regular file" (errnum 0). Other errors
// are "open PATH: ...", "stat PATH: ...", "read PATH: ..." with their errnum. A file of
// more than limit bytes is "read PATH: file too large" (EFBIG), and no more than limit + 1
// bytes of it are read, whatever its size claims.
Result<FileText> readRegularFile(const std::string& path, std::size_t limit = SIZE_MAX);

// text between quote characters, escaped so that it reads back unchanged: the quote
// character and '\\' behind a backslash; \a \b \f \n \r \t \v; other characters that do
// not print (controls, spaces other than U+0020, format characters, unassigned code
// points) as \xHH below U+0020, \uHHHH, or \UHHHHHHHH past U+FFFF; bytes that are not
// UTF-8 as \xHH. Hexadecimal digits are lower case. DEL is \x7f, or \u007f with
// delAsUnicode (the event log's form).
struct QuoteRule {
  char quote = '"';
  bool delAsUnicode = false;
};
void appendQuoted(std::string& out, std::string_view text, QuoteRule rule = {});
std::string quoted(std::string_view text, QuoteRule rule = {});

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

// Writes all of data to fd, retrying short writes and EINTR; false on failure (errno set).
bool writeAll(int fd, std::string_view data);

}  // namespace base
