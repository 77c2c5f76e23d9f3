// The only file that talks to ncurses: the terminal session, the ncurses Canvas and the
// event loop.
#include <fcntl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "term/term.h"
#include "widgets/internal.h"
#include "widgets/widgets.h"

namespace widgets {
namespace {

// xterm's values for the 256-colour palette, to find the nearest colour on terminals
// with only 8 or 16.
struct Rgb {
  int r, g, b;
};

Rgb paletteRgb(int c) {
  static constexpr Rgb base[16] = {{0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
                                   {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
                                   {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
                                   {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  if (c < 16) return base[c];
  if (c < 232) {
    static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
    int i = c - 16;
    return {level[i / 36], level[(i / 6) % 6], level[i % 6]};
  }
  int grey = 8 + 10 * (c - 232);
  return {grey, grey, grey};
}

int nearestColour(int c, int available) {
  if (c < 0 || c > 255) return -1;
  if (c < available) return c;
  if (available <= 0) return -1;
  // The bright half of the basic sixteen is, by convention, the plain half on eight.
  if (available == 8 && c >= 8 && c < 16) return c - 8;
  int limit = std::min(available, 16);
  Rgb want = paletteRgb(c);
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < limit; ++i) {
    Rgb have = paletteRgb(i);
    long d = long(have.r - want.r) * (have.r - want.r) + long(have.g - want.g) * (have.g - want.g) +
             long(have.b - want.b) * (have.b - want.b);
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

bool isUtf8Codeset() {
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// ncursesw draws wide and combining characters only in a UTF-8 locale. A user whose
// environment names none (C or POSIX) still gets one for the character type alone.
void chooseLocale() {
  const char* name = std::setlocale(LC_CTYPE, "");
  if (isUtf8Codeset()) return;
  std::string current = name ? name : "C";
  if (current == "C" || current == "POSIX") {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, current.c_str());
  }
}

// Everything the session set up, undone in the reverse order by the destructor, so every
// return from run() leaves the terminal as it found it.
struct Session {
  int fd = -1;
  int inputFd = -1;
  bool ownFd = false;
  ::termios saved{};
  bool armed = false;
  FILE* out = nullptr;
  FILE* in = nullptr;
  SCREEN* screen = nullptr;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (screen != nullptr) {
      ::endwin();
      ::delscreen(screen);
    }
    if (out != nullptr) std::fclose(out);
    if (in != nullptr) std::fclose(in);
    if (armed) {
      ::tcsetattr(fd, TCSADRAIN, &saved);
      term::disarmEmergency();
    }
    if (ownFd) ::close(fd);
  }

  base::Status open() {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      ownFd = true;
      inputFd = fd;
      return {};
    }
    int err = errno;
    if (::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO)) {
      fd = STDOUT_FILENO;
      inputFd = STDIN_FILENO;
      return {};
    }
    return std::unexpected(base::Error{"unable to open the terminal: " + base::systemErrorText("open", "/dev/tty", err), err});
  }

  base::Status checkTerminalType(const char* name) {
    auto reset = probeTerminal(name, fd);
    if (!reset) return std::unexpected(reset.error());
    if (::tcgetattr(fd, &saved) != 0) {
      int e = errno;
      return std::unexpected(base::Error{"unable to read the terminal's settings: " + base::systemErrorText("tcgetattr", "", e), e});
    }
    // Armed before newterm: ncurses then leaves SIGTERM and SIGINT to our handler.
    term::armEmergency(fd, saved, *reset);
    armed = true;
    return {};
  }

  base::Status start(const char* name) {
    // Copies for the stdio streams ncurses wants, so closing them leaves fd alone.
    int outFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int inFd = ::fcntl(inputFd, F_DUPFD_CLOEXEC, 0);
    if (outFd >= 0) out = ::fdopen(outFd, "w");
    if (inFd >= 0) in = ::fdopen(inFd, "r");
    if (out == nullptr || in == nullptr) {
      int e = errno;
      if (out == nullptr && outFd >= 0) ::close(outFd);
      if (in == nullptr && inFd >= 0) ::close(inFd);
      return std::unexpected(base::Error{"unable to open the terminal: " + base::systemErrorText("fdopen", "", e), e});
    }
    screen = ::newterm(name, out, in);
    if (screen == nullptr) return std::unexpected(base::Error{std::string("unable to start the screen on terminal ") + name});
    ::set_term(screen);
    return {};
  }
};

class CursesCanvas : public Canvas {
 public:
  int width() const override { return COLS; }
  int height() const override { return LINES; }

  int put(int x, int y, std::string_view text, Style style) override {
    if (y < 0 || y >= LINES) return 0;
    int used = 0;
    auto [attr, pair] = look(style);
    for (const auto& g : splitGraphemes(text)) {
      if (x >= COLS) break;
      if (x >= 0) {
        if (x + g.width > COLS) {
          cell(x, y, U" ", attr, pair);
          ++used;
          break;
        }
        cell(x, y, decodeUtf8(g.text), attr, pair);
        used += g.width;
      }
      x += g.width;
    }
    return used;
  }

  void fill(Rect r, Style style) override {
    auto [attr, pair] = look(style);
    for (int y = std::max(0, r.y); y < std::min(LINES, r.y + r.height); ++y) {
      for (int x = std::max(0, r.x); x < std::min(COLS, r.x + r.width); ++x) cell(x, y, U" ", attr, pair);
    }
  }

  void showCursor(int x, int y) override { cursor_ = std::pair{x, y}; }

  void begin() {
    cursor_.reset();
    erase();
  }

  void finish() {
    if (cursor_ && cursor_->first >= 0 && cursor_->first < COLS && cursor_->second >= 0 && cursor_->second < LINES) {
      move(cursor_->second, cursor_->first);
      curs_set(1);
    } else {
      curs_set(0);
    }
    wnoutrefresh(stdscr);
    doupdate();
  }

  // With NO_COLOR, colours are never started: every cell keeps the terminal's own colours,
  // and only reverse video (the focus) is left of the attributes.
  void startColours() {
    plain_ = term::noColourRequested();
    if (plain_ || !::has_colors() || ::start_color() != OK) return;
    colours_ = COLORS;
    defaultColours_ = ::use_default_colors() == OK;
  }

 private:
  static void cell(int x, int y, const std::u32string& cps, attr_t attr, short pair) {
    wchar_t wide[CCHARW_MAX + 1] = {};
    size_t n = std::min<size_t>(cps.size(), CCHARW_MAX);
    for (size_t i = 0; i < n; ++i) wide[i] = static_cast<wchar_t>(cps[i]);
    cchar_t cc;
    if (::setcchar(&cc, wide, attr, pair, nullptr) == OK) mvadd_wch(y, x, &cc);
  }

  std::pair<attr_t, short> look(Style style) {
    attr_t attr = A_NORMAL;
    if (style.reverse) attr |= A_REVERSE;
    if (style.bold && !plain_) attr |= A_BOLD;
    return {attr, pairFor(style.fg, style.bg)};
  }

  short pairFor(int fg, int bg) {
    if (colours_ == 0) return 0;
    fg = nearestColour(fg, colours_);
    bg = nearestColour(bg, colours_);
    if (!defaultColours_) {
      if (fg < 0) fg = COLOR_WHITE;
      if (bg < 0) bg = COLOR_BLACK;
    }
    if (fg < 0 && bg < 0) return 0;
    auto key = std::pair{fg, bg};
    if (auto it = pairs_.find(key); it != pairs_.end()) return it->second;
    int next = static_cast<int>(pairs_.size()) + 1;
    if (next >= std::min(COLOR_PAIRS, 32767)) return 0;  // out of pairs: terminal default
    auto number = static_cast<short>(next);
    if (::init_pair(number, static_cast<short>(fg), static_cast<short>(bg)) != OK) return 0;
    pairs_.emplace(key, number);
    return number;
  }

  std::optional<std::pair<int, int>> cursor_;
  int colours_ = 0;
  bool defaultColours_ = false;
  bool plain_ = false;
  std::map<std::pair<int, int>, short> pairs_;
};

// Cursor and editing keys as terminals send them outside keypad mode, for terminals (and
// multiplexers) that ignore the request to switch it on.
void defineFallbackKeys() {
  static const std::pair<const char*, int> keys[] = {
      {"\x1b[A", KEY_UP},   {"\x1b[B", KEY_DOWN}, {"\x1b[C", KEY_RIGHT}, {"\x1b[D", KEY_LEFT},
      {"\x1b[H", KEY_HOME}, {"\x1b[F", KEY_END},  {"\x1bOA", KEY_UP},    {"\x1bOB", KEY_DOWN},
      {"\x1bOC", KEY_RIGHT}, {"\x1bOD", KEY_LEFT}, {"\x1bOH", KEY_HOME},  {"\x1bOF", KEY_END},
      {"\x1b[1~", KEY_HOME}, {"\x1b[4~", KEY_END}, {"\x1b[7~", KEY_HOME}, {"\x1b[8~", KEY_END},
      {"\x1b[3~", KEY_DC},  {"\x1b[Z", KEY_BTAB},
  };
  for (const auto& [seq, code] : keys) {
    if (::key_defined(seq) == 0) ::define_key(seq, code);
  }
}

std::optional<Key> keyFromCode(int code) {
  switch (code) {
    case KEY_UP: return Key{Key::Kind::Up};
    case KEY_DOWN: return Key{Key::Kind::Down};
    case KEY_LEFT: return Key{Key::Kind::Left};
    case KEY_RIGHT: return Key{Key::Kind::Right};
    case KEY_HOME: return Key{Key::Kind::Home};
    case KEY_END: return Key{Key::Kind::End};
    case KEY_BACKSPACE: return Key{Key::Kind::Backspace};
    case KEY_DC: return Key{Key::Kind::Delete};
    case KEY_BTAB: return Key{Key::Kind::BackTab};
    case KEY_ENTER: return Key{Key::Kind::Enter};
    case KEY_PPAGE: return Key{Key::Kind::PageUp};
    case KEY_NPAGE: return Key{Key::Kind::PageDown};
    default: return std::nullopt;
  }
}

Key keyFromChar(wint_t c) {
  switch (c) {
    case 3: return Key{Key::Kind::CtrlC};
    case '\t': return Key{Key::Kind::Tab};
    case '\r':
    case '\n': return Key{Key::Kind::Enter};
    case 27: return Key{Key::Kind::Escape};
    case 8:
    case 127: return Key{Key::Kind::Backspace};
    default: break;
  }
  if (c < 0x20 || c == 0x7f) return Key{Key::Kind::Other};
  return Key{Key::Kind::Rune, static_cast<char32_t>(c)};
}

}  // namespace

struct Application::Impl {
  Element* root = nullptr;
  Element* focus = nullptr;
  bool mouse = false;
  bool stopping = false;
};

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

void Application::setRoot(Element* root) { impl_->root = root; }
void Application::setFocus(Element* element) { impl_->focus = element; }
void Application::enableMouse(bool on) { impl_->mouse = on; }
void Application::stop() { impl_->stopping = true; }

base::Status Application::run() {
  impl_->stopping = false;
  chooseLocale();
  const char* termName = std::getenv("TERM");

  Session session;
  if (auto s = session.open(); !s) return s;
  if (auto s = session.checkTerminalType(termName); !s) return s;
  if (auto s = session.start(termName); !s) return s;

  ::raw();
  ::noecho();
  ::nonl();
  ::keypad(stdscr, TRUE);
  ::set_escdelay(25);
  defineFallbackKeys();
  if (impl_->mouse) {
    ::mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED, nullptr);
    ::mouseinterval(0);  // report the press at once instead of waiting to see a click
  }
  CursesCanvas canvas;
  canvas.startColours();

  auto draw = [&] {
    canvas.begin();
    if (impl_->root) impl_->root->draw(canvas, Rect{0, 0, COLS, LINES});
    canvas.finish();
  };
  draw();
  int failures = 0;
  while (!impl_->stopping) {
    wint_t ch = 0;
    int r = ::wget_wch(stdscr, &ch);
    if (r == ERR) {
      // A terminal that went away keeps failing; give up rather than spin.
      if (errno != EINTR && ++failures > 100) {
        return std::unexpected(base::Error{"terminal input failed"});
      }
      continue;
    }
    failures = 0;
    Element* target = impl_->focus ? impl_->focus : impl_->root;
    if (r == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        // ncurses has already taken the new size; drawing again is all that is left.
      } else if (ch == KEY_MOUSE) {
        // A press and its release read in one go come back as one KEY_MOUSE with both
        // events queued, the latest first; take them all, in the order they happened.
        std::vector<MEVENT> events;
        MEVENT ev{};
        while (events.size() < 32 && getmouse(&ev) == OK) events.push_back(ev);
        for (auto it = events.rbegin(); it != events.rend() && !impl_->stopping; ++it) {
          if ((it->bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) && impl_->root) {
            impl_->root->handleMouse(Mouse{it->x, it->y, true});
          }
        }
      } else if (auto key = keyFromCode(static_cast<int>(ch)); key && target) {
        target->handleKey(*key);
      }
    } else {
      Key key = keyFromChar(ch);
      if (key.kind == Key::Kind::CtrlC) break;
      if (target) target->handleKey(key);
    }
    if (!impl_->stopping) draw();
  }
  // A terminal without an alternate screen (the Linux console) would keep the last
  // picture under the shell's next prompt.
  ::clear();
  ::refresh();
  return {};
}

}  // namespace widgets
