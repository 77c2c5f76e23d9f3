// One of the tests' real database servers for a process outside the tests (the
// benchmarks): starts it with a login, prints where it listens, and keeps it running until
// standard input closes.
// Usage: real_server postgres|mariadb USER PASSWORD DATABASE [--tables N] [--browse]
// --tables N makes N empty tables in the login's database (schema public on PostgreSQL);
// --browse seeds the tests' database to browse (browse_seed.h) and prints its login too.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "support/browse_seed.h"
#include "support/servers.h"

int main(int argc, char** argv) {
  const bool kindOk = argc >= 5 && (std::string(argv[1]) == "postgres" || std::string(argv[1]) == "mariadb");
  int tables = 0;
  bool browse = false;
  bool argsOk = kindOk;
  for (int i = 5; argsOk && i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tables" && i + 1 < argc) {
      tables = std::atoi(argv[++i]);
    } else if (a == "--browse") {
      browse = true;
    } else {
      argsOk = false;
    }
  }
  if (!argsOk) {
    std::fputs("usage: real_server postgres|mariadb USER PASSWORD DATABASE [--tables N] [--browse]\n", stderr);
    return 2;
  }
  try {
    const auto& server = std::string(argv[1]) == "postgres" ? testsupport::postgres() : testsupport::mariadb();
    server.createLogin(argv[2], argv[3], argv[4]);
    if (tables > 0) {
      testsupport::seedManyTables(server, argv[4], testsupport::isPostgres(server) ? "public" : argv[4], argv[2],
                                  tables);
    }
    if (browse) {
      const auto& seed = testsupport::browseSeed(server);
      std::printf("browse_user=%s\nbrowse_password=%s\nbrowse_database=%s\nbrowse_schema=%s\nseed_seconds=%.2f\n",
                  seed.user.c_str(), seed.password.c_str(), seed.database.c_str(), seed.app.c_str(),
                  seed.seconds);
    }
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
