// One of the tests' real database servers for a process outside the tests (the
// benchmarks): starts it with a login, prints where it listens, and keeps it running until
// standard input closes.
// Usage: real_server postgres|mariadb USER PASSWORD DATABASE
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>

#include "support/servers.h"

int main(int argc, char** argv) {
  if (argc != 5 || (std::string(argv[1]) != "postgres" && std::string(argv[1]) != "mariadb")) {
    std::fputs("usage: real_server postgres|mariadb USER PASSWORD DATABASE\n", stderr);
    return 2;
  }
  try {
    const auto& server = std::string(argv[1]) == "postgres" ? testsupport::postgres() : testsupport::mariadb();
    server.createLogin(argv[2], argv[3], argv[4]);
    std::printf("host=%s\nport=%u\nsocket=%s\nversion=%s\n", server.host().c_str(),
                static_cast<unsigned>(server.port()), server.socket().c_str(), server.version().c_str());
    std::fflush(stdout);
    char buf[256];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {}
  } catch (const std::exception& e) {
    std::fprintf(stderr, "real_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
