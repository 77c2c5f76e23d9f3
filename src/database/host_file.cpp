#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/files.h"
#include "database/database.h"
#include "database/internal.h"
#include "json/json.h"

namespace database {

namespace {

// Field keys in record order, folded.
constexpr std::array<std::string_view, 4> foldedKeys = {"secret", "hostname", "databasename",
                                                        "username"};

// A key folds to one of the field keys only if it is short: the widest code point that
// folds to an ASCII letter (the Kelvin sign) takes three bytes.
constexpr std::size_t longestMatchingKey = 3 * 12;

std::string* fieldOf(HostDetails& d, std::size_t index) {
  switch (index) {
    case 0: return &d.Secret;
    case 1: return &d.Hostname;
    case 2: return &d.DatabaseName;
    default: return &d.Username;
  }
}

// The index of the field the key fills, or foldedKeys.size() for none.
std::size_t fieldIndex(std::string_view key) {
  if (key.size() > longestMatchingKey) return foldedKeys.size();
  // An ASCII key folds by its letters alone: compared in place, without a folded copy.
  if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (std::size_t i = 0; i < foldedKeys.size(); ++i) {
      if (std::equal(key.begin(), key.end(), foldedKeys[i].begin(), foldedKeys[i].end(), [](char a, char b) {
            return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + ('a' - 'A')) : a) == b;
          }))
        return i;
    }
    return foldedKeys.size();
  }
  std::string folded = detail::simpleFold(key);
  for (std::size_t i = 0; i < foldedKeys.size(); ++i) {
    if (folded == foldedKeys[i]) return i;
  }
  return foldedKeys.size();
}

// Makes the new entry itself durable. Best effort: the file's own data is already synced,
// and a file that is in place must not be reported as failed.
void syncDirectory(const std::string& dir) {
  base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

std::unexpected<WriteFailure> failure(WriteStage stage, std::string_view op,
                                      const std::string& path, int errnum) {
  return std::unexpected(WriteFailure{stage, base::systemError(op, path, errnum)});
}

// Writes and syncs content to fd; the failing step's error otherwise.
std::expected<void, WriteFailure> fillFile(int fd, const std::string& path,
                                           std::string_view content) {
  if (!base::writeAll(fd, content)) return failure(WriteStage::Write, "write", path, errno);
  if (::fsync(fd) < 0) return failure(WriteStage::Write, "sync", path, errno);
  return {};
}

// Where the file system has no unnamed files: through a hidden temporary, linked.
std::expected<void, WriteFailure> writeExclusive(const std::string& path,
                                                 std::string_view content) {
  auto created = base::createFileWhole(path, content, 0600);
  if (!created) {
    const bool create = created.error().step == base::NewFileError::Step::Create;
    return std::unexpected(WriteFailure{create ? WriteStage::Create : WriteStage::Write, std::move(created.error().error)});
  }
  syncDirectory(base::parentOf(path));
  return {};
}

// createHost's refusal for what the write of one file gave.
std::expected<void, CreateFailure> asCreated(std::expected<void, WriteFailure> written) {
  if (written) return {};
  const bool create = written.error().stage == WriteStage::Create;
  // The exclusive link answers EEXIST only for an entry under the name itself.
  const bool taken = create && written.error().error.errnum == EEXIST;
  return std::unexpected(CreateFailure{taken    ? CreateRefusal::Taken
                                       : create ? CreateRefusal::Create
                                                : CreateRefusal::Write,
                                       std::move(written.error().error)});
}

}  // namespace

namespace detail {

std::string simpleFold(std::string_view text) {
  // Keys are nearly always ASCII: their letters fold in place.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return out;
  }
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto size = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t i = 0;
  while (i < size) {
    utf8proc_uint8_t b = bytes[i];
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t len = utf8proc_iterate(bytes + i, size - i, &cp);
    if (len <= 0) {
      out += static_cast<char>(b);  // not UTF-8: kept as it is, so it matches nothing
      ++i;
      continue;
    }
    i += len;
    // utf8proc folds fully; where the full folding has several code points, the simple
    // folding is the lower-case mapping, except that U+0130 has none.
    utf8proc_int32_t folded[4];
    int last = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(cp, folded, 4, UTF8PROC_CASEFOLD, &last);
    utf8proc_int32_t simple = cp;
    if (n == 1) {
      simple = folded[0];
    } else if (cp != 0x130) {
      simple = utf8proc_tolower(cp);
    }
    utf8proc_uint8_t enc[4];
    utf8proc_ssize_t encLen = utf8proc_encode_char(simple, enc);
    out.append(reinterpret_cast<const char*>(enc), static_cast<std::size_t>(encLen));
  }
  return out;
}

