#pragma once
// Running a helper program of the connect package (the keyring's tool): found on PATH,
// given its input in memory, its output captured, in a session of its own without the
// terminal, and killed when its time is up or a signal ends this process.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace conn::detail {

// The first executable `program` on PATH, as execvp would find it; "" when there is none.
std::string programOnPath(std::string_view program);

struct Ran {
  bool ok = false;  // it exited with status 0 in time
  std::string why;  // otherwise "exited with status 1", "timed out after 10 s", ...
  std::string out, err;
};

// Runs program (a path) with argv, this process's environment and input on its standard
// input, for at most limit. Error: it could not be started.
base::Result<Ran> runProgram(const std::string& program, const std::vector<std::string>& argv,
                             const std::string& input, std::chrono::seconds limit);

}  // namespace conn::detail
