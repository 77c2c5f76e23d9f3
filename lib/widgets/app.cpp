// The only file that talks to ncurses: the terminal session, the ncurses Canvas and the
// event loop.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <langinfo.h>
#include <termios.h>
#include <unistd.h>

#define NCURSES_WIDECHAR 1
#include <ncursesw/curses.h>

#include <algorithm>
#include <chrono>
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

#include "base/files.h"
#include "base/text.h"
#include "term/signals.h"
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

// ncurses keeps a size in a short, and its windows cost about 100 bytes a cell, three
// times over: what it is given stays within 32,767 a side and a million cells, several
// times the largest real screens. A terminal that reports more is drawn in its top part.
struct Size {
  int rows, cols;
};

Size clampedSize(int rows, int cols) {
  constexpr int maxSide = 32767;
  constexpr long maxCells = 1L << 20;
  rows = std::min(rows, maxSide);
  cols = std::min(cols, maxSide);
  if (long(rows) * cols > maxCells) rows = static_cast<int>(std::max(1L, maxCells / cols));
  return {rows, cols};
}

// For its start, ncurses takes LINES and COLUMNS over the terminal's size: a size it
// cannot hold is handed to it that way, clamped, and the variables are put back after.
class StartSize {
 public:
  explicit StartSize(int fd) {
    ::winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    const Size size = clampedSize(ws.ws_row, ws.ws_col);
    if (size.rows == ws.ws_row && size.cols == ws.ws_col) return;
    set_ = true;
    keep("LINES", lines_);
    keep("COLUMNS", columns_);
    ::setenv("LINES", std::to_string(size.rows).c_str(), 1);
    ::setenv("COLUMNS", std::to_string(size.cols).c_str(), 1);
  }
  ~StartSize() {
    if (!set_) return;
    restore("LINES", lines_);
    restore("COLUMNS", columns_);
  }
  StartSize(const StartSize&) = delete;
  StartSize& operator=(const StartSize&) = delete;

 private:
  static void keep(const char* name, std::optional<std::string>& value) {
    if (const char* v = std::getenv(name)) value = v;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  bool set_ = false;
  std::optional<std::string> lines_, columns_;
};

// Everything the session set up, undone in the reverse order by the destructor, so every
// return from run() leaves the terminal as it found it.
struct Session {
  base::Fd tty;  // /dev/tty when it opened; fd is then its number
  int fd = -1;
  int inputFd = -1;
  base::Fd feed;  // what ncurses reads comes through here (see run)
  base::Fd winchRead, winchWrite;
  // The window-change handler only pokes a pipe that the loop polls beside the input.
  // With SIGWINCH taken, ncurses installs no handler of its own, so it never reads the
  // size behind the loop's back: every size it gets is clamped.
  std::optional<term::ResizeNotice> resized;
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
    resized.reset();
    if (armed) {
      ::tcsetattr(fd, TCSADRAIN, &saved);
      term::disarmEmergency();
    }
  }

