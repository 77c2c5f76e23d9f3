#pragma once
// Running the built quillon as a user runs it from a shell without a terminal: which
// binary, and the options of a run in a home of the test's own.
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

// $QUILLON_BIN where it is set (the benchmarks point it at the build they measure, and a
// suite can be run against an installed binary), otherwise the quillon of this build.
inline std::string quillonBinary() {
  const char* bin = std::getenv("QUILLON_BIN");
  return bin != nullptr && *bin != '\0' ? bin : QUILLON_BUILT_BINARY;
}

// quillon with args and HOME=home in a cleared environment that holds only HOME,
// PATH=/usr/bin:/bin and LANG=C.UTF-8, with a deadline of 20 s. A test changes what its
// case needs (more variables, input, the working directory) before runProcess.
inline ProcessOptions quillonOptions(const std::string& home, std::vector<std::string> args) {
  ProcessOptions o;
  o.program = quillonBinary();
  o.argv0 = "quillon";
  o.args = std::move(args);
  o.inheritEnv = false;
  o.env = {{"HOME", home}, {"PATH", "/usr/bin:/bin"}, {"LANG", "C.UTF-8"}};
  o.timeout = std::chrono::seconds(20);
  return o;
}

// The same run with env added to the environment, and standard output sent to
// stdoutFile when one is named.
inline ProcessResult runQuillon(const std::string& home, std::vector<std::string> args,
                                const std::map<std::string, std::string>& env = {},
                                std::string stdoutFile = {}) {
  ProcessOptions o = quillonOptions(home, std::move(args));
  for (const auto& [name, value] : env) o.env[name] = value;
  o.stdoutFile = std::move(stdoutFile);
  return runProcess(o);
}

}  // namespace testsupport
