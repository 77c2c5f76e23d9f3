// A new file that appears under its name complete or not at all, on any file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>

#include "base/files.h"

namespace base {
namespace {

constexpr size_t temporaryDigits = 16;
// A writer that was killed leaves its temporary behind; one this old has no writer left.
constexpr std::time_t staleAfterSeconds = 60;

std::unexpected<NewFileError> failed(NewFileError::Step step, std::string_view op, const std::string& path, int err) {
  return std::unexpected(NewFileError{step, systemError(op, path, err)});
}

std::expected<void, NewFileError> fill(int fd, const std::string& path, std::string_view content) {
  if (!writeAll(fd, content)) return failed(NewFileError::Step::Write, "write", path, errno);
  if (::fsync(fd) < 0) return failed(NewFileError::Step::Write, "sync", path, errno);
  return {};
}

// The last resort, where the file system can neither link nor rename without replacing:
// created under its name and removed again when writing fails.
std::expected<void, NewFileError> createInPlace(const std::string& path, std::string_view content, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return failed(NewFileError::Step::Create, "open", path, errno);
  auto filled = fill(fd, path, content);
  const int closed = ::close(fd);
  const int closeErr = errno;
  if (filled && closed < 0) filled = failed(NewFileError::Step::Write, "close", path, closeErr);
  if (!filled) ::unlink(path.c_str());
  return filled;
}

bool noHardLinks(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK; }

}  // namespace

std::string temporaryPath(const std::string& dir, std::string_view prefix) {
  std::random_device random;
  char suffix[temporaryDigits + 1];
  std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
  return dir + "/" + std::string(prefix) + suffix;
}

bool isTemporaryName(std::string_view name) {
  // Looked at for every entry of a listing: most names fail at the first byte.
  if (name.empty() || name[0] != '.') return false;
  std::string_view digits;
  if (name.starts_with(newFilePrefix)) {
    digits = name.substr(newFilePrefix.size());
  } else if (name.starts_with(replacementPrefix)) {
    digits = name.substr(replacementPrefix.size());
  } else {
    return false;
  }
  if (digits.size() != temporaryDigits) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void removeStaleTemporaries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    if (!isTemporaryName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime >= staleAfterSeconds) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

std::expected<void, NewFileError> createFileWhole(const std::string& path, std::string_view content, unsigned mode) {
  const std::string dir = parentOf(path);
  removeStaleTemporaries(dir);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    temporary = temporaryPath(dir, newFilePrefix);
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return failed(NewFileError::Step::Create, "open", path, errno);
  auto filled = fill(fd, path, content);
  const int closed = ::close(fd);
  const int closeErr = errno;
  if (filled && closed < 0) filled = failed(NewFileError::Step::Write, "close", path, closeErr);
  if (!filled) {
    ::unlink(temporary.c_str());
    return filled;
  }
  // link and a rename that does not replace both fail when the name exists, so creation
  // stays exclusive; the name only ever shows the whole file.
  if (::link(temporary.c_str(), path.c_str()) == 0) {
    ::unlink(temporary.c_str());
    return {};
  }
  int err = errno;
  if (noHardLinks(err)) {
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
    if (err == EINVAL || err == ENOSYS) {
      ::unlink(temporary.c_str());
      return createInPlace(path, content, mode);
    }
  }
  ::unlink(temporary.c_str());
  return failed(NewFileError::Step::Create, "link", path, err);
}

}  // namespace base
