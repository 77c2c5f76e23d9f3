#pragma once
// Full-screen widgets over ncursesw. Elements draw onto a Canvas, so drawing and editing
// can be tested with a cell buffer and no terminal; only app.cpp talks to ncurses.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace widgets {

// Colours are numbers of the 256-colour palette; -1 is the terminal's default. On a
// terminal with fewer colours the nearest available one is used.
struct Style {
  int fg = -1;
  int bg = -1;
  bool reverse = false;  // swaps fg and bg; still visible on a terminal without colour
  bool bold = false;
  bool operator==(const Style&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

struct Key {
  enum class Kind { Rune, Enter, Tab, BackTab, Escape, Up, Down, Left, Right, Home, End,
                    Backspace, Delete, PageUp, PageDown, CtrlC, Other,
                    // Ctrl with a letter that has no key of its own above: rune is the
                    // letter in lower case ('e' for Ctrl+E).
                    Ctrl, F5, F6, CtrlLeft, CtrlRight,
                    CtrlEnter };  // only where the terminal sends it apart from Enter
  Kind kind = Kind::Other;
  char32_t rune = 0;  // for Kind::Rune and Kind::Ctrl
};

struct Mouse {
  int x = 0, y = 0;         // screen cell
  bool leftClick = false;   // a press of the left button
};

// A drawing surface of width() x height() cells. put() clips at the edges and
// advances by each character's display width.
class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Writes UTF-8 text starting at (x, y); returns the cells used.
  virtual int put(int x, int y, std::string_view text, Style style) = 0;
  virtual void fill(Rect r, Style style) = 0;  // spaces in style
  virtual void showCursor(int x, int y) = 0;   // the cursor of the focused field
};

class Element {
 public:
  virtual ~Element() = default;
  virtual void draw(Canvas& canvas, Rect area) = 0;
  virtual bool handleKey(const Key&) { return false; }
  // A run of printable characters (valid UTF-8, no control character), taken at once
  // exactly as the same Rune keys one by one would be; false when it cannot, and the
  // keys are then sent one by one. Taking them must not stop the application.
  virtual bool handleText(std::string_view) { return false; }
  virtual bool handleMouse(const Mouse&) { return false; }  // in screen cells
};

// What the loop waits for beside the terminal: one descriptor (a server's socket) and a
// one-shot timer. Asked afresh before every wait, so nothing is watched that is not asked
// for, and with neither the loop sleeps until a key or a signal comes.
struct Wait {
  int fd = -1;  // -1: none
  bool read = false, write = false;
  std::optional<std::chrono::steady_clock::time_point> until;  // nullopt: no timer
};

class Watcher {
 public:
  virtual ~Watcher() = default;
  virtual Wait wait() = 0;
  // After a wait that the descriptor or the timer ended: what the descriptor is ready for
  // (an error or a hang-up counts as both) and whether the timer's time has come. The
  // loop draws the root after it.
  virtual void ready(bool readable, bool writable, bool due) = 0;
};

class Application {
 public:
  Application();
  ~Application();
  void setRoot(Element* root);      // shown over the whole terminal
  void setFocus(Element* element);  // receives every key but Ctrl+C
  void enableMouse(bool on);        // left-button presses go to the root's handleMouse
  void watch(Watcher* watcher);     // waited for beside the terminal; nullptr: none
  // Ctrl+C is a key of the focus like any other and no longer ends the loop: the
  // application decides what it does (and stops the loop itself).
  void deliverCtrlC(bool on);
  // Owns the terminal until stop(): newterm on the process's terminal, raw mode,
  // alternate screen, hidden cursor; redraws after every event and on resize. Ctrl+C
  // ends the loop. The terminal is restored on return, and by the emergency record on a
  // fatal signal or exit() meanwhile. Errors, with the terminal untouched, when no
  // terminal can be opened or its type is unknown or cannot be driven.
  base::Status run();
  void stop();  // asks the loop to end; callable from key and mouse handlers

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace widgets
#include "widgets/layout.h"