  base::Status open() {
    tty.reset(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (tty) {
      fd = tty.get();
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
    // A copy of the terminal for the output stream ncurses wants, so closing it leaves
    // fd alone; its input is a pipe that the loop fills.
    base::Fd outCopy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    base::Fd feedRead;
    if (int ends[2]; ::pipe2(ends, O_CLOEXEC) == 0) {
      feedRead.reset(ends[0]);
      feed.reset(ends[1]);
      ::fcntl(feed.get(), F_SETFL, O_NONBLOCK);
    }
    // Each stream takes over its descriptor.
    if (outCopy && (out = ::fdopen(outCopy.get(), "w")) != nullptr) outCopy.release();
    if (feedRead && (in = ::fdopen(feedRead.get(), "r")) != nullptr) feedRead.release();
    if (out == nullptr || in == nullptr) {
      int e = errno;
      return std::unexpected(base::Error{"unable to open the terminal: " + base::systemErrorText("fdopen", "", e), e});
    }
    // Without the pipe the handler still keeps SIGWINCH from ncurses; the signal then
    // only interrupts the loop's wait.
    if (int ends[2]; ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      winchRead.reset(ends[0]);
      winchWrite.reset(ends[1]);
    }
    resized.emplace(winchWrite ? winchWrite.get() : -1);
    {
      StartSize size(fd);
      screen = ::newterm(name, out, in);
    }
    if (screen == nullptr) return std::unexpected(base::Error{std::string("unable to start the screen on terminal ") + name});
    ::set_term(screen);
    return {};
  }

  void drainWinch() {
    char drain[64];
    while (winchRead && ::read(winchRead.get(), drain, sizeof drain) > 0) {}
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
    for (const auto& g : base::splitGraphemes(text)) {
      if (x >= COLS) break;
      if (x >= 0) {
        if (x + g.width > COLS) {
          cell(x, y, U" ", attr, pair);
          ++used;
          break;
        }
        cell(x, y, base::codePoints(g.text), attr, pair);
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
    term::SignalBlock whole;  // a restore waits until the frame's sequences are complete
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

// The codes ncurses gives the keys it knows only by their sequence.
std::map<int, Key::Kind>& extendedKeys() {
  static std::map<int, Key::Kind> keys;
  return keys;
}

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
  // Ctrl+arrows and Ctrl+Enter, in xterm's forms: ncurses gives them codes of its own
  // where the terminal's description has them, and these where it has not.
  static const std::pair<const char*, Key::Kind> extended[] = {
      {"\x1b[1;5D", Key::Kind::CtrlLeft}, {"\x1b[1;5C", Key::Kind::CtrlRight},
      {"\x1b[5D", Key::Kind::CtrlLeft},   {"\x1b[5C", Key::Kind::CtrlRight},
      {"\x1b[27;5;13~", Key::Kind::CtrlEnter}, {"\x1b[13;5u", Key::Kind::CtrlEnter},
  };
  int next = KEY_MAX + 1;
  for (const auto& [seq, kind] : extended) {
    int code = ::key_defined(seq);
    if (code == 0) {
      while (::keyname(next) != nullptr && next < KEY_MAX + 64) ++next;
      if (::define_key(seq, next) != OK) continue;
      code = next++;
    }
    if (code > 0) extendedKeys()[code] = kind;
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
    case KEY_F(5): return Key{Key::Kind::F5};
    case KEY_F(6): return Key{Key::Kind::F6};
    default:
      if (auto it = extendedKeys().find(code); it != extendedKeys().end()) return Key{it->second};
      return std::nullopt;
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
  if (c >= 1 && c <= 26) return Key{Key::Kind::Ctrl, static_cast<char32_t>('a' + c - 1)};
  if (c < 0x20 || c == 0x7f) return Key{Key::Kind::Other};
  return Key{Key::Kind::Rune, static_cast<char32_t>(c)};
}

// How many bytes at the start of bytes are characters the loop may take without ncurses:
// printable UTF-8 characters, whole, and the single-byte keys Tab, Enter, Backspace and
// Ctrl+C. It stops at anything else (ESC, which may start a key sequence, another
// control, a malformed or cut character).
size_t plainPrefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      if (b < 0x20 && b != '\t' && b != '\r' && b != '\n' && b != 8 && b != 3) break;
      ++i;
      continue;
    }
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > bytes.size()) break;
    char32_t cp = b & (len == 2 ? 0x1Fu : len == 3 ? 0x0Fu : 0x07u);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      auto c = static_cast<unsigned char>(bytes[i + k]);
      ok = ok && (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    if (!ok || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0x80 && cp < 0xA0))
      break;
    i += len;
  }
  return i;
}

// Where the incomplete end of bytes begins (bytes.size() when there is none): the start
// of a UTF-8 character cut short, or from the last ESC on, a proper prefix of a key
// sequence ncurses knows.
size_t incompleteTail(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len > back) return bytes.size() - back;
    break;
  }
  size_t esc = bytes.rfind('\x1b');
  if (esc != std::string_view::npos && bytes.size() - esc < 16) {
    std::string tail(bytes.substr(esc));
    if (::key_defined(tail.c_str()) < 0) return esc;
  }
  return bytes.size();
}

}  // namespace

