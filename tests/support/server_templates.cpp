// The ctest fixture of the shared server templates (see resetServerTemplates in
// servers.h): before the first test that may start a server, a fresh directory for them;
// after the last, nothing left.
// Usage: server_templates reset|remove FILE
#include <cstdio>
#include <exception>
#include <string>

#include "support/servers.h"

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "reset" && mode != "remove") {
    std::fputs("usage: server_templates reset|remove FILE\n", stderr);
    return 2;
  }
  try {
    if (mode == "reset") {
      testsupport::resetServerTemplates(argv[2]);
    } else {
      testsupport::removeServerTemplates(argv[2]);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server_templates: %s\n", e.what());
    return 1;
  }
  return 0;
}
