#pragma once
// Where a password can outlive its use while a program runs: the command line and the
// environment of a process, the files it holds open, and the files under the home.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/files.h"

namespace testsupport {

// Each command line and environment of a process of the machine that holds secret, as
// /proc/PID/cmdline or /proc/PID/environ. The secret must be the caller's own.
inline std::vector<std::string> processLeaksOf(const std::string& secret) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const char* part : {"/cmdline", "/environ"}) {
      const std::string place = entry.path().string() + part;
      if (fileText(place).find(secret) != std::string::npos) found.push_back(place);
    }
  }
  return found;
}

struct LeakScan {
  std::string secret;
  pid_t pid = -1;  // its command line, environment and the files it holds open
  // The command line and environment of every process of the machine, not only pid's.
  // The secret must then be the test's own, or another test's run could show it.
  bool everyProcess = false;
  std::string home;    // every regular file below it...
  std::string except;  // ...but those of this name, which hold the secret by design
};

// Each place the scan found the secret in, and what it could not read of pid or the home
// (which would hide a leak); empty when the secret is in none.
inline std::vector<std::string> leaksOf(const LeakScan& scan) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  auto look = [&](const std::string& place, const std::string& text) {
    if (text.find(scan.secret) != std::string::npos) found.push_back(place);
  };

  const std::string proc = "/proc/" + std::to_string(scan.pid);
  // A process that has gone, or is still in exec, shows an empty command line.
  if (fileText(proc + "/cmdline").empty()) found.push_back(proc + ": no command line to read");
  std::vector<std::string> processes = {proc};
  if (scan.everyProcess) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") == std::string::npos && entry.path() != proc) {
        processes.push_back(entry.path());
      }
    }
  }
  for (const auto& p : processes) {
    for (const char* part : {"/cmdline", "/environ"}) look(p + part, fileText(p + part));
  }

  // An open file is read through its descriptor, so one already deleted counts as well;
  // the memory file that hands the password to a client holds it by design.
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(proc + "/fd", ec)) {
    std::error_code e;
    const std::string target = fs::read_symlink(fd.path(), e).string();
    if (e || target.starts_with("/memfd:") || !fs::is_regular_file(fd.path(), e)) continue;
    look(fd.path().string() + " (" + target + ")", fileText(fd.path().string()));
  }
  if (ec) found.push_back(proc + "/fd: " + ec.message());

  for (auto it = fs::recursive_directory_iterator(scan.home, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().filename() != scan.except) look(it->path(), fileText(it->path()));
  }
  if (ec) found.push_back(scan.home + ": " + ec.message());
  return found;
}

}  // namespace testsupport
