// The edit command: a saved definition changed in the user's own editor on a private
// copy, checked as the other commands read it, and put back whole or not at all.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/files.h"
#include "cli/cli.h"
#include "cmd/arguments.h"
#include "cmd/internal.h"
#include "cmd/output.h"
#include "connect/client.h"
#include "connect/definition.h"
#include "database/database.h"
#include "logger/logger.h"
#include "term/signals.h"

extern char** environ;

namespace cmd {
namespace {

const char editLong[] =
    "Edit opens a private copy of the saved definition NAME in your editor\n"
    "($VISUAL, else $EDITOR, else vi). When the editor ends with status 0 and\n"
    "the text changed, it is checked as the other commands read it: strict\n"
    "JSON, text members, a port from 1 to 65535, the engine postgres or mysql.\n"
    "A valid text replaces the definition whole; an invalid one is shown with\n"
    "its line and reason, and on a terminal you may edit it again. The file\n"
    "keeps its name, even when the hostname member changes. It prints nothing\n"
    "when it succeeds.\n"
    "\n"
    "While the editor runs, another edit or a remove of NAME is refused with\n"
    "\"NAME is being edited\". A definition changed or removed meanwhile in\n"
    "another way is left as it is, and your text is kept in a file (0600) in\n"
    "$TMPDIR whose path is printed.\n";

// The private copy lives in a directory of its own (0700) that holds nothing else but
// what the editor adds (a swap file, a backup). The record is plain data, so that the
// signal handler can remove it with system calls alone.
struct ScratchRecord {
  char dir[PATH_MAX];
};
ScratchRecord scratch{};

constexpr std::string_view scratchPrefix = "quillon-edit-";

void removeEntries(int dirFd) {
  alignas(8) char buf[4096];
  for (;;) {
    const ssize_t n = ::getdents64(dirFd, buf, sizeof buf);
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buf + off);
      off += entry->d_reclen;
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      if (::unlinkat(dirFd, name, 0) != 0 && errno == EISDIR) ::unlinkat(dirFd, name, AT_REMOVEDIR);
    }
  }
}

// Async-signal-safe: open, getdents64, unlinkat, rmdir.
void removeScratch(void*) {
  const int saved = errno;
  for (int pass = 0; pass < 3; ++pass) {
    const int fd = ::open(scratch.dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      removeEntries(fd);
      ::close(fd);
    }
    if (::rmdir(scratch.dir) == 0 || errno != ENOTEMPTY) break;
  }
  errno = saved;
}

// Replayed on every signal that ends the process and by exit() (the fatal report ends the
// process that way). SIGKILL cannot be caught: the next edit sweeps what it leaves.
const term::Cleanup& scratchCleanup() {
  static const term::Cleanup cleanup(term::CleanupStage::Files, removeScratch, nullptr);
  return cleanup;
}

std::string scratchBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  // Room for the directory, the copy's name and the kept text's name.
  if (base.size() + 2 * NAME_MAX >= sizeof scratch.dir) base = "/tmp";
  return base;
}

// mkdtemp's name: the prefix and six letters or digits.
bool isScratchName(std::string_view name) {
  if (!name.starts_with(scratchPrefix) || name.size() != scratchPrefix.size() + 6) return false;
  for (char c : name.substr(scratchPrefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// The private copies of edits that ended without removing them (SIGKILL, a crash of the
// machine): this user's directories whose lock nobody holds, as a live edit holds its
// own until it ends. Where the file system has no locks nothing is swept.
void sweepStaleScratch(const std::string& base) {
  DIR* d = ::opendir(base.c_str());
  if (d == nullptr) return;
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    if (!isScratchName(e->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) {
      continue;
    }
    base::Fd fd(::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_uid != me) continue;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    removeEntries(fd.get());
    ::unlinkat(::dirfd(d), e->d_name, AT_REMOVEDIR);
  }
  ::closedir(d);
}

// Owns the private copy: made by create, removed by the destructor or by the clean-up
// record. Its directory is locked for as long as the edit runs, which tells a later
// edit's sweep that it is in use.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { scratchCleanup().runNow(); }

  // The copy of text, under a name the editor can show; the error says what failed.
  base::Result<std::string> create(const std::string& name, std::string_view text) {
    const std::string base = scratchBase();
    sweepStaleScratch(base);
    std::string dir;
    int err = 0;
    // The signals wait until the record names the directory it made (faults never wait).
    std::optional<term::SignalBlock> blocked(std::in_place);
    for (int attempt = 0; attempt < 8 && dir.empty(); ++attempt) {
      std::string pattern = base + "/" + std::string(scratchPrefix) + "XXXXXX";
      if (::mkdtemp(pattern.data()) == nullptr) {
        err = errno;
        break;
      }
      std::memcpy(scratch.dir, pattern.c_str(), pattern.size() + 1);
      scratchCleanup().arm();
      // Another edit's sweep may come between the mkdtemp and the lock: a directory it
      // locked or removed first is given up for a new one.
      base::Fd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st {};
      if (!fd) {
        err = errno;
      } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        err = EWOULDBLOCK;
      } else if (::fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
        err = ENOENT;
      } else {
        lock_ = std::move(fd);
        dir = std::move(pattern);
        continue;
      }
      scratchCleanup().runNow();
    }
    blocked.reset();
    if (dir.empty()) return std::unexpected(base::systemError("mkdtemp", base + "/" + std::string(scratchPrefix) + "XXXXXX", err));

    const std::string file = dir + "/" + (name.size() <= NAME_MAX - 5 ? name + ".json" : "definition.json");
    base::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(base::systemError("open", file, errno));
    const bool written = base::writeAll(fd.get(), text);
    const int writeErr = errno;
    if (!fd.close() || !written) return std::unexpected(base::systemError("write", file, written ? errno : writeErr));
    return file;
  }

 private:
  base::Fd lock_;
};

// The whole of the regular file open as fd, from its start. One of more than limit bytes
// is refused (errnum EFBIG) before a byte past the limit is kept.
base::Result<std::string> readWhole(int fd, const std::string& path, std::size_t limit = base::noSizeLimit) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(base::systemError("read", path, errno));
  auto text = base::readAll(fd, path, limit);
  if (!text && text.error().errnum == EFBIG) {
    return std::unexpected(base::Error{std::string(conn::definitionTooLong), EFBIG});
  }
  return text;
}

