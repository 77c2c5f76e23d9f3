#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/errors.h"
#include "base/files.h"
#include "base/text.h"
#include "logger/line.h"

namespace logger {

namespace {

// Our own lines on the standard streams go straight to the file descriptors; anything the
// command printed through stdio before must reach them first. A line for the log file
// alone leaves stdio as it is, so a command may gather its output in stdio's buffer.
void flushStdio() {
  std::fflush(stdout);
  std::fflush(stderr);
}

// Appends line to the log file whole or not at all: when a write comes up short (a size
// limit, a full disk), what it left is cut off again, so the next line does not start
// inside this one. Only while the file still ends where this line's bytes end: another
// process may have appended after them. Only a regular file is cut: a device or FIFO keeps
// what it took. False with errno set on failure.
bool appendWhole(int fd, std::string_view line) {
  off_t start = -1, end = -1;
  bool contiguous = true;  // no other writer's bytes came in between this line's
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      struct stat st {};
      if (done > 0 && contiguous && start >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end)
        (void)::ftruncate(fd, start);
      errno = err;
      return false;
    }
    // A line taken whole by its first write leaves nothing to cut.
    if (done == 0 && static_cast<size_t>(n) == line.size()) return true;
    // With O_APPEND the offset after a write is where its bytes end.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (done == 0) {
      start = at - n;
    } else if (at != end + n) {
      contiguous = false;
    }
    end = at;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Formats in the call's form (deciding it on the first line) and writes the line whole.
void writeEntry(CallLogger& log, Level level, std::string_view message,
                const std::map<std::string, std::string>& fields) {
  if (static_cast<int>(level) > log.threshold) return;
  if (!log.form) log.form = ::isatty(log.fd) == 1 ? Form::Terminal : Form::Plain;
  const std::string line = formatLine(level, message, fields, stampNow(), *log.form);
  if (log.fd == 2) flushStdio();
  const bool written = log.fd == 2 ? base::writeAll(log.fd, line) : appendWhole(log.fd, line);
  if (!written) {
    const std::string report =
        "Failed to write to log, " + base::visible(base::systemErrorText("write", log.name, errno)) + "\n";
    flushStdio();
    base::writeAll(2, report);
  }
}

// Opens the log for appending, creating it. Without a wait: a FIFO there without a reader
// is the usual open error instead of a hang. A device (/dev/null to silence the log) or a
// FIFO with a reader is a log like a file; the descriptor stays non-blocking, so a full
// FIFO fails the write with EAGAIN, reported as any failed write, instead of hanging us.
// The error is the "open PATH: reason" line.
base::Result<base::Fd> openLog(const std::string& path) {
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return std::unexpected(base::systemError("open", path, errno));
  return fd;
}

}  // namespace

void logToFile(const Log& entry, const std::string& path, CallLogger& log) {
  auto opened = openLog(path);
  if (!opened) {
    // The path comes from the settings: shown, like every outside text, through visible.
    const std::string error = base::visible(opened.error().message) + "\n";
    flushStdio();
    base::writeAll(1, error);
    writeEntry(log, Level::Info, "Failed to log to file, using default stderr", {});
  } else {
    log.fd = opened->get();
    log.name = path;
    // A regular file is no terminal and no standard stream; anything else (a device, a
    // FIFO) may be either.
    struct stat st {};
    if (::fstat(log.fd, &st) == 0 && S_ISREG(st.st_mode))
      log.form = Form::Plain;
    else
      flushStdio();
  }

  if (const auto level = levelFromType(entry.Type)) {
    writeEntry(log, *level, entry.LogDetail, entry.Fields);
  } else {
    flushStdio();
    base::writeAll(1, "\xc2\xaf\\_(\xe3\x83\x84)_/\xc2\xaf\n");
  }

  if (opened) {
    opened->reset();
    log.fd = 2;
    log.name = "/dev/stderr";
  }
}

void fatalReport(std::string_view message) {
  flushStdio();
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string line = fatalLine(message, local);
  // One write, so the line cannot be split; its outcome does not change the exit.
  while (::write(2, line.data(), line.size()) < 0 && errno == EINTR) {
  }
  std::exit(1);
}

void fatalReport(const base::Error& error) { fatalReport(error.message); }

}  // namespace logger
