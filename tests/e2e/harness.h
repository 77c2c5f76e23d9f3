#pragma once
// Runs the built quillon in a pseudo-terminal and reads its screen back through libvterm,
// a real terminal emulator, so tests see what a user would see. Output is read only while
// the test waits (waitFor, waitExit, settle); every wait has a deadline.
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"
#include "support/nobody.h"

namespace e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// Keys as a terminal in its default (normal cursor key) mode sends them.
namespace keys {
inline constexpr std::string_view Tab = "\t";
inline constexpr std::string_view Enter = "\r";
inline constexpr std::string_view BackTab = "\x1b[Z";
inline constexpr std::string_view Escape = "\x1b";
inline constexpr std::string_view Up = "\x1b[A";
inline constexpr std::string_view Down = "\x1b[B";
inline constexpr std::string_view Right = "\x1b[C";
inline constexpr std::string_view Left = "\x1b[D";
inline constexpr std::string_view Home = "\x1b[H";
inline constexpr std::string_view End = "\x1b[F";
inline constexpr std::string_view Backspace = "\x7f";
inline constexpr std::string_view Delete = "\x1b[3~";
inline constexpr std::string_view CtrlC = "\x03";
}  // namespace keys

// Keys sent the way the emulated terminal would send them in its current mode (an
// application that switches on keypad mode gets "\x1bOA" for Up, for instance).
enum class Special { Enter, Tab, BackTab, Escape, Up, Down, Left, Right, Home, End, Backspace,
                     Delete, PageUp, PageDown };

struct Options {
  std::vector<std::string> args;          // after the program name
  int cols = 80;
  int rows = 24;
  // The child starts with a cleared environment holding HOME (see home), PATH,
  // TERM=xterm-256color and LANG=C.UTF-8; env adds to or replaces those, and names in
  // unsetEnv are removed.
  std::map<std::string, std::string> env;
  std::vector<std::string> unsetEnv;
  std::string home;    // empty: a fresh temporary directory, removed afterwards
  std::string binary;  // empty: testsupport::quillonBinary()
  std::optional<testsupport::User> user;  // run as this user (through setpriv); none: as this process
};

// A colour as libvterm reports it: the terminal default, a palette index or RGB.
struct Color {
  enum class Kind { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int index = -1;  // for Indexed
  std::uint8_t r = 0, g = 0, b = 0;
  bool isIndex(int i) const { return kind == Kind::Indexed && index == i; }
};

struct Cell {
  std::string text;  // UTF-8; "" for the right half of a wide character, " " when empty
  int width = 1;
  Color fg, bg;
  bool bold = false, reverse = false, underline = false;
};

struct Exit {
  int code = -1;    // exit status when the child exited
  int signal = 0;   // the signal that ended it, else 0
  bool coreDumped = false;  // the kernel wrote a core file (or handed one to a pipe)
  bool exited() const { return signal == 0; }
};

class Terminal {
 public:
  explicit Terminal(Options options);
  // Kills the child if it still runs and removes a temporary home. When the current
  // test has failed, prints the last screen to standard error first.
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }
  pid_t pid() const { return pid_; }
  const std::string& home() const { return home_; }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  // Input, written to the pty master as a terminal would send it.
  void type(std::string_view bytes);
  void press(Special key);
  // SGR (1006) mouse reports; x and y are 0-based cells, sent 1-based.
  void mousePress(int x, int y, int button = 0);
  void mouseRelease(int x, int y, int button = 0);
  void click(int x, int y);  // press and release of the left button
  // New window size: TIOCSWINSZ on the pty, SIGWINCH to the child, and libvterm resized.
  void resize(int cols, int rows);
  // The pty's size alone, with SIGWINCH; libvterm keeps its own (for sizes no emulator
  // should hold: what is drawn past its edges lands on its last row and column).
  void resizePty(int cols, int rows);
  void sendSignal(int sig);

  // Waits until text appears on some row of the screen; false at the deadline.
  bool waitFor(std::string_view text, Millis timeout = 5000ms);
  // Waits until pred() holds, reading output meanwhile; false at the deadline.
  bool waitUntil(const std::function<bool()>& pred, Millis timeout = 5000ms);
  // Reads output until none has come for quiet, or until timeout.
  void settle(Millis quiet = 100ms, Millis timeout = 2000ms);
  // Reads output until the child ends; nullopt at the deadline (the child still runs).
  std::optional<Exit> waitExit(Millis timeout = 5000ms);

  // The screen as libvterm holds it now.
  std::string row(int y) const;   // the row's text, trailing spaces removed
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;
  Cell cell(int x, int y) const;
  std::pair<int, int> cursor() const;  // x, y
  bool cursorVisible() const { return cursorVisible_; }
  bool altScreen() const { return altScreen_; }
  int mouseMode() const { return mouseMode_; }  // VTERM_PROP_MOUSE_*: 0 is off
  std::string dump() const;  // every row, numbered, with cursor and state

  // The pty's termios as the child left it (tcgetattr through the master side).
  std::optional<::termios> ptyTermios() const;
  // Everything the child wrote, and when it started, for benchmarks.
  const std::string& rawOutput() const { return raw_; }
  std::size_t bytesRead() const { return raw_.size(); }
  std::chrono::steady_clock::time_point startTime() const { return start_; }

 private:
  struct VT;
  bool pump(Millis timeout);  // one poll and read; true when bytes came
  void feed(std::string_view bytes);
  void reap(bool block);

  int master_ = -1;
  pid_t pid_ = -1;
  int cols_, rows_;
  std::string home_;
  bool ownHome_ = false;
  std::string startError_;
  std::string raw_;
  std::string pending_;  // the start of a control sequence cut by the end of a read
  std::optional<Exit> exit_;
  bool altScreen_ = false, cursorVisible_ = true;
  int mouseMode_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::unique_ptr<VT> vt_;
};

using testsupport::readFile;
using testsupport::writeFile;
// The names in a directory, sorted; empty when it cannot be read.
std::vector<std::string> sortedEntries(const std::string& dir);

// The termios a fresh pseudo-terminal starts with, which quillon must leave behind.
::termios pristineTermios();
// Each flag word and control character of got equals want's.
void expectSameTermios(const ::termios& got, const ::termios& want);

}  // namespace e2e