// The whole of a regular file; the editor may have put a new file in place of the copy.
base::Result<std::string> readCopy(const std::string& path) {
  auto copy = base::readFile(path, {.regularOnly = true, .noFollow = true});
  if (!copy && copy.error().errnum == 0) return std::unexpected(base::Error{path + " is no longer a regular file", 0});
  if (!copy) return std::unexpected(std::move(copy.error()));
  return std::move(copy->text);
}

// What became of the definition since it was copied, or "" when it is still the same
// file with the same bytes. The lock keeps other edits and remove away, not a hand edit
// or a program that ignores it.
std::string changedSinceCopied(const LockedDefinition& held, const std::string& original) {
  struct stat now {};
  if (::lstat(held.path.c_str(), &now) != 0) {
    return errno == ENOENT ? "was removed meanwhile" : "cannot be checked: " + base::systemErrorText("stat", held.path, errno);
  }
  if (now.st_dev != held.st.st_dev || now.st_ino != held.st.st_ino) return "was changed meanwhile";
  auto text = readWhole(held.fd.get(), held.path, original.size());
  if (!text && text.error().errnum == EFBIG) return "was changed meanwhile";
  if (!text) return "cannot be checked: " + text.error().message;
  return *text == original ? "" : "was changed meanwhile";
}

// Keeps text, which did not land, in a new file of the user's alone beside where the
// copies are made, and gives its path.
base::Result<std::string> keepText(const std::string& name, std::string_view text) {
  // The name goes into the file's only where it needs no quoting.
  const bool plain = name.size() <= 64 && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                  "0123456789._-") == std::string::npos;
  std::string path = scratchBase() + "/quillon-kept-" + (plain ? name + "-" : "") + "XXXXXX.json";
  base::Fd fd(::mkostemps(path.data(), 5, O_CLOEXEC));
  if (!fd) return std::unexpected(base::systemError("open", path, errno));
  const bool written = base::writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
  const int err = errno;
  if (!fd.close() || !written) {
    ::unlink(path.c_str());
    return std::unexpected(base::systemError("write", path, written ? errno : err));
  }
  return path;
}

