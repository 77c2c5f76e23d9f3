#pragma once
// Host definitions: one JSON file per definition in the hosts directory, named exactly by
// its host name. The password is kept in the clear there (the file is 0600); it never
// reaches a log or an output stream from here.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "base/name_list.h"

namespace json {
struct Document;
}

namespace database {

struct HostDetails {
  std::string Secret, Hostname, DatabaseName, Username;
  bool operator==(const HostDetails&) const = default;
};

// Every function here works in the hosts directory it is given (directory): the command
// layer passes the hostsDirectory setting it has read; nothing here reads settings itself.

// directory, "/", and the host name unchanged.
std::string hostFilePath(std::string_view directory, std::string_view hostname);

// The host file text: "{\n", four lines ` "key": "value"` (",\n" after the first three,
// "\n" after the last), "}" — 72 bytes plus the escaped values. Cannot fail.
std::string encodeHostDetails(const HostDetails& details);

// Reads a host file's content: an object (or null) whose string/null members fill the
// fields with keys matched by simple case folding, later members winning. Anything else,
// including a non-string value for a known key, gives nullopt.
std::optional<HostDetails> decodeHostDetails(std::string_view content);
// The same of a document already parsed, whose strings it takes.
std::optional<HostDetails> hostDetailsOf(json::Document& document);

// decodeHostDetails of the file at hostFilePath(directory, name); nullopt also when it
// cannot be read.
std::optional<HostDetails> readHostFile(std::string_view directory, std::string_view name);

// The content of the host file `name`. Only a regular file is read, and the open does not
// wait (a FIFO has no writer). A missing file gives errnum ENOENT.
base::Result<std::string> readHostText(std::string_view directory, std::string_view name);

// The simple case folding by which member keys are matched ("hostName" is "hostname").
std::string foldKey(std::string_view key);

enum class ListFailure {
  Open,  // the directory cannot be opened (missing, say)
  Read,  // it opened, but its entries cannot be read (not a directory, say)
};

struct ListError {
  ListFailure kind;
  base::Error error;  // Read: "readdirent: " and the reason
};

// The hosts directory read a little at a time, so that a menu can show its first names
// before a large directory is read to the end. Names come in directory order, "." and
// ".." left out, and the temporaries of files being written (base::isTemporaryName).
class HostListing {
 public:
  // Opens the hosts directory (Open when it cannot be).
  static std::expected<HostListing, ListError> open(std::string_view directory);
  HostListing(HostListing&&) noexcept = default;
  HostListing& operator=(HostListing&&) noexcept = default;
  ~HostListing() = default;

  // Appends the entries of the next read of the directory to names; false once the
  // directory is read to its end (it is closed then). The first read is small (4 KiB),
  // and the others are large (128 KiB) once a read comes back well filled: a first
  // window of names comes quickly, and the rest with few system calls.
  std::expected<bool, ListError> readMore(base::NameList& names);

 private:
  HostListing() = default;
  base::Fd fd_;
  std::unique_ptr<char[]> buffer_;
  size_t lastRead_ = 0;  // the bytes the last read brought
};

// The names in the hosts directory in directory order, as HostListing gives them.
std::expected<base::NameList, ListError> readHosts(std::string_view directory);

enum class CreateRefusal { BadName, Exists, Taken, Create, Write };

struct CreateFailure {
  CreateRefusal kind;
  base::Error error;
};

// A host name becomes a file name in the hosts directory: one that would name the
// directory itself, its parent, or a path elsewhere cannot be a definition.
bool plainHostName(std::string_view name);

// The checks of createHost without the write: BadName for a name that is not plain,
// Exists when anything but "no such file" answers for it (an entry, a link, a directory
// that cannot be searched).
std::expected<void, CreateFailure> checkNewHost(std::string_view directory, std::string_view name);

// checkNewHost, then fileText written as the host file `name`, new and exclusively (0600
// before the mask). The file appears complete or not at all: a failed write leaves no
// file behind. Taken: an entry of that name appeared after the check (another process
// created it first, or a dangling link stands there); Create: the file cannot be made
// for another reason; Write: writing or syncing failed (e.g. "write /path: file too
// large"). Records no event and never ends the process.
std::expected<void, CreateFailure> createHost(std::string_view directory, std::string_view name,
                                              std::string_view fileText);

// New host files for many definitions at once (import), made durable together: each is
// written to a file that has no name yet (or, where the file system has no such files,
// to a hidden temporary beside it), one sync makes all of them durable, each is then
// linked under its name in the order added, and one sync of the directory makes the
// names durable. Across a crash each is whole under its name or absent, as with
// createHost, for two syncs a batch instead of two a file. Each file stays open until the
// commit, so a batch holds at most capacity() of them.
class NewHostFiles {
 public:
  // unnamed false: hidden temporaries from the start, as where there are no unnamed files.
  explicit NewHostFiles(std::string directory, bool unnamed = true);
  ~NewHostFiles();  // what was added and not committed is dropped
  NewHostFiles(const NewHostFiles&) = delete;
  NewHostFiles& operator=(const NewHostFiles&) = delete;

  std::size_t size() const { return files_.size(); }
  std::size_t capacity() const { return capacity_; }
  // checkNewHost, then fileText written to a new file that has no name yet. Create and
  // Write as createHost gives them; nothing is left of a file that failed.
  std::expected<void, CreateFailure> add(std::string_view name, std::string_view fileText);
  // Syncs what was added, links it under its names in order and empties the batch: one
  // result a file, as createHost would give it (Taken where an entry of the name appeared
  // since add). After a Create or Write failure nothing more is linked: that result is
  // the last, and the files after it are dropped.
  std::vector<std::expected<void, CreateFailure>> commit();

 private:
  struct File {
    std::string name, text;
    base::Fd fd;
    std::string temporary;  // its hidden name, where the file system has no unnamed files
  };
  void drop(File& file);

  std::string directory_;
  base::Fd dir_;
  std::vector<File> files_;
  std::size_t capacity_;
  bool unnamed_ = true;  // false once the file system has refused a file without a name
};

// Replaces the host file `name` with content whole-or-nothing: a new file (0600 before the
// mask) is completed under a hidden name in the hosts directory, synced, then renamed
// over the old one. A failure leaves the old file as it was and nothing new behind; the
// temporaries a killed replace left, once a minute old, are removed first.
base::Status replaceHostFile(std::string_view directory, std::string_view name, std::string_view content);

}  // namespace database
