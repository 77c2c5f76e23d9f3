// terminfo checks before ncurses takes the terminal. Kept apart because <term.h> defines
// a macro for every capability name (lines, columns, tab, ...).
// Our own headers come first, before <term.h>'s macros exist.
#include "widgets/internal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>
#include <ncursesw/term.h>

namespace widgets {
namespace {

bool present(const char* s) { return s != nullptr && s != reinterpret_cast<const char*>(-1); }

// A capability's text where the entry has one without padding delays, else fallback.
std::string capability(const char* name, const char* fallback) {
  const char* s = ::tigetstr(name);
  if (!present(s) || std::strstr(s, "$<") != nullptr) return fallback;
  return s;
}

}  // namespace

base::Result<std::string> probeTerminal(const char* name, int fd) {
  if (name == nullptr || *name == '\0') return std::unexpected(base::Error{"terminal type not set: TERM is empty"});
  int err = 0;
  // With an error slot, setupterm reports instead of ending the process.
  if (::setupterm(name, fd, &err) != OK) {
    // setupterm says "not found" also when it could not open the entry at all.
    if (int probe = ::open("/", O_RDONLY | O_CLOEXEC); probe >= 0) {
      ::close(probe);
    } else if (errno == EMFILE || errno == ENFILE) {
      return std::unexpected(base::Error{std::string("cannot read the terminal entry ") + name + ": " + base::errnoText(errno), errno});
    }
    if (err == 0) return std::unexpected(base::Error{std::string("terminal entry not found: ") + name});
    if (err == 1) return std::unexpected(base::Error{std::string("terminal cannot be driven: ") + name + " is a hardcopy terminal"});
    return std::unexpected(base::Error{"terminfo database could not be found"});
  }
  bool addressable = present(::tigetstr("cup"));
  std::string reset;
  reset += "\x1b[?1000l\x1b[?1002l\x1b[?1006l";  // xterm mouse reporting off
  reset += capability("sgr0", "\x1b[0m");
  reset += capability("rmkx", "");
  reset += capability("rmcup", "\x1b[?1049l");
  reset += capability("cnorm", "\x1b[?25h");
  ::del_curterm(cur_term);
  if (!addressable) {
    return std::unexpected(base::Error{std::string("terminal cannot be driven: ") + name + " has no cursor addressing"});
  }
  return reset;
}

}  // namespace widgets
