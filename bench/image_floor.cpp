// The floor of quillon's own image under the first frame of `quillon load`: the same
// libraries linked the same way (so the same static initialisers, relocation and page
// faults before main), and a main that only writes one fixed frame like the listing
// floor's, then waits for a key in raw mode. What quillon pays before its first frame
// beyond this is its own work: settings, the command tree, the terminal, the listing.
// Usage: image_floor (in a terminal; any key ends it)
#include <termios.h>
#include <unistd.h>

#include <string>

#include "cmd/cmd.h"

int main(int argc, char** argv) {
  // Never taken: it links in everything quillon links.
  if (argc > 1000) return cmd::Execute(argc, argv);
  std::string frame = "choose db to load, \"l\" or enter will load your choice\r\n\r\n";
  for (int i = 0; i < 10; ++i) frame += (i == 0 ? "\x1b[38;5;212m[x] host-0.example.org\x1b[0m\r\n" : "[ ] host.example.org\r\n");
  frame += "\r\nmenu exits in \x1b[38;5;79m60\x1b[0m seconds\r\n\r\nj/k, up/down: select";
  termios saved{}, raw{};
  const bool tty = ::tcgetattr(0, &saved) == 0;
  if (tty) {
    raw = saved;
    ::cfmakeraw(&raw);
    ::tcsetattr(0, TCSANOW, &raw);
  }
  if (::write(1, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
  char key;
  if (::read(0, &key, 1) < 0) return 1;
  if (tty) ::tcsetattr(0, TCSADRAIN, &saved);
  return 0;
}
