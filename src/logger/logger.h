#pragma once
// The event log (one key=value line per event, appended to the log file) and the fatal
// report (one timestamped line on standard error, then exit status 1).
#include <map>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace logger {

// One event: Type "info", "warn" or "error" selects the level; Fields are written after
// the message LogDetail. Never put a password in here.
struct Log {
  std::string Type;
  std::map<std::string, std::string> Fields;
  std::string LogDetail;
};

// Appends one line for the entry to logsdirectory + "/" + logfile. Never fails back to
// the caller: an unusable log file sends the entry to standard error instead.
void Lgr(const Log& entry);

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error in one write and
// ends the process with std::exit(1), so atexit handlers still run.
[[noreturn]] void fatalReport(std::string_view message);
[[noreturn]] void fatalReport(const base::Error& error);

}  // namespace logger
