/*
 * Runs a program on a pseudo-terminal and mirrors its output into a libvterm screen that tests can
 * query. The constructor sets up the emulator, then forks the child. pump() is the one place that
 * reads the pty master; it hands the bytes to feed(), which passes them to libvterm, whose
 * callbacks update the mode flags and write replies to the child. The waits are loops around
 * pump(), so the screen falls behind the child between them. reap() fills exit_, which then blocks
 * further signals, as the pid may by then belong to another process.
 */
#include "e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/quillon.h"

namespace e2e {

namespace fs = std::filesystem;

// libvterm keeps the pointer to callbacks rather than a copy, so the table has to live as long as
// the screen. The user pointer given to both callbacks is the Terminal itself, which therefore
// must stay at one address.
struct Terminal::VT {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermScreenCallbacks callbacks{};

  static int setTermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* t = static_cast<Terminal*>(user);
    switch (prop) {
      case VTERM_PROP_ALTSCREEN: t->altScreen_ = val->boolean != 0; break;
      case VTERM_PROP_CURSORVISIBLE: t->cursorVisible_ = val->boolean != 0; break;
      case VTERM_PROP_MOUSE: t->mouseMode_ = val->number; break;
      default: break;
    }
    // Nonzero reports the property as handled, including those ignored above.
    return 1;
  }
  // Answers to queries (cursor position, device attributes) go back to the child, as a
  // real terminal's would.
  static void output(const char* bytes, size_t len, void* user) {
    auto* t = static_cast<Terminal*>(user);
    // Until forkpty() succeeds there is no master, and replies are dropped.
    if (t->master_ >= 0) {
      ssize_t ignored = ::write(t->master_, bytes, len);
      (void)ignored;
    }
  }
};

namespace {


// The default flag is tested first, because a default colour in libvterm also carries a concrete
// value. For example, text drawn after "\x1b[31m" gives Indexed with index 1, and untouched text
// gives Default.
Color toColor(const VTermColor& c, bool fg) {
  Color out;
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return out;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = Color::Kind::Indexed;
    out.index = c.indexed.idx;
  } else {
    out.kind = Color::Kind::Rgb;
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
  }
  return out;
}

// Runs from a destructor, so the filesystem calls report through ec instead of throwing.
void removeTree(const std::string& path) {
  std::error_code ec;
  // Tests may take permissions away; give them back so the tree can go.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // This comes before increment() descends, so a directory that lost its permissions can be
    // opened by then. Symlinks are skipped because permissions() follows them and would change a
    // target that may lie outside the tree.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

}  // namespace

