// The home directory lookup: HOME, then the user database, then the shell.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/files.h"
#include "config/config.h"
#include "config/internal.h"

extern char** environ;

namespace config {
namespace {

std::shared_mutex homeMutex;
std::string rememberedHome;

struct Finished {
  int spawnErrno = 0;  // posix_spawnp's error; the rest is meaningful only when it is 0
  int waitStatus = 0;
  std::string output;
};

// Runs args[0], found through PATH, with the arguments as given (no shell sees them),
// an input that ends at once, the output captured and the error output discarded.
base::Result<Finished> runCaptured(const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd inRead(in[0]), inWrite(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(base::systemError("pipe", "", errno));
  base::Fd outRead(out[0]), outWrite(out[1]);
  base::Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  if (devNull.get() >= 0) {
    posix_spawn_file_actions_adddup2(&actions, devNull.get(), 2);
  } else {
    posix_spawn_file_actions_addclose(&actions, 2);
  }
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  Finished done;
  done.spawnErrno = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (done.spawnErrno != 0) return done;

  inRead.reset();
  inWrite.reset();
  outWrite.reset();
  devNull.reset();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(outRead.get(), buf, sizeof buf);
    if (n > 0) {
      done.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  while (::waitpid(pid, &done.waitStatus, 0) < 0) {
    if (errno != EINTR) return std::unexpected(base::systemError("wait", args[0], errno));
  }
  return done;
}

// The error for a command that ran but did not succeed; empty when it succeeded.
std::string failureText(const std::string& name, int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return {};
    return name + ": exit status " + std::to_string(WEXITSTATUS(waitStatus));
  }
  if (WIFSIGNALED(waitStatus)) return name + ": killed by signal " + std::to_string(WTERMSIG(waitStatus));
  return name + ": ended abnormally";
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view space = " \t\n\v\f\r";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

base::Result<std::string> lookupHomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);

  auto entry = runCaptured({"getent", "passwd", std::to_string(::getuid())});
  if (!entry) return std::unexpected(entry.error());
  if (entry->spawnErrno != 0 && entry->spawnErrno != ENOENT) {
    return std::unexpected(base::systemError("exec", "getent", entry->spawnErrno));
  }
  if (entry->spawnErrno == 0) {
    if (auto failed = failureText("getent", entry->waitStatus); !failed.empty()) {
      return std::unexpected(base::Error{failed, 0});
    }
    std::string_view line = trim(entry->output);
    // name:password:uid:gid:gecos:home:shell, split into seven fields at most.
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (!line.empty() && fields.size() < 6) {
      auto colon = line.find(':', start);
      if (colon == std::string_view::npos) {
        fields.push_back(line.substr(start));
        break;
      }
      fields.push_back(line.substr(start, colon - start));
      start = colon + 1;
    }
    if (fields.size() >= 6) return std::string(fields[5]);
  }

  auto shell = runCaptured({"sh", "-c", "cd && pwd"});
  if (!shell) return std::unexpected(shell.error());
  if (shell->spawnErrno != 0) return std::unexpected(base::systemError("exec", "sh", shell->spawnErrno));
  if (auto failed = failureText("sh", shell->waitStatus); !failed.empty()) {
    return std::unexpected(base::Error{failed, 0});
  }
  std::string_view dir = trim(shell->output);
  if (dir.empty()) return std::unexpected(base::Error{"blank output when reading home directory", 0});
  return std::string(dir);
}

base::Result<std::string> homeDir() {
  {
    std::shared_lock lock(homeMutex);
    if (!rememberedHome.empty()) return rememberedHome;
  }
  std::unique_lock lock(homeMutex);
  if (!rememberedHome.empty()) return rememberedHome;
  auto home = lookupHomeDir();
  if (home && !home->empty()) rememberedHome = *home;
  return home;
}

void forgetHomeDir() {
  std::unique_lock lock(homeMutex);
  rememberedHome.clear();
}

}  // namespace config
