#pragma once
// What the runtime's files share: turning frame texts into the bytes that replace the
// previous frame in place, and checking input bytes. Apart from the loop so that they can
// be tested without a terminal (painting against a terminal emulator).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mvu {

// The line cut to `width` columns (0: no limit); escape sequences are kept, so a colour
// reset after the cut still applies.
std::string fitWidth(std::string_view line, int width);

// How many leading bytes of s are whole UTF-8 characters; nullopt when s holds bytes
// that are not UTF-8. A character cut off at the end is left for the next read.
std::optional<size_t> utf8Complete(std::string_view s);

// A frame cut into the lines a terminal shows.
struct Split {
  std::vector<std::string> lines;  // each cut to the width, its colours whole
  std::vector<size_t> ends;        // where each ends in the frame text (its line feed)
  std::vector<std::string> carries;  // the colours in effect after each
};

class Painter {
 public:
  // The terminal's size; 0 means unknown (no limit). The next paint redraws in full.
  void setSize(int width, int height);
  // The bytes that make the screen show `frame` ("\n" between lines) where the previous
  // frame stood, leaving the cursor at the start of its last line; "" when the screen
  // already shows it. Lines are cut to the width and the frame to the height.
  std::string paint(std::string_view frame);
  // Where line `index` of the frame painted last lies in its text (its start, and its end
  // short of the line feed); nullopt when paint() is needed anyway: nothing painted yet, a
  // new size, or the line below the height.
  std::optional<std::pair<size_t, size_t>> lineSpan(size_t index) const;
  // The bytes paint() would give for the frame painted last with line `index` replaced by
  // `line` (no line feed), at the cost of that one line: a countdown step. nullopt, with
  // nothing changed, when lineSpan() has none or the line's colours differ at its end
  // from the old one's (the lines below it would change too).
  std::optional<std::string> paintLine(size_t index, std::string_view line);
  bool painted() const { return painted_; }
  const std::string& frame() const { return frame_; }  // the text painted last

 private:
  Split split_;
  Split fresh_;        // the lines cut anew in a paint, kept for their room
  std::string frame_;  // the text painted last
  bool painted_ = false;
  bool redraw_ = false;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace mvu