struct Application::Impl {
  Element* root = nullptr;
  Element* focus = nullptr;
  bool mouse = false;
  bool stopping = false;
  bool ctrlCIsKey = false;
  Watcher* watcher = nullptr;
};

Application::Application() : impl_(std::make_unique<Impl>()) {}
Application::~Application() = default;

void Application::setRoot(Element* root) { impl_->root = root; }
void Application::setFocus(Element* element) { impl_->focus = element; }
void Application::enableMouse(bool on) { impl_->mouse = on; }
void Application::watch(Watcher* watcher) { impl_->watcher = watcher; }
void Application::deliverCtrlC(bool on) { impl_->ctrlCIsKey = on; }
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

  // The size is read here alone (see onWinch), after a window change and after every
  // other signal (a stop, say), so that the next frame is drawn at it, once.
  auto takeSize = [&] {
    ::winsize ws{};
    if (::ioctl(session.fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
    const Size size = clampedSize(ws.ws_row, ws.ws_col);
    if (size.rows != LINES || size.cols != COLS) ::resizeterm(size.rows, size.cols);
  };

  auto draw = [&] {
    canvas.begin();
    if (impl_->root) impl_->root->draw(canvas, Rect{0, 0, COLS, LINES});
    canvas.finish();
  };
  // One input event; false for the one that ends the loop (Ctrl+C).
  auto handle = [&](int r, wint_t ch) {
    Element* target = impl_->focus ? impl_->focus : impl_->root;
    if (r == KEY_CODE_YES) {
      if (ch == KEY_RESIZE) {
        takeSize();  // whatever told ncurses, the size is read and clamped here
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
      if (key.kind == Key::Kind::CtrlC && !impl_->ctrlCIsKey) return false;
      if (target) target->handleKey(key);
    }
    return true;
  };
  // ncurses reads its input one byte per system call, which costs a paste (thousands of
  // keys at once) far more than drawing it does. So the loop reads the terminal itself,
  // in blocks: plain characters go straight to the focus, and the rest of a block (from
  // an ESC or another control on) goes to ncurses through a pipe, to be made into keys
  // (arrows, function keys, mouse reports). All the input already waiting is handled
  // before the next frame; input that keeps coming is still shown a few times a second.
  // The keys ncurses has made of what the pipe holds: -1 when one ends the loop, else
  // how many there were.
  auto fromNcurses = [&] {
    wint_t ch = 0;
    int count = 0;
    for (int r; !impl_->stopping && (r = ::wget_wch(stdscr, &ch)) != ERR; ++count)
      if (!handle(r, ch)) return -1;
    return count;
  };
  auto toNcurses = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(session.feed.get(), bytes.data(), bytes.size());
      if (n <= 0) return;  // cannot happen: the pipe is emptied after every block
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  };
  auto waiting = [&](int timeoutMs) {
    ::pollfd p{session.inputFd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
  };
  ::wtimeout(stdscr, 0);  // ncurses only ever reads what the pipe already holds
  std::string carry;      // the incomplete end of the last block
  draw();
  int failures = 0;
  bool ended = false;
  while (!ended && !impl_->stopping) {
    // A key ncurses still holds (a resize it noticed while drawing) gets its frame.
    if (int got = fromNcurses(); got != 0) {
      if (got < 0) break;
      if (!impl_->stopping) draw();
      continue;
    }
    // Bytes held back from the last block that nothing completes (a lone Escape, say)
    // are what they are.
    if (!carry.empty() && !waiting(25)) {
      toNcurses(carry);
      carry.clear();
      if (fromNcurses() < 0) break;
      if (!impl_->stopping) draw();
      continue;
    }
    // The watcher's descriptor and timer join the wait only when it asks for them: with
    // neither, nothing wakes the loop but a key or a signal.
    const Wait want = impl_->watcher ? impl_->watcher->wait() : Wait{};
    ::pollfd p[3] = {{session.inputFd, POLLIN, 0}, {session.winchRead.get(), POLLIN, 0}, {-1, 0, 0}};
    if (want.fd >= 0 && (want.read || want.write)) {
      p[2].fd = want.fd;
      p[2].events = static_cast<short>((want.read ? POLLIN : 0) | (want.write ? POLLOUT : 0));
    }
    int timeoutMs = -1;
    if (want.until) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*want.until - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000));
    }
    // poll skips an entry whose descriptor is negative: the missing winch pipe too.
    const int ready = ::poll(p, 3, timeoutMs);
    if (ready < 0 && errno != EINTR) return std::unexpected(base::systemError("poll", "", errno));
    const short watched = ready > 0 && p[2].fd >= 0 ? p[2].revents : 0;
    const bool due = ready >= 0 && want.until && std::chrono::steady_clock::now() >= *want.until;
    if (watched != 0 || due) {
      const bool failed = (watched & (POLLERR | POLLHUP | POLLNVAL)) != 0;
      impl_->watcher->ready(failed || (watched & POLLIN), failed || (watched & POLLOUT), due);
      if (impl_->stopping) break;
      // Keys or a resize that came at the same time are taken below, and drawn with it.
      if (p[0].revents == 0 && p[1].revents == 0) {
        draw();
        continue;
      }
    }
    if (ready == 0) continue;  // a timer asked for and gone meanwhile
    if (ready < 0 || (p[1].revents & POLLIN)) {
      session.drainWinch();
      // Drawn before ncurses is asked for keys: it would first repaint the old frame
      // into the new size.
      takeSize();
      draw();
      continue;
    }
    const auto batchEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    do {
      char bytes[4096];
      ssize_t n = ::read(session.inputFd, bytes, sizeof bytes);
      if (n <= 0) {
        // A terminal that went away keeps failing; give up rather than spin.
        if ((n == 0 || errno != EINTR) && ++failures > 100) {
          return std::unexpected(base::Error{"terminal input failed"});
        }
        break;
      }
      failures = 0;
      carry.append(bytes, static_cast<size_t>(n));
      const size_t taken = plainPrefix(carry);
      std::string_view plain(carry.data(), taken);
      while (!plain.empty() && !ended && !impl_->stopping) {
        // A run of printable characters (a paste) goes to the focus at once where it
        // takes them so; otherwise, and for the keys among them, one key at a time.
        size_t run = 0;
        while (run < plain.size() && static_cast<unsigned char>(plain[run]) >= 0x20 && plain[run] != 0x7f) ++run;
        Element* target = impl_->focus ? impl_->focus : impl_->root;
        if (run > 0 && target && target->handleText(plain.substr(0, run))) {
          plain.remove_prefix(run);
          continue;
        }
        std::string_view keys = plain.substr(0, std::max<size_t>(run, 1));
        plain.remove_prefix(keys.size());
        while (!keys.empty() && !impl_->stopping) {
          const base::Utf8Char c = base::decodeUtf8(keys);  // whole: plainPrefix took it
          keys.remove_prefix(c.length);
          if (!handle(OK, static_cast<wint_t>(c.cp))) {
            ended = true;
            break;
          }
        }
      }
      std::string rest = carry.substr(taken);
      carry.clear();
      if (ended || impl_->stopping || rest.empty()) continue;
      // What a block ends with may be the start of a character or a key sequence whose
      // other bytes are still on their way; it waits for the next block.
      carry = rest.substr(incompleteTail(rest));
      rest.resize(rest.size() - carry.size());
      toNcurses(rest);
      ended = fromNcurses() < 0;
    } while (!ended && !impl_->stopping && std::chrono::steady_clock::now() < batchEnd && waiting(0));
    if (!ended && !impl_->stopping) draw();
  }
  // A terminal without an alternate screen (the Linux console) would keep the last
  // picture under the shell's next prompt.
  ::clear();
  ::refresh();
  return {};
}

}  // namespace widgets
