#pragma once
// The pieces of the event log that tests and benchmarks reach directly: level selection,
// the quoting rule, line formatting as a pure function, the fatal report line, and
// logToFile (the half of Lgr that runs once the log file path is known).
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "logger/logger.h"

namespace logger {

// A higher number is more verbose; an entry is written when its number is at most the
// threshold.
enum class Level { Error = 2, Warn = 3, Info = 4, Debug = 5 };

// Plain key=value lines for files and pipes; coloured lines for a terminal.
enum class Form { Plain, Terminal };

// When a line is made: the local broken-down time (with tm_gmtoff) for the plain form, and
// whole seconds since the process started for the terminal form.
struct Stamp {
  std::tm local{};
  long long elapsed = 0;
};

// The stamp for now, in the process's time zone.
Stamp stampNow();
// The stamp for a given instant, in the process's time zone (tests set TZ and call tzset).
Stamp stampAt(std::time_t when, long long elapsed);

// "info", "warn" and "error", matched exactly; anything else has no level.
std::optional<Level> levelFromType(std::string_view type);

// Appends value by the quoting rule: bare when made only of ASCII letters, digits and
// - . _ / @ ^ +, otherwise in double quotes with escapes.
void appendQuoted(std::string& out, std::string_view value);
std::string quoted(std::string_view value);

// One whole line, newline included.
std::string formatLine(Level level, std::string_view message,
                       const std::map<std::string, std::string>& fields, const Stamp& stamp,
                       Form form);

// "YYYY/MM/DD HH:MM:SS " + message shown through base::visible, with a newline unless
// message ends with one.
std::string fatalLine(std::string_view message, const std::tm& local);

// The per-call logger: where lines go, how verbose, and the line form once decided.
struct CallLogger {
  int fd = 2;
  std::string name = "/dev/stderr";  // names the destination in a write error
  int threshold = static_cast<int>(Level::Info);
  std::optional<Form> form;  // decided when the call formats its first line
};

// Opens path for appending (creating it), falls back to standard error when that fails,
// then writes the entry's line; reports every failure on the terminal, never to the caller.
void logToFile(const Log& entry, const std::string& path, CallLogger& log);

}  // namespace logger
