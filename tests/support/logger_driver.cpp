// Records events for tests that run many writers at once: logger_driver PATH COUNT TAG
// appends COUNT info entries to PATH, each with the field n=TAG-index.
#include <cstdlib>
#include <string>

#include "logger/line.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string path = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::string tag = argv[3];
  for (long i = 0; i < count; ++i) {
    logger::CallLogger log;
    logger::Log entry{"info", {{"n", tag + "-" + std::to_string(i)}}, "concurrent event"};
    logger::logToFile(entry, path, log);
  }
  return 0;
}