std::expected<void, WriteFailure> writeNewFile(const std::string& path, std::string_view content,
                                               CreateMode mode) {
  if (mode == CreateMode::Exclusive) return writeExclusive(path, content);

  const std::string dir = base::parentOf(path);
  base::Fd fd(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!fd) {
    int e = errno;
    // Kernels or file systems without unnamed files answer with one of these.
    if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) return writeExclusive(path, content);
    return failure(WriteStage::Create, "open", path, e);
  }
  // Until it is linked the file has no name: a failure from here on leaves nothing.
  auto filled = fillFile(fd.get(), path, content);
  if (!filled) return filled;
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  // linkat never replaces an existing entry, so creation stays exclusive.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) < 0) {
    int e = errno;
    fd.reset();
    if (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      // No /proc to link through: the exclusive way still works.
      return writeExclusive(path, content);
    }
    return failure(WriteStage::Create, "link", path, e);
  }
  // The data is synced and in place; a late close error changes nothing on disk.
  fd.reset();
  syncDirectory(dir);
  return {};
}

}  // namespace detail

std::string hostFilePath(std::string_view directory, std::string_view hostname) {
  std::string path(directory);
  path += '/';
  path += hostname;
  return path;
}

std::string encodeHostDetails(const HostDetails& d) {
  std::string out;
  out.reserve(72 + d.Secret.size() + d.Hostname.size() + d.DatabaseName.size() +
              d.Username.size());
  out += "{\n \"secret\": ";
  json::appendQuoted(out, d.Secret);
  out += ",\n \"hostname\": ";
  json::appendQuoted(out, d.Hostname);
  out += ",\n \"databaseName\": ";
  json::appendQuoted(out, d.DatabaseName);
  out += ",\n \"username\": ";
  json::appendQuoted(out, d.Username);
  out += "\n}";
  return out;
}

std::optional<HostDetails> decodeHostDetails(std::string_view content) {
  // parse checks the whole content before anything is taken from it.
  auto doc = json::parse(content);
  if (!doc) return std::nullopt;
  return hostDetailsOf(*doc);
}

std::optional<HostDetails> hostDetailsOf(json::Document& doc) {
  HostDetails details;
  if (doc.value.kind == json::Kind::Null) return details;
  if (doc.value.kind != json::Kind::Object) return std::nullopt;
  bool ok = true;
  for (auto& member : doc.members) {
    std::size_t index = fieldIndex(member.key);
    if (index == foldedKeys.size()) continue;
    switch (member.value.kind) {
      case json::Kind::String:
        *fieldOf(details, index) = std::move(member.value.text);
        break;
      case json::Kind::Null:
        break;  // fills nothing: the field keeps what it has
      default:
        ok = false;
        break;
    }
  }
  if (!ok) return std::nullopt;
  return details;
}

base::Result<std::string> readHostText(std::string_view directory, std::string_view name) {
  // Only a regular file is read, so that an entry leading to a device such as /dev/zero
  // cannot fill the memory.
  auto file = base::readFile(hostFilePath(directory, name), {.regularOnly = true});
  if (!file) return std::unexpected(file.error());
  return std::move(file->text);
}

std::optional<HostDetails> readHostFile(std::string_view directory, std::string_view name) {
  auto content = readHostText(directory, name);
  if (!content) return std::nullopt;
  return decodeHostDetails(*content);
}

std::string foldKey(std::string_view key) { return detail::simpleFold(key); }