std::string editorCommand() {
  for (const char* var : {"VISUAL", "EDITOR"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return "vi";
}

// Runs the editor on path. A plain program name is started directly; a setting with
// options or shell syntax ("emacs -nw") goes through the shell as system(3) would, with
// the path as an argument of its own, never spliced into the command text. While it
// runs, the terminal's Ctrl+C and Ctrl+\ are the editor's alone. Returns the wait
// status, or the error of fork.
base::Result<int> runEditor(const std::string& path) {
  std::string editor = editorCommand();
  std::string script = editor + " \"$@\"";
  std::string file = path;
  char sh[] = "sh", dashC[] = "-c";
  char* viaShell[] = {sh, dashC, script.data(), sh, file.data(), nullptr};
  char* direct[] = {editor.data(), file.data(), nullptr};
  const bool plain = editor.find_first_of("|&;<>()$`\\\"' \t\n*?[#~=%") == std::string::npos;

  const bool terminal = ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  termios saved{};
  const bool haveSaved = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;

  const term::InterruptsIgnored interrupts;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The editor starts as from a shell: quillon's handlers go with the exec, and what
    // quillon ignores for itself is not passed on.
    term::signalsForExec();
    if (plain) {
      ::execvp(direct[0], direct);
    } else {
      ::execve("/bin/sh", viaShell, environ);
    }
    ::_exit(127);
  }
  const int forkErr = errno;
  int wstatus = 0;
  if (pid > 0) {
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
  }
  // An editor that was killed leaves the terminal as it had set it.
  if (haveSaved) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  if (pid < 0) return std::unexpected(base::systemError("fork", "", forkErr));
  return wstatus;
}

// "edit again? [Y/n] " on a terminal, read a line at a time from standard input: yes
// (the default), no, or no terminal to ask on.
Outcome<bool> askEditAgain() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1) return false;
  for (;;) {
    if (auto written = writeErr("edit again? [Y/n] "); !written) return std::unexpected(written.error());
    std::string answer;
    char c = 0;
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (auto written = writeErr("\n"); !written) return std::unexpected(written.error());
        return false;
      }
      if (c == '\n') break;
      answer += c;
    }
    while (!answer.empty() && (answer.back() == ' ' || answer.back() == '\r')) answer.pop_back();
    while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
    for (char& ch : answer) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
    if (answer.empty() || answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") return false;
  }
}

// "edit NAME: why" on standard error, status 1.
int fail(const std::string& name, const std::string& why) {
  return refuse(Refusal{"edit " + shown(name) + ": " + shown(why) + "\n"});
}

// The edit did not land: why, and where the user's text is kept.
int failKeeping(const std::string& name, const std::string& why, std::string_view text) {
  auto kept = keepText(name, text);
  return fail(name, why + (kept ? "; your text is kept in " + *kept
                                : "; your text could not be kept: " + kept.error().message));
}

int runEdit(cli::Command& self, const std::vector<std::string>& args, const std::string& hosts) {
  const auto named = nameArgument(self, args);
  if (!named) return refuse(named.error());
  const std::string& name = *named;
  // The new text is renamed over the entry: a link would be replaced, not what it names.
  // Locked until the edit ends, so that a second edit or a remove cannot be lost or undone.
  const auto held = lockDefinition(hosts, "edit", name);
  if (!held) return refuse(held.error());
  if (auto access = checkDefinitionAccess(hosts, name, static_cast<unsigned>(held->st.st_mode)); !access) {
    return refuse(access.error());
  }
  // As the other commands read it: no more than a definition holds.
  auto original = readWhole(held->fd.get(), held->path, conn::maxDefinitionBytes);
  if (!original) return fail(name, original.error().message);

  Scratch copy;
  auto file = copy.create(name, *original);
  if (!file) return fail(name, file.error().message);

  for (;;) {
    auto status = runEditor(*file);
    if (!status) return fail(name, status.error().message + "; definition unchanged");
    if (WIFSIGNALED(*status)) {
      return fail(name,
                  "editor ended by signal " + std::to_string(WTERMSIG(*status)) + "; definition unchanged");
    }
    if (WEXITSTATUS(*status) != 0) {
      return fail(name, "editor exited with status " + std::to_string(WEXITSTATUS(*status)) +
                            "; definition unchanged");
    }
    auto text = readCopy(*file);
    if (!text) return fail(name, text.error().message + "; definition unchanged");
    if (*text == *original) return 0;

    auto decoded = conn::decodeDefinition(*text);
    // Never saved: no client could be handed it.
    if (std::string why = decoded ? conn::clientFileProblem(*decoded, decoded->host.Secret) : "";
        !why.empty()) {
      decoded = std::unexpected(base::Error{std::move(why), 0});
    }
    if (decoded) {
      if (const std::string changed = changedSinceCopied(*held, *original); !changed.empty()) {
        return failKeeping(name, name + " " + changed + ", so it is left as it is", *text);
      }
      if (auto replaced = database::replaceHostFile(hosts, name, *text); !replaced) {
        return failKeeping(name, replaced.error().message + "; definition unchanged", *text);
      }
      logger::Lgr({"info", {{"edited", name}}, "definition replaced"});
      return 0;
    }
    if (auto written = writeErr("edit " + shown(name) + ": " + shown(decoded.error().message) + "\n");
        !written) {
      return refuse(written.error());
    }
    const auto again = askEditAgain();
    if (!again) return refuse(again.error());
    if (!*again) return fail(name, "definition unchanged");
  }
}

}  // namespace

HiddenCommand editCommand(const Settings& settings) {
  auto run = [&settings](cli::Command& self, const std::vector<std::string>& args) {
    return runEdit(self, args, settings.hostsDirectory);
  };
  return {std::make_unique<cli::Command>("edit NAME", "Change a saved definition in your editor", editLong,
                                         run),
          nullptr};
}

}  // namespace cmd
