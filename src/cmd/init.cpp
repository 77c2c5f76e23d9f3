// Start-up before every handler: the working directory tree and the configuration store.
#include <sys/prctl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "cmd/internal.h"
#include "config/config.h"

namespace cmd {

Outcome<void> directoryInit();
Outcome<void> createConfigDirectory(const std::string& path);

namespace {

// Directory names, fixed in the program; the keys of the same names may say otherwise,
// but the tree, the written file and the search always follow these.
constexpr std::string_view configHome = ".quillon";
constexpr std::string_view logsDirectory = "logs";
constexpr std::string_view hostsDirectory = "hosts";
constexpr std::string_view configDirectory = "config";

// Every line here may carry outside text (a path, a setting, a parser's message).
std::string line(std::string_view text) { return base::visible(text) + "\n"; }

void printLine(std::string_view text) {
  const std::string printed = line(text);
  std::fwrite(printed.data(), 1, printed.size(), stdout);
  std::fflush(stdout);
}

// The start-up's failures are lines on standard output, status 1.
std::unexpected<Refusal> failed(std::string lines) {
  return std::unexpected(Refusal{std::move(lines), Stream::Out, 1});
}

Outcome<std::string> home() {
  auto home = config::homeDir();
  if (!home) return failed(line(home.error().message));
  return *home;
}

// Only a status that says "no such file" leads to creating; anything else (present,
// present as a file, unreadable) leaves the path alone for later steps to report.
bool reportedMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// mkdir -p: each missing directory 0755 before the mask; the error names the directory
// that could not be made.
base::Status makeDirectories(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(base::systemError("mkdir", path, ENOTDIR));
  }
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  if (auto slash = trimmed.rfind('/'); slash != std::string_view::npos && slash > 0) {
    if (auto parent = makeDirectories(std::string(trimmed.substr(0, slash))); !parent) return parent;
  }
  if (::mkdir(path.c_str(), 0755) != 0) {
    int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return std::unexpected(base::systemError("mkdir", path, err));
  }
  return {};
}

std::string join(std::string_view dir, std::string_view name) {
  std::string path(dir);
  path += '/';
  path += name;
  return path;
}

}  // namespace

void keepMemoryPrivate() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

Outcome<void> createConfigDirectory(const std::string& path) {
  auto made = makeDirectories(path);
  if (!made) {
    return failed(line("error occurred writing config files, may not have correct permissions") +
                  line(made.error().message));
  }
  return {};
}

Outcome<void> directoryInit() {
  const auto dir = home();
  if (!dir) return std::unexpected(dir.error());
  const std::string work = join(*dir, configHome);
  if (reportedMissing(work)) {
    if (auto made = createConfigDirectory(work); !made) return made;
  }
  for (std::string_view name : {logsDirectory, hostsDirectory, configDirectory}) {
    const std::string sub = join(work, name);
    if (reportedMissing(sub)) {
      if (auto made = createConfigDirectory(sub); !made) return made;
    }
  }
  return {};
}

namespace {

Outcome<void> readSettings(const std::string& cfgFile) {
  if (auto made = directoryInit(); !made) return made;
  const auto dir = home();
  if (!dir) return std::unexpected(dir.error());
  const std::string work = join(*dir, configHome);
  const std::string configDir = join(work, configDirectory);

  config::setDefault("configHome", std::string(configHome));
  config::setDefault("hostsDirectory", join(work, hostsDirectory));
  config::setDefault("logsDirectory", join(work, logsDirectory));
  config::setDefault("configDirectory", configDir);
  config::setDefault("logLevel", "debug");
  config::setDefault("logfile", "log");
  config::enableEnvironment();
  config::writeConfigFile(configDir + "/config.toml");

  // A file named on the command line is asked for, so failing to read it is an error;
  // the searched file is optional and its failures pass in silence.
  if (!cfgFile.empty()) {
    if (auto read = config::readConfigFile(cfgFile); !read) {
      std::string reason = read.error().message;
      for (char& c : reason) {
        if (c == '\n' || c == '\r') c = ' ';  // one line, whatever the parser said
      }
      return failed(line("unable to read config file " + cfgFile + ": " + reason));
    }
    printLine("Using config file: " + cfgFile);
    return {};
  }

  auto found = config::findConfigFile(config::cleanPath(configDir + "/"), ".config");
  if (!found || !config::readConfigFile(*found)) return {};
  printLine("Using config file: " + *found);
  return {};
}

}  // namespace

int initConfig(const std::string& cfgFile, Settings& settings) {
  if (auto read = readSettings(cfgFile); !read) return refuse(read.error());
  // The host file code reads no settings itself: the commands pass it its directory.
  settings.hostsDirectory = config::getString("hostsDirectory");
  settings.configFile = cfgFile;
  return 0;
}

}  // namespace cmd
