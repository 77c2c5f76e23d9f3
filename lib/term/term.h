#pragma once
// Terminal state: raw mode owned by an object, which arms the terminal record of the
// signal owner (term/signals.h) for as long as it lives. Colour: the capability detected
// once at start-up and foreground colouring of texts.
#include <string>
#include <string_view>
#include <termios.h>

#include "base/errors.h"

namespace term {

class RawMode {
 public:
  // Saves the termios of fd and switches it to raw mode: no echo, no line editing, no
  // signal keys (Ctrl+C arrives as byte 3); output processing stays on unless asked.
  // Also arms the terminal record (armEmergency) with resetBytes. Errors: not a terminal,
  // tcsetattr.
  [[nodiscard]] static base::Result<RawMode> Enter(int fd, std::string_view resetBytes = {},
                                                   bool keepOutputProcessing = true);
  ~RawMode();  // puts back what Enter saved and disarms the terminal record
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