// On failure startError_ is set and pid_ stays -1, but the emulator already exists, so the screen
// queries and the destructor still work. A failed chdir or exec is no start error: started() is
// true and the child ends with 126 or 127.
Terminal::Terminal(Options options) : cols_(options.cols), rows_(options.rows), vt_(std::make_unique<VT>()) {
  vt_->vt = vterm_new(rows_, cols_);
  vterm_set_utf8(vt_->vt, 1);
  vterm_output_set_callback(vt_->vt, &VT::output, this);
  vt_->screen = vterm_obtain_screen(vt_->vt);
  vt_->callbacks.settermprop = &VT::setTermProp;
  vterm_screen_set_callbacks(vt_->screen, &vt_->callbacks, this);
  vterm_screen_enable_altscreen(vt_->screen, 1);
  // The reset follows the callbacks, so libvterm's initial property values reach setTermProp too.
  vterm_screen_reset(vt_->screen, 1);

  const std::string binary = options.binary.empty() ? testsupport::quillonBinary() : options.binary;
  home_ = options.home;
  if (home_.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "quillon-e2e-XXXXXX").string();
    // mkdtemp() writes the chosen name over the X's in tmpl itself.
    if (::mkdtemp(tmpl.data()) == nullptr) {
      startError_ = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    home_ = tmpl;
    // Set only once the directory has been made here, so a home given by the caller is never
    // deleted.
    ownHome_ = true;
  }

  std::map<std::string, std::string> env = {
      {"HOME", home_}, {"PATH", "/usr/bin:/bin"}, {"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
  for (const auto& [k, v] : options.env) env[k] = v;
  // Removal comes last: a name in both env and unsetEnv ends up unset.
  for (const auto& k : options.unsetEnv) env.erase(k);

  // Everything the child needs is built before fork: after it, only async-signal-safe calls.
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // Pointers are taken only when envStrings is complete, since growing the vector moves its
  // strings. The same holds for argStrings and argv.
  std::vector<char*> envp;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings;
  // With a user, setpriv is the program executed, and the binary with its arguments follows as
  // setpriv's own arguments.
  if (options.user) {
    argStrings.push_back(testsupport::setprivPath());
    auto words = testsupport::setprivArgs(*options.user);
    argStrings.insert(argStrings.end(), words.begin(), words.end());
  }
  argStrings.push_back(binary);
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);

  ::winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows_);
  ws.ws_col = static_cast<unsigned short>(cols_);
  // Taken before the fork, so times measured from it include process start.
  start_ = std::chrono::steady_clock::now();
  pid_t pid = ::forkpty(&master_, nullptr, nullptr, &ws);
  if (pid < 0) {
    startError_ = std::string("forkpty: ") + std::strerror(errno);
    master_ = -1;
    return;
  }
  if (pid == 0) {
    // The signal mask and ignored signals survive exec; resetting them keeps the test runner's
    // settings from reaching the child.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGPIPE, SIGWINCH}) ::signal(sig, SIG_DFL);
    // _exit() skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice.
    if (::chdir(home_.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    // Descriptor 2 is the pty's slave here, so the message shows up on the emulated screen.
    static const char msg[] = "exec failed\r\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
    ::_exit(127);
  }
  // The master is made non-blocking next, so a full pty gives type() EAGAIN. A blocking write
  // could hang for good against a child that is itself waiting for its output to be read.
  pid_ = pid;
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Terminal::~Terminal() {
  // Comes first because dump() needs the emulator, which is freed below.
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s", dump().c_str());
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
    // Waiting here leaves no zombie, and the child is gone before its home is removed.
    reap(true);
  }
  if (master_ >= 0) ::close(master_);
  if (vt_->vt) vterm_free(vt_->vt);
  if (ownHome_) removeTree(home_);
}

void Terminal::type(std::string_view bytes) {
  if (master_ < 0) return;
  while (!bytes.empty()) {
    // A write may take only part of the bytes; the loop goes on with the rest. Errors other than
    // EINTR and EAGAIN drop what is left.
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // The child is not reading; keep its output flowing so it can.
        pump(10ms);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void Terminal::press(Special key) {
  VTermKey k = VTERM_KEY_NONE;
  VTermModifier mod = VTERM_MOD_NONE;
  switch (key) {
    case Special::Enter: k = VTERM_KEY_ENTER; break;
    case Special::Tab: k = VTERM_KEY_TAB; break;
    case Special::BackTab: k = VTERM_KEY_TAB; mod = VTERM_MOD_SHIFT; break;
    case Special::Escape: k = VTERM_KEY_ESCAPE; break;
    case Special::Up: k = VTERM_KEY_UP; break;
    case Special::Down: k = VTERM_KEY_DOWN; break;
    case Special::Left: k = VTERM_KEY_LEFT; break;
    case Special::Right: k = VTERM_KEY_RIGHT; break;
    case Special::Home: k = VTERM_KEY_HOME; break;
    case Special::End: k = VTERM_KEY_END; break;
    case Special::Backspace: k = VTERM_KEY_BACKSPACE; break;
    case Special::Delete: k = VTERM_KEY_DEL; break;
    case Special::PageUp: k = VTERM_KEY_PAGEUP; break;
    case Special::PageDown: k = VTERM_KEY_PAGEDOWN; break;
  }
  // libvterm hands the bytes to the output callback, which writes them to the child.
  vterm_keyboard_key(vt_->vt, k, mod);
}

// mousePress(4, 2) sends "\x1b[<0;5;3M". It is sent whether or not the child has switched on mouse
// reports.
void Terminal::mousePress(int x, int y, int button) {
  type("\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "M");
}

// The final m, in place of M, marks the release, so the button number stays: mouseRelease(4, 2)
// sends "\x1b[<0;5;3m".
void Terminal::mouseRelease(int x, int y, int button) {
  type("\x1b[<" + std::to_string(button) + ";" + std::to_string(x + 1) + ";" + std::to_string(y + 1) + "m");
}

void Terminal::click(int x, int y) {
  mousePress(x, y);
  mouseRelease(x, y);
}

// cols_ and rows_ bound cell(), row() and dump(), so they must change together with libvterm's
// size. libvterm takes rows first.
void Terminal::resize(int cols, int rows) {
  cols_ = cols;
  rows_ = rows;
  vterm_set_size(vt_->vt, rows, cols);
  resizePty(cols, rows);
}

// cols_ and rows_ are left alone, as they describe libvterm's grid and not the pty.
void Terminal::resizePty(int cols, int rows) {
  ::winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (master_ >= 0) ::ioctl(master_, TIOCSWINSZ, &ws);
  // The kernel sends its own SIGWINCH only when the size really changes; this one goes out even
  // for an equal size.
  if (pid_ > 0 && !exit_) ::kill(pid_, SIGWINCH);
}

void Terminal::sendSignal(int sig) {
  if (pid_ > 0 && !exit_) ::kill(pid_, sig);
}

// False covers a timeout, a hang-up and an error alike, so callers need their own deadline or exit
// check.
bool Terminal::pump(Millis timeout) {
  if (master_ < 0) return false;
  ::pollfd pfd{master_, POLLIN, 0};
  int r = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
  if (r <= 0) return false;
  // poll() reports a hang-up at once, whatever the timeout, so the callers' loops would spin
  // without the short sleep. With a timeout of 0 there is no sleep.
  if ((pfd.revents & POLLIN) == 0) {
    // Hang-up without data: the child and everyone holding the slave are gone.
    std::this_thread::sleep_for(std::min<Millis>(timeout, 5ms));
    return false;
  }
  char buf[65536];
  ssize_t n = ::read(master_, buf, sizeof buf);
  if (n <= 0) {
    std::this_thread::sleep_for(std::min<Millis>(timeout, 5ms));
    return false;
  }
  // raw_ takes the bytes as read, before feed() splits sequences or holds some back.
  raw_.append(buf, static_cast<size_t>(n));
  feed(std::string_view(buf, static_cast<size_t>(n)));
  return true;
}

// libvterm acts on the first mode of a DEC private mode set or reset only, where xterm
// acts on each ("\x1b[?1006;1000h", as ncurses sends it, must switch on mouse reports).
// Such sequences are split into one per mode; a sequence cut by the end of a read waits
// for the rest.
void Terminal::feed(std::string_view bytes) {
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  std::string out;
  size_t i = 0;
  while (i < data.size()) {
    size_t esc = data.find('\x1b', i);
    if (esc == std::string::npos) {
      out.append(data, i, std::string::npos);
      break;
    }
    out.append(data, i, esc - i);
    size_t j = esc + 1;
    // The data ends in "\x1b", "\x1b[" or "\x1b[?", so it is still open whether this is a private
    // mode sequence. It waits in pending_ and is put before the next read.
    if (j == data.size() || (data[j] == '[' && (j + 1 == data.size() || (data[j + 1] == '?' && j + 2 == data.size())))) {
      pending_ = data.substr(esc);
      break;
    }
    // For other sequences only the escape is copied here; the rest passes through as plain text on
    // the next turn.
    if (data.compare(j, 2, "[?") != 0) {
      out += '\x1b';
      i = j;
      continue;
    }
    size_t k = j + 2;
    while (k < data.size() && (std::isdigit(static_cast<unsigned char>(data[k])) || data[k] == ';')) ++k;
    if (k == data.size()) {
      pending_ = data.substr(esc);
      break;
    }
    std::string params = data.substr(j + 2, k - j - 2);
    if ((data[k] == 'h' || data[k] == 'l') && params.find(';') != std::string::npos) {
      size_t start = 0;
      // For "1006;1000" the first turn finds the semicolon at 4 and emits "\x1b[?1006h", the
      // second starts at 5, runs to the end at 9 and emits "\x1b[?1000h"; start is then 10 and the
      // loop ends.
      while (start <= params.size()) {
        size_t semi = params.find(';', start);
        if (semi == std::string::npos) semi = params.size();
        out += "\x1b[?" + params.substr(start, semi - start) + data[k];
        start = semi + 1;
      }
    } else {
      out.append(data, esc, k + 1 - esc);
    }
    i = k + 1;
  }
  if (!out.empty()) vterm_input_write(vt_->vt, out.data(), out.size());
}

// Does nothing once exit_ is set, so the child is collected once and its status is kept.
void Terminal::reap(bool block) {
  if (pid_ <= 0 || exit_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means that the child still runs.
  if (r != pid_) return;
  // An exit with status 3 gives code 3 and signal 0; a death by SIGKILL gives code -1 and signal
  // 9.
  Exit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    e.signal = WTERMSIG(status);
    e.coreDumped = WCOREDUMP(status);
  }
  exit_ = e;
}

// Waiting output is drained before each test, so pred() sees the newest screen. It is tested
// before the deadline is checked, hence at least once even with a timeout of 0.
bool Terminal::waitUntil(const std::function<bool()>& pred, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    while (pump(0ms)) {
    }
    if (pred()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    auto left = std::chrono::duration_cast<Millis>(deadline - now);
    // The cap of 20 ms has pred() tested again even without output, for conditions that don't show
    // on the screen.
    pump(std::min<Millis>(left, 20ms));
  }
}

bool Terminal::waitFor(std::string_view text, Millis timeout) {
  return waitUntil([&] { return contains(text); }, timeout);
}

void Terminal::settle(Millis quiet, Millis timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counting starts at the call, so a silent child makes this return after quiet.
  auto lastData = std::chrono::steady_clock::now();
  while (true) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline || now - lastData >= quiet) return;
    if (pump(5ms)) lastData = std::chrono::steady_clock::now();
  }
}

std::optional<Exit> Terminal::waitExit(Millis timeout) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exit_) {
    // Reading goes on while waiting, because a child blocked on a full pty could never exit.
    pump(10ms);
    reap(false);
    if (!exit_ && std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
  // Output written just before the exit may still be in the pty; draining it makes the final
  // screen complete.
  while (pump(0ms)) {
  }
  return exit_;
}

Cell Terminal::cell(int x, int y) const {
  Cell out;
  out.text = " ";
  // Positions off the grid read as a blank cell.
  if (x < 0 || y < 0 || x >= cols_ || y >= rows_) return out;
  VTermScreenCell c{};
  if (!vterm_screen_get_cell(vt_->screen, VTermPos{y, x}, &c)) return out;
  // The right half of a wide character gets empty text and width 0. With one at x = 4, cell(4)
  // holds the character and width 2, cell(5) holds "", and row() shows it once.
  if (x > 0) {
    VTermScreenCell prev{};
    if (vterm_screen_get_cell(vt_->screen, VTermPos{y, x - 1}, &prev) && prev.width == 2) {
      out.text.clear();
      out.width = 0;
    }
  }
  if (out.width != 0) {
    std::string text;
    // A cell can hold a base character plus combining marks; the list ends at a 0 or at the
    // array's limit.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) base::appendUtf8(text, c.chars[i]);
    if (!text.empty()) out.text = text;
    out.width = c.width;
  }
  out.fg = toColor(c.fg, true);
  out.bg = toColor(c.bg, false);
  out.bold = c.attrs.bold;
  out.reverse = c.attrs.reverse;
  out.underline = c.attrs.underline != 0;
  return out;
}

// The result is UTF-8, so with wide or non-ASCII text a byte offset in it is not a column.
std::string Terminal::row(int y) const {
  std::string out;
  for (int x = 0; x < cols_; ++x) out += cell(x, y).text;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::vector<std::string> Terminal::lines() const {
  std::vector<std::string> out;
  for (int y = 0; y < rows_; ++y) out.push_back(row(y));
  return out;
}

// Rows are searched one by one, so text that wraps onto the next row is not found, nor are spaces
// trimmed from a row's end.
bool Terminal::contains(std::string_view text) const {
  for (int y = 0; y < rows_; ++y) {
    if (row(y).find(text) != std::string::npos) return true;
  }
  return false;
}

std::pair<int, int> Terminal::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_->vt), &pos);
  return {pos.col, pos.row};
}

// Reads nothing new from the child: it shows the state as of the last pump().
std::string Terminal::dump() const {
  std::ostringstream out;
  auto [cx, cy] = cursor();
  out << "---- screen " << cols_ << "x" << rows_ << ", cursor " << cx << "," << cy
      << (cursorVisible_ ? " visible" : " hidden") << (altScreen_ ? ", alternate screen" : "")
      << ", " << raw_.size() << " bytes read";
  if (exit_) out << ", exit " << exit_->code << " signal " << exit_->signal;
  out << "\n";
  for (int y = 0; y < rows_; ++y) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", y);
    out << num << row(y) << "\n";
  }
  out << "----\n";
  return out.str();
}

