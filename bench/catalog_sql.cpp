// Prints the statement the live screen sends for its tree, as it sends it to this
// server, so that the benchmarks can run the same one through psql.
// Usage: catalog_sql HOST PORT USER DATABASE, the password on standard input.
#include <poll.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "live/catalog.h"
#include "live/live.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: catalog_sql HOST PORT USER DATABASE < password\n", stderr);
    return 2;
  }
  live::Target target;
  target.host = argv[1];
  target.port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  target.user = argv[3];
  target.database = argv[4];
  std::getline(std::cin, target.password);
  auto session = live::Session::open(target);
  while (!session->connected()) {
    for (const auto& e : session->take()) {
      if (const auto* f = std::get_if<live::Failed>(&e)) {
        std::fprintf(stderr, "catalog_sql: %s\n", f->message.c_str());
        return 1;
      }
    }
    if (session->connected()) break;
    const live::Wait w = session->wants();
    pollfd p{session->socket(), 0, 0};
    if (w == live::Wait::Read || w == live::Wait::ReadWrite) p.events |= POLLIN;
    if (w == live::Wait::Write || w == live::Wait::ReadWrite) p.events |= POLLOUT;
    ::poll(&p, 1, 1000);
    session->ready((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0, (p.revents & POLLOUT) != 0);
  }
  std::fputs(live::treeStatement(*session).sql.c_str(), stdout);
  return 0;
}
