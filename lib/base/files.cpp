#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool Fd::close() {
  if (fd_ < 0) return true;
  return ::close(release()) == 0;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Appends what fd gives until its end to content, refusing more than limit bytes in all:
// no more than one byte past the limit is read, which tells a source that has more.
Status appendAll(int fd, std::string_view name, std::size_t limit, std::string& content) {
  char buf[65536];
  for (;;) {
    const std::size_t room = limit - std::min(limit, content.size());
    ssize_t n = ::read(fd, buf, room < sizeof buf ? room + 1 : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("read", name, errno));
    }
    if (n == 0) return {};
    if (static_cast<std::size_t>(n) > room) return std::unexpected(systemError("read", name, EFBIG));
    content.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::string> readAll(int fd, std::string_view name, std::size_t limit) {
  std::string content;
  if (auto read = appendAll(fd, name, limit, content); !read) return std::unexpected(std::move(read.error()));
  return content;
}

Result<FileText> readFile(const std::string& path, ReadOptions options) {
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (options.noFollow ? O_NOFOLLOW : 0);
  const char* name = path.c_str();
  if (options.directory >= 0) {
    if (auto slash = path.rfind('/'); slash != std::string::npos) name += slash + 1;
  }
  Fd file(::openat(options.directory >= 0 ? options.directory : AT_FDCWD, name, flags));
  if (!file) return std::unexpected(systemError("open", path, errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(systemError("stat", path, errno));
  const bool regular = S_ISREG(st.st_mode);
  if (options.regularOnly && !regular) return std::unexpected(Error{"read " + path + ": not a regular file", 0});
  FileText result;
  result.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  if (regular && st.st_size > 0) {
    // A sparse file may claim a terabyte: refused before any of it is read or reserved.
    if (static_cast<std::uintmax_t>(st.st_size) > options.limit) return std::unexpected(systemError("read", path, EFBIG));
    // The size the file had when opened is, nearly always, all there is: one read takes it.
    const auto size = static_cast<std::size_t>(st.st_size);
    result.text.resize(size);
    const ssize_t got = ::read(file.get(), result.text.data(), size);
    result.text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (static_cast<std::size_t>(got) == size && got > 0) return result;
  }
  if (auto read = appendAll(file.get(), path, options.limit, result.text); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return result;
}

std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace base