std::optional<::termios> Terminal::ptyTermios() const {
  if (master_ < 0) return std::nullopt;
  // On Linux the master side's termios requests act on the slave.
  ::termios t{};
  if (::tcgetattr(master_, &t) != 0) return std::nullopt;
  return t;
}

std::vector<std::string> sortedEntries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

::termios pristineTermios() {
  // sleep leaves the terminal settings alone, so the pty's initial ones are what is read. The
  // child only has to outlast that read, as the destructor kills it on return.
  Options o;
  o.binary = "/bin/sleep";
  o.args = {"5"};
  Terminal t(o);
  auto tio = t.ptyTermios();
  EXPECT_TRUE(tio);
  return tio.value_or(::termios{});
}

// EXPECT rather than ASSERT, so one run reports each field that differs. Comparing by field leaves
// out the line speeds and any padding.
void expectSameTermios(const ::termios& got, const ::termios& want) {
  EXPECT_EQ(got.c_iflag, want.c_iflag);
  EXPECT_EQ(got.c_oflag, want.c_oflag);
  EXPECT_EQ(got.c_lflag, want.c_lflag);
  EXPECT_EQ(got.c_cflag, want.c_cflag);
  for (int i = 0; i < NCCS; ++i) EXPECT_EQ(got.c_cc[i], want.c_cc[i]) << "c_cc[" << i << "]";
}

}  // namespace e2e
