#pragma once
// Terminal state: raw mode owned by an object, and one emergency record that restores
// the terminal on every signal that ends the process and on exit(). Colour: the
// capability detected once at start-up and foreground colouring of texts.
#include <span>
#include <string>
#include <string_view>
#include <signal.h>
#include <termios.h>

#include "base/errors.h"

namespace term {

class RawMode {
 public:
  // Saves the termios of fd and switches it to raw mode: no echo, no line editing, no
  // signal keys (Ctrl+C arrives as byte 3); output processing stays on unless asked.
  // Also arms the emergency record with resetBytes. Errors: not a terminal, tcsetattr.
  [[nodiscard]] static base::Result<RawMode> Enter(int fd, std::string_view resetBytes = {},
                                                   bool keepOutputProcessing = true);
  ~RawMode();  // puts back what Enter saved and disarms the emergency record
  RawMode(RawMode&& other) noexcept;
  RawMode& operator=(RawMode&&) = delete;
  RawMode(const RawMode&) = delete;
  int fd() const { return fd_; }
  const ::termios& saved() const { return saved_; }

 private:
  RawMode(int fd, const ::termios& saved) : fd_(fd), saved_(saved) {}
  int fd_ = -1;
  ::termios saved_{};
};

// Every signal whose default action ends the process and that a handler can catch (not
// SIGKILL, SIGSTOP): the classic ones, then SIGRTMIN..SIGRTMAX as the C library reports
// them (it keeps the first real-time signals for its own threads; those are never here).
// The one list for whoever must clean up before the process goes.
std::span<const int> endingSignals();

// The ending signals the kernel sends for the instruction that faulted: SIGSEGV, SIGBUS,
// SIGFPE, SIGILL, SIGTRAP, SIGSYS. They cannot wait: one that is blocked when it happens
// ends the process at once, without its handler. So no signal mask may hold them. Their
// handler runs on a stack of its own, for a stack that has run out.
bool isFaultSignal(int sig);

// Fills the emergency record: on a fatal signal or exit() the handler writes resetBytes
// to fd, then puts saved back with tcsetattr, then (for a signal) re-raises it.
// Installs the handlers on first use; a later call replaces the record.
void armEmergency(int fd, const ::termios& saved, std::string_view resetBytes);
void disarmEmergency();

// A child's process group run as our job (a command that may ask on the terminal): on a
// fatal signal or exit() the handler kills the group with SIGKILL first, and while the job
// holds fd's foreground it takes the foreground back and puts saved back, before the
// emergency record's own restore. Installs the handlers on first use.
void armJob(pid_t group);
void jobHoldsTerminal(int fd, const ::termios& saved);  // the job has fd's foreground now
void jobReleasedTerminal();                             // ours again: only the kill is left
void disarmJob();

// SIGTSTP while the emergency record is armed: leaveBytes are written (to step below an
// inline frame, say), the terminal is put back as on a fatal signal and the process
// stops; on SIGCONT the terminal's settings of the moment of the
// stop come back, resumeBytes are written to the record's fd and one byte "c" to
// notifyFd (-1: none), so that the program paints its screen again. disarmStop puts the
// earlier handling back (a full-screen library may have its own).
void armStop(int notifyFd, std::string_view leaveBytes, std::string_view resumeBytes);
void disarmStop();

// SIGPIPE caught by a handler that does nothing: a write to a closed pipe then fails with
// EPIPE and is reported like any other write error. (A handler, not SIG_IGN, so that a
// program started by exec gets the default again.)
void ignoreBrokenPipe();

// While one lives, the signals that restore the terminal wait in the calling thread: a
// frame written meanwhile is never cut by a restore in mid-sequence. A thread started
// meanwhile keeps them blocked for good, so that they reach the painting thread. Faults
// (isFaultSignal) are never blocked: they restore at once, wherever they happen.
class SignalBlock {
 public:
  SignalBlock();
  ~SignalBlock();
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  ::sigset_t old_;
};

// Colour capability, in ascending order.
enum class ColourLevel { None, Basic16, Palette256, TrueColour };

// The capability rules over the three inputs: whether standard output is a terminal,
// TERM as it is and COLORTERM (any case). Pure, for tests and for initColours.
ColourLevel detectColourLevel(bool isTerminal, std::string_view termVar, std::string_view colorTermVar);

// NO_COLOR set and not empty: the user wants no colour at all. The menu then has no colour
// capability, and the full-screen widgets keep the terminal's own colours.
bool noColourRequested();

// Detects the capability once (NO_COLOR, then tcgetattr on standard output, TERM,
// COLORTERM), then makes subtle and dot. Called first thing by cmd::Execute; later calls
// change nothing.
void initColours();
// Sets the process-wide values from a given level, as initColours would (tests).
void initColoursAt(ColourLevel level);
ColourLevel colourLevel();  // the start-up capability (None before initColours)

// The SGR parameters for a colour text under a level ("38;5;212", "35"); empty when the
// colour resolves to no colour: empty, not a number, a number outside 0..255, bad "#".
std::string colourSequence(std::string_view colour, ColourLevel level);

// The nearest basic colour (0..15) of palette entry 0..255, by CIELAB distance; ties go
// to the lower number.
int nearestBasicColour(int paletteIndex);

// A styling function: wraps a text in the colour resolved when it was made.
class FgStyle {
 public:
  FgStyle() = default;
  explicit FgStyle(std::string sequence);
  std::string operator()(std::string_view text) const;
  void appendTo(std::string& out, std::string_view text) const;  // out += (*this)(text)

 private:
  std::string open_;  // ESC [ S m, or empty for no colour
};

// text in the foreground colour under the start-up capability, or text unchanged.
std::string colorFg(std::string_view text, std::string_view colour);
FgStyle makeFgStyle(std::string_view colour);
// "[x] " + name in colour 212 when checked, else "[ ] " + name plain.
std::string checkbox(std::string_view name, bool checked);
void appendCheckbox(std::string& out, std::string_view name, bool checked);
// The help-text style (colour 241) applied to text, and the separator " • " in 236.
std::string subtle(std::string_view text);
const FgStyle& subtleStyle();
const std::string& dot();

}  // namespace term