std::expected<HostListing, ListError> HostListing::open(std::string_view directory) {
  const std::string dir(directory);
  // Opened as any path first, so a path that exists but is no directory is told apart
  // from one that cannot be opened at all. O_NONBLOCK keeps a FIFO from hanging us.
  HostListing listing;
  listing.fd_.reset(::open(dir.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!listing.fd_) return std::unexpected(ListError{ListFailure::Open, base::systemError("open", dir, errno)});
  return listing;
}

std::expected<bool, ListError> HostListing::readMore(base::NameList& names) {
  if (!fd_) return false;
  // getdents64 straight into a buffer, without readdir's copy per entry. The first read
  // takes 4 KiB, on the stack: a window of names of ordinary length. After a read that
  // came back well filled, the others take 128 KiB, a block of its own that goes back
  // whole at the end: small enough not to weigh on the resident set, large enough that a
  // call brings thousands of entries. A small directory never needs it.
  constexpr size_t later = 128 * 1024;
  char small[4096];
  char* buffer = small;
  size_t size = sizeof small;
  if (buffer_ || lastRead_ > sizeof small / 2) {
    if (!buffer_) buffer_.reset(new char[later]);
    buffer = buffer_.get();
    size = later;
  }
  ssize_t n;
  while ((n = ::getdents64(fd_.get(), buffer, size)) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    int e = errno;
    return std::unexpected(ListError{ListFailure::Read, {"readdirent: " + base::errnoText(e), e}});
  }
  if (n == 0) {
    fd_.reset();
    buffer_.reset();
    names.shrink();
    return false;
  }
  for (ssize_t at = 0; at < n;) {
    const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
    at += entry->d_reclen;
    std::string_view name = entry->d_name;
    // Our own files being completed are not definitions (yet), whatever they hold.
    if (name == "." || name == ".." || base::isTemporaryName(name)) continue;
    names.add(name);
  }
  lastRead_ = static_cast<size_t>(n);
  return true;
}

std::expected<base::NameList, ListError> readHosts(std::string_view directory) {
  auto listing = HostListing::open(directory);
  if (!listing) return std::unexpected(std::move(listing.error()));
  base::NameList names;
  for (;;) {
    auto more = listing->readMore(names);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return names;
  }
}

bool plainHostName(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

std::expected<void, CreateFailure> checkNewHost(std::string_view directory, std::string_view name) {
  if (!plainHostName(name)) {
    return std::unexpected(CreateFailure{CreateRefusal::BadName,
                                         {"host name must be a plain file name", 0}});
  }
  const std::string path = hostFilePath(directory, name);
  struct stat st {};
  errno = 0;
  if (::stat(path.c_str(), &st) == 0 || errno != ENOENT) {
    return std::unexpected(CreateFailure{CreateRefusal::Exists, base::systemError("stat", path, errno != 0 ? errno : EEXIST)});
  }
  return {};
}

std::expected<void, CreateFailure> createHost(std::string_view directory, std::string_view name,
                                              std::string_view fileText) {
  if (auto checked = checkNewHost(directory, name); !checked) return checked;
  return asCreated(detail::writeNewFile(hostFilePath(directory, name), fileText, detail::CreateMode::Tmpfile));
}

namespace {

// As many files as a batch may hold open: the open-file limit, less what the process may
// have open besides (standard streams, the log, the files it reads).
std::size_t batchCapacity() {
  constexpr rlim_t besides = 64;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  if (limit.rlim_cur <= 2 * besides) return std::max<std::size_t>(1, static_cast<std::size_t>(limit.rlim_cur / 2));
  return static_cast<std::size_t>(std::min<rlim_t>(limit.rlim_cur - besides, 1 << 16));
}

std::unexpected<CreateFailure> createFailure(CreateRefusal kind, std::string_view op, const std::string& path, int err) {
  return std::unexpected(CreateFailure{kind, base::systemError(op, path, err)});
}

}  // namespace

NewHostFiles::NewHostFiles(std::string directory, bool unnamed)
    : directory_(std::move(directory)), capacity_(batchCapacity()), unnamed_(unnamed) {}

NewHostFiles::~NewHostFiles() {
  for (File& file : files_) drop(file);
}

void NewHostFiles::drop(File& file) {
  file.fd.reset();
  if (!file.temporary.empty()) ::unlink(file.temporary.c_str());
}

std::expected<void, CreateFailure> NewHostFiles::add(std::string_view name, std::string_view fileText) {
  if (!plainHostName(name)) {
    return std::unexpected(CreateFailure{CreateRefusal::BadName, {"host name must be a plain file name", 0}});
  }
  const std::string path = hostFilePath(directory_, name);
  // The directory is held, so that each file costs no walk along its path. O_PATH, as
  // creating there needs no right to read it.
  if (!dir_) dir_.reset(::open(directory_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir_) {
    const int e = errno;
    // checkNewHost's answer, where the directory itself is not there to hold.
    if (auto checked = checkNewHost(directory_, name); !checked) return checked;
    return createFailure(CreateRefusal::Create, "open", path, e);
  }
  // checkNewHost, relative to the directory held.
  struct stat st {};
  errno = 0;
  if (::fstatat(dir_.get(), std::string(name).c_str(), &st, 0) == 0 || errno != ENOENT) {
    return createFailure(CreateRefusal::Exists, "stat", path, errno != 0 ? errno : EEXIST);
  }
  File file{std::string(name), std::string(fileText), base::Fd(), ""};
  if (unnamed_) {
    file.fd.reset(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const int e = errno;
    // Kernels or file systems without unnamed files answer with one of these.
    if (!file.fd && e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return createFailure(CreateRefusal::Create, "open", path, e);
    if (!file.fd) {
      unnamed_ = false;
      // A writer killed before its link left a hidden temporary; one a minute old has no
      // writer left.
      base::removeStaleTemporaries(directory_);
    }
  }
  if (!unnamed_) {
    int e = 0;
    for (int attempt = 0; attempt < 8 && !file.fd; ++attempt) {
      file.temporary = base::temporaryPath(directory_, base::newFilePrefix);
      file.fd.reset(::open(file.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      e = errno;
      if (!file.fd && e != EEXIST) break;
    }
    if (!file.fd) {
      file.temporary.clear();
      return createFailure(CreateRefusal::Create, "open", path, e);
    }
  }
  if (!base::writeAll(file.fd.get(), fileText)) {
    const int e = errno;
    drop(file);
    return createFailure(CreateRefusal::Write, "write", path, e);
  }
  files_.push_back(std::move(file));
  return {};
}

std::vector<std::expected<void, CreateFailure>> NewHostFiles::commit() {
  std::vector<std::expected<void, CreateFailure>> results;
  if (files_.empty()) return results;
  // The data first: one sync of the whole file system for all the files. It writes out
  // whatever else is waiting there too, so a few files are synced each by itself. Where
  // the sync fails, each file is synced, so that the failure is told for the file it
  // belongs to, or for none when it was another's.
  constexpr std::size_t fewFiles = 16;
  std::size_t failed = files_.size();
  int syncError = 0;
  if (files_.size() < fewFiles || ::syncfs(files_.front().fd.get()) != 0) {
    for (std::size_t i = 0; i < files_.size() && failed == files_.size(); ++i) {
      if (::fsync(files_[i].fd.get()) != 0) {
        failed = i;
        syncError = errno;
      }
    }
  }
  std::size_t linked = 0, i = 0;
  bool stop = false;
  for (; i < files_.size() && !stop; ++i) {
    File& file = files_[i];
    const std::string path = hostFilePath(directory_, file.name);
    if (i == failed) {
      results.push_back(createFailure(CreateRefusal::Write, "sync", path, syncError));
      stop = true;
      continue;
    }
    const bool unnamed = file.temporary.empty();
    int e = 0;
    if (unnamed) {
      const std::string self = "/proc/self/fd/" + std::to_string(file.fd.get());
      // linkat never replaces an existing entry, so creation stays exclusive.
      if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), file.name.c_str(), AT_SYMLINK_FOLLOW) != 0) e = errno;
      // The data is synced; a late close error changes nothing on disk.
      file.fd.reset();
    } else {
      // Some file systems tell a failed write only when the file is closed.
      if (!file.fd.close()) {
        results.push_back(createFailure(CreateRefusal::Write, "close", path, errno));
        drop(file);
        stop = true;
        continue;
      }
      if (::link(file.temporary.c_str(), path.c_str()) != 0) e = errno;
      drop(file);
    }
    if (e == 0) {
      results.emplace_back();
      ++linked;
    } else if (e == EEXIST) {
      results.push_back(createFailure(CreateRefusal::Taken, "link", path, e));
    } else if (!unnamed || (e == ENOENT && ::access("/proc/self/fd", F_OK) != 0)) {
      // A file system without hard links, or no /proc to link an unnamed file through:
      // the ways createHost takes there, each file synced on its own.
      results.push_back(asCreated(detail::writeNewFile(path, file.text, detail::CreateMode::Exclusive)));
      stop = !results.back() && results.back().error().kind != CreateRefusal::Taken;
    } else {
      results.push_back(createFailure(CreateRefusal::Create, "link", path, e));
      stop = true;
    }
  }
  for (; i < files_.size(); ++i) drop(files_[i]);
  files_.clear();
  // Then the names, once for all; best effort, as a name in place is no failure.
  if (linked > 0) syncDirectory(directory_);
  return results;
}

base::Status replaceHostFile(std::string_view directory, std::string_view name, std::string_view content) {
  const std::string path = hostFilePath(directory, name);
  // A kill between the link and the rename leaves a whole definition under a hidden name.
  base::removeStaleTemporaries(base::parentOf(path));
  for (int attempt = 0;; ++attempt) {
    const std::string temporary = base::temporaryPath(base::parentOf(path), base::replacementPrefix);
    auto written = detail::writeNewFile(temporary, content, detail::CreateMode::Tmpfile);
    if (!written) {
      if (written.error().error.errnum == EEXIST && attempt < 8) continue;
      return std::unexpected(written.error().error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
      const int err = errno;
      ::unlink(temporary.c_str());
      return std::unexpected(base::systemError("rename", path, err));
    }
    syncDirectory(base::parentOf(path));
    return {};
  }
}

}  // namespace database
