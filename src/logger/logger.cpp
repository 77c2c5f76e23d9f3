#include "logger/logger.h"

#include "config/config.h"
#include "logger/line.h"

namespace logger {

void Lgr(const Log& entry) {
  CallLogger log;
  // Only the exact lower-case word turns on debug; no entry the program makes needs it.
  if (config::getString("loglevel") == "debug") log.threshold = static_cast<int>(Level::Debug);
  const std::string path =
      config::getString("logsdirectory") + "/" + config::getString("logfile");
  logToFile(entry, path, log);
}

}  // namespace logger
