/*
 * Tests key naming, line cutting, UTF-8 checking and frame painting without a real terminal. The
 * first three are plain tables of inputs and results. For painting, the bytes from mvu::Painter
 * are fed to a libvterm screen, and expectShows compares the rows, cursor and scrollback that
 * result with the frame. A painter emits only what differs from its previous frame, so every byte
 * string it returns has to reach the same screen, in order, before the next comparison means
 * anything. The last test instead compares two painters byte for byte.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vterm.h>

#include "mvu/mvu.h"
#include "mvu/internal.h"

namespace {

// Each row stands for one whole read, since keyName names a read and not a stream: "jj" is one
// name, while "\r\r" has none.
TEST(KeyName, ByteSequences) {
  struct Case {
    std::string bytes;
    std::string name;
  };
  // In "\x1b[1;5A" the modifier 5 is 1 + 4, so the name is "ctrl+up"; a modifier of 9 lies outside
  // 2 to 8 and gives no name. "\x1b[" has a single byte after the ESC, too short for a sequence,
  // so it reads as Alt with the bracket. In "\x1b\x1b[A" the first ESC is the Alt prefix and the
  // rest is named by itself, giving "alt+up".
  const std::vector<Case> cases = {
      {"j", "j"},
      {"jj", "jj"},
      {"J", "J"},
      {"q", "q"},
      {" ", " "},
      {"\xc3\xa9", "\xc3\xa9"},
      {"\x1b[A", "up"},
      {"\x1bOA", "up"},
      {"\x1b[B", "down"},
      {"\x1bOB", "down"},
      {"\x1b[C", "right"},
      {"\x1b[D", "left"},
      {"\x1bOD", "left"},
      {"\r", "enter"},
      {"\x1b", "esc"},
      {"\x03", "ctrl+c"},
      {"\x01", "ctrl+a"},
      {"\x1a", "ctrl+z"},
      {"\n", "ctrl+j"},
      {"\t", "tab"},
      {"\x7f", "backspace"},
      {"\x08", "ctrl+h"},
      {std::string(1, '\0'), "ctrl+@"},
      {"\x1b[Z", "shift+tab"},
      {"\x1b[3~", "delete"},
      {"\x1b[5~", "pgup"},
      {"\x1b[H", "home"},
      {"\x1b[1;5A", "ctrl+up"},
      {"\x1b[1;3B", "alt+down"},
      {"\x1b[1;2C", "shift+right"},
      {"\x1b[3;5~", "ctrl+delete"},
      {"\x1bOP", "f1"},
      {"\x1b[24~", "f12"},
      {"\x1bj", "alt+j"},
      {"\x1bq", "alt+q"},
      {"\x1bjj", "alt+jj"},
      {"\x1b\r", "alt+enter"},
      {"\x1b\x03", "alt+ctrl+c"},
      {"\x1b\x1b", "alt+esc"},
      {"\x1b\x1b[A", "alt+up"},
      {"\x1b[", "alt+["},
      {"\x1bO", "alt+O"},
      // Special keys without a name, and reads that are no single key.
      {"\x1b[200~", ""},
      {"\x1b[99X", ""},
      {"\x1b[1;9A", ""},
      {"\x1bOz", ""},
      {"j\r", ""},
      {"\r\r", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(mvu::keyName(c.bytes), c.name);
  }
}

TEST(FitWidth, CutsByColumnsAndKeepsEscapes) {
  struct Case {
    std::string line;
    int width;
    std::string want;
  };
  // Columns, bytes and characters differ in these rows. The bullet takes three bytes but one
  // column, so the text fits in 5. Each of the wide characters takes two columns, so width 5 holds
  // two of them and leaves one column unused. The combining accent takes none and stays with its
  // e. The reset after the cut in "abcdef" must survive, or the colour would run on.
  const std::vector<Case> cases = {
      {"abcdef", 0, "abcdef"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd"},
      {"\x1b[35mabcdef\x1b[0m", 3, "\x1b[35mabc\x1b[0m"},
      {"\x1b[35mabcdef\x1b[0m", 6, "\x1b[35mabcdef\x1b[0m"},  // longer than the width only by its escapes
      {"\x1b[35mab\xe2\x80\xa2" "cd\x1b[0m", 5, "\x1b[35mab\xe2\x80\xa2" "cd\x1b[0m"},  // 7 bytes in 5 columns
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", 5, "\xe6\x97\xa5\xe6\x9c\xac"},  // three wide characters
      {"e\xcc\x81tude", 3, "e\xcc\x81tu"},                                        // a combining accent
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line));
    EXPECT_EQ(mvu::fitWidth(c.line, c.width), c.want);
  }
}

TEST(Utf8Complete, WholeCutOffAndInvalid) {
  struct Case {
    std::string bytes;
    std::optional<size_t> want;
  };
  // A count below the size means that the tail may still become valid: "a\xc3" gives 1 and leaves
  // the C3 waiting. "\xc3" followed by "a" can no longer be completed, so it is nullopt. Zero is a
  // valid answer, for empty input and for a read holding only the start of a character.
  const std::vector<Case> cases = {
      {"", 0},
      {"jj", 2},
      {"\xc3\xa9", 2},
      {"a\xc3", 1},                  // the second byte comes with the next read
      {"a\xe6\x97", 1},
      {"\xf0\x9f\x98\x80", 4},
      {"\xf0\x9f\x98", 0},
      {"\xff", std::nullopt},
      {"\x80", std::nullopt},        // a continuation byte alone
      {"\xc0\xaf", std::nullopt},    // overlong
      {"\xe0\x80\xaf", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},  // a surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xc3" "a", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(mvu::utf8Complete(c.bytes), c.want);
  }
}

// A terminal emulator to check that painted bytes leave exactly the frame on screen.
class Screen {
 public:
  // Takes rows before columns, the reverse of Painter::setSize. UTF-8 mode is switched on before
  // anything is written, or multi-byte characters would be taken byte by byte. libvterm keeps the
  // addresses of callbacks_ and of this object, so a Screen has to stay where it was built.
  Screen(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Called with each line that scrolls off the top. The lambda captures nothing so that it
    // converts to a C function pointer; the object arrives through user instead. Returning 1 tells
    // libvterm that the line was taken.
    callbacks_.sb_pushline = [](int width, const VTermScreenCell* cells, void* user) {
      auto* self = static_cast<Screen*>(user);
      self->scrollback_.push_back(cellsText(cells, width));
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
  }
  ~Screen() { vterm_free(vt_); }
  void write(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // Keeps rows_ and cols_ in step with the emulator, because row() sizes its buffer by them and
  // expectShows loops over them.
  void resize(int rows, int cols) {
    rows_ = rows;
    cols_ = cols;
    vterm_set_size(vt_, rows, cols);
  }
  std::string row(int y) const {
    std::vector<VTermScreenCell> cells(static_cast<size_t>(cols_));
    for (int x = 0; x < cols_; ++x) vterm_screen_get_cell(screen_, VTermPos{y, x}, &cells[static_cast<size_t>(x)]);
    return cellsText(cells.data(), cols_);
  }
  // The palette index of the cell's foreground, or -1 for the terminal's default.
  int fgIndex(int y, int x) const {
    // A colour given as RGB also counts as -1: only palette colours such as "38;5;212" have an
    // index to report.
    VTermScreenCell cell;
    vterm_screen_get_cell(screen_, VTermPos{y, x}, &cell);
    if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) || !VTERM_COLOR_IS_INDEXED(&cell.fg)) return -1;
    return cell.fg.indexed.idx;
  }
  VTermPos cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  int rows() const { return rows_; }
  const std::vector<std::string>& scrollback() const { return scrollback_; }

 private:
  // Turns cells back into UTF-8 text and drops trailing blanks. A row that was never written and
  // one erased with spaces therefore compare equal, and expected lines need no padding.
  static std::string cellsText(const VTermScreenCell* cells, int cols) {
    std::string out;
    for (int x = 0; x < cols; ++x) {
      uint32_t c = cells[x].chars[0];
      // Skipping this cell keeps a wide character from being followed by a stray one, so the text
      // matches the frame's bytes.
      if (c == static_cast<uint32_t>(-1)) continue;  // the right half of a wide character
      if (c == 0) c = ' ';
      // The first slot is written even when the cell is empty, as the space put in c; later slots
      // hold combining marks and end at the first zero.
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && (k == 0 || cells[x].chars[k]); ++k) {
        uint32_t cp = k == 0 ? c : cells[x].chars[k];
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xc0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
          // U+65E5, for example, splits into 6, 0x17 and 0x25 and gives the bytes E6 97 A5.
          out += static_cast<char>(0xe0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
          out += static_cast<char>(0x80 | (cp & 0x3f));
        }
      }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  int rows_, cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  // Value-initialised so that the callbacks left unset are null, which libvterm skips.
  VTermScreenCallbacks callbacks_{};
  std::vector<std::string> scrollback_;
};

// Splits like the frame text is defined: n line feeds give n + 1 lines. An empty frame is thus one
// empty line, and "top\n\nbottom" keeps its blank one.
std::vector<std::string> lines(const std::string& frame) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = frame.find('\n', start);
    out.push_back(frame.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

// The frame's lines end at the cursor's row, the cursor at its start, nothing below,
// and above it only what was on the screen before the first frame.
void expectShows(const Screen& screen, const std::vector<std::string>& want) {
  VTermPos cur = screen.cursor();
  EXPECT_EQ(cur.col, 0);
  // The frame's position is worked out from the cursor, which must rest on its last line: with the
  // cursor on row 4 and three lines wanted, the frame starts at row 2. A negative top would mean
  // that part of the frame has left the screen.
  int top = cur.row - static_cast<int>(want.size()) + 1;
  ASSERT_GE(top, 0);
  for (int y = 0; y < screen.rows(); ++y) {
    SCOPED_TRACE(y);
    std::string got = screen.row(y);
    if (y < top)
      EXPECT_TRUE(got.empty() || got.starts_with("$ ")) << got;
    else if (y <= cur.row)
      EXPECT_EQ(got, want[static_cast<size_t>(y - top)]);
    else
      EXPECT_EQ(got, "");
  }
  // Growth may push the earlier prompt lines into the scrollback but never a line of the frame,
  // which could no longer be repainted there. This is why the tests start their earlier output
  // with "$ ".
  for (const auto& line : screen.scrollback()) EXPECT_TRUE(line.empty() || line.starts_with("$ ")) << line;
}

// One painter and one screen go through all the steps, so each frame is also checked for leftovers
// of the one before it: fewer lines, shorter lines, blank lines.
TEST(Painter, ScreenShowsExactlyEachFrame) {
  Screen screen(8, 30);
  screen.write("$ one\r\n$ two\r\n");
  mvu::Painter painter;
  painter.setSize(30, 8);
  struct Step {
    std::string frame;
    std::vector<std::string> shown;  // "" entries: same as the frame's lines
  };
  // Exactly 30 characters, the screen's width. A line that fills the last column leaves a terminal
  // about to wrap, so the move to the next line must not skip a row.
  const std::string full = "012345678901234567890123456789";
  // The frame of 11 lines is cut to the 8 rows of the screen. In the wide-character step three
  // characters take 6 columns and " and more text that runs" takes 24, exactly 30 together.
  const std::vector<Step> steps = {
      {"a\nb\nc", {}},
      {"a\nB\nc", {}},
      {"a\nB\nc\nd\ne", {}},
      {"x", {}},
      {"", {}},
      {full + "\nnext", {}},
      {"short\nnext", {}},
      {full + "abcd\n" + full, {full, full}},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"1\n2\n3\n4\n5\nsix\n7\n8\n9", {"1", "2", "3", "4", "5", "six", "7", "8"}},
      {"\x1b[35m[x] db1\x1b[0m\n[ ] db2", {"[x] db1", "[ ] db2"}},
      {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e and more text that runs far past thirty",
       {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e and more text that runs"}},
      {"top\n\nbottom", {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.frame));
    screen.write(painter.paint(step.frame));
    expectShows(screen, step.shown.empty() ? lines(step.frame) : step.shown);
  }
  EXPECT_EQ(painter.paint("top\n\nbottom"), "") << "an unchanged frame writes nothing";
}

TEST(Painter, RandomFrameSequences) {
  // Frames that grow, shrink and change a few lines at a time, with lines up to and past
  // the width, starting near the bottom so that growth scrolls.
  std::mt19937 random(7);
  // Gives 0 to n - 1, so n must be above zero; the frame is never empty, which keeps the calls
  // below within that rule.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  Screen screen(10, 24);
  // Seven prompt lines leave the cursor on row 7 of 10, so a frame of more than three lines has to
  // scroll the screen.
  screen.write("$ 1\r\n$ 2\r\n$ 3\r\n$ 4\r\n$ 5\r\n$ 6\r\n$ 7\r\n");
  mvu::Painter painter;
  painter.setSize(24, 10);
  std::vector<std::string> frame = {"start"};
  for (int step = 0; step < 300; ++step) {
    int action = pick(4);
    // Actions 2 and 3 leave the number of lines alone. The guards here and below keep the frame
    // between 1 and 14 lines, so it can outgrow the 10 rows. The + 1 lets a line be added after
    // the last one as well.
    if (action == 0 && frame.size() < 14) frame.insert(frame.begin() + pick(static_cast<int>(frame.size()) + 1), "");
    if (action == 1 && frame.size() > 1) frame.erase(frame.begin() + pick(static_cast<int>(frame.size())));
    // Counts down through zero, so one to three lines are replaced; the same line may be picked
    // twice.
    for (int changes = pick(3); changes >= 0; --changes) {
      // Lengths run from 0 to 29 on a screen of 24 columns, so some lines are cut and some are
      // empty.
      std::string line(static_cast<size_t>(pick(30)), static_cast<char>('a' + pick(26)));
      frame[static_cast<size_t>(pick(static_cast<int>(frame.size())))] = line;
    }
    std::string text;
    for (size_t i = 0; i < frame.size(); ++i) text += (i ? "\n" : "") + frame[i];
    screen.write(painter.paint(text));
    std::vector<std::string> shown;
    // Cutting by bytes equals cutting by columns here because the lines hold only ASCII letters.
    for (size_t i = 0; i < frame.size() && i < 10; ++i) shown.push_back(frame[i].substr(0, 24));
    SCOPED_TRACE(step);
    expectShows(screen, shown);
    // Each frame is painted over the last, so after one failure the later steps would only repeat
    // the damage.
    if (testing::Test::HasFailure()) break;
  }
}

TEST(Painter, RewritesOnlyChangedLines) {
  mvu::Painter painter;
  painter.setSize(80, 24);
  (void)painter.paint("title\n\n[x] alpha\n[ ] beta\n\nmenu exits in 60 seconds\n\nhelp");
  // The painted bytes themselves are searched, since a full repaint would look the same on a
  // screen.
  std::string step = painter.paint("title\n\n[x] alpha\n[ ] beta\n\nmenu exits in 59 seconds\n\nhelp");
  EXPECT_NE(step.find("59"), std::string::npos);
  EXPECT_EQ(step.find("alpha"), std::string::npos);
  EXPECT_EQ(step.find("help"), std::string::npos);
  // Two neighbouring lines change this time, and the countdown below them must stay out of the
  // output.
  std::string move = painter.paint("title\n\n[ ] alpha\n[x] beta\n\nmenu exits in 59 seconds\n\nhelp");
  EXPECT_EQ(move.find("title"), std::string::npos);
  EXPECT_EQ(move.find("59"), std::string::npos);
}

TEST(Painter, ColourOverSeveralLinesShowsAsInAFullPaint) {
  // The entry under the cursor is coloured from "[x]" to the end of its last line, as when
  // a name holding "::" runs over three lines; its middle line's text never changes.
  const std::string pink = "\x1b[38;5;212m", reset = "\x1b[0m";
  const std::string onFirst = pink + "[x] a" + reset + "\n[ ] x\ny\nz\nend";
  const std::string onSecond = "[ ] a\n" + pink + "[x] x\ny\nz" + reset + "\nend";
  struct Step {
    const std::string* frame;
    std::vector<int> colours;  // of each line's first cell
  };
  // Going back and forth checks both directions: the middle line must gain the colour and then
  // lose it again.
  const std::vector<Step> steps = {
      {&onSecond, {-1, 212, 212, 212, -1}},  {&onFirst, {212, -1, -1, -1, -1}},
      {&onSecond, {-1, 212, 212, 212, -1}},  {&onFirst, {212, -1, -1, -1, -1}},
  };
  Screen screen(8, 30);
  mvu::Painter painter;
  painter.setSize(30, 8);
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    screen.write(painter.paint(*steps[i].frame));
    std::vector<int> got;
    // Nothing was written before the first frame, so its lines are rows 0 to 4 of the screen.
    for (int y = 0; y < 5; ++y) got.push_back(screen.fgIndex(y, 0));
    EXPECT_EQ(got, steps[i].colours);
    bool second = steps[i].frame == &onSecond;
    expectShows(screen, {second ? "[ ] a" : "[x] a", second ? "[x] x" : "[ ] x", "y", "z", "end"});
  }
  // What follows the frame starts with no colour left over.
  screen.write("after");
  // The cursor was left at the start of the last line, so "after" overwrites "end" on row 4 and
  // shows the colour that the painter left active.
  EXPECT_EQ(screen.fgIndex(4, 0), -1);
}

TEST(Painter, ResizeRepaintsInFull) {
  Screen screen(10, 40);
  screen.write("$ prompt\r\n");
  mvu::Painter painter;
  painter.setSize(40, 10);
  screen.write(painter.paint("first line that is fairly long\nsecond\nthird"));
  expectShows(screen, {"first line that is fairly long", "second", "third"});
  screen.resize(10, 20);
  // The emulator and the painter are told separately and must agree, or lines would be cut at a
  // width the screen does not have. At 20 columns the first line ends after "first line that is
  // f".
  painter.setSize(20, 10);
  std::string again = painter.paint("first line that is fairly long\nsecond\nthird");
  EXPECT_FALSE(again.empty()) << "a resize repaints even an unchanged frame";
  screen.write(again);
  expectShows(screen, {"first line that is f", "second", "third"});
}

}  // namespace

namespace {

// Builds the whole frame that a one-line change stands for; index must be below the number of
// lines.
std::string replaced(const std::string& frame, size_t index, const std::string& line) {
  std::vector<std::string> all = lines(frame);
  all[index] = line;
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) out += (i ? "\n" : "") + all[i];
  return out;
}

}  // namespace

// A whole paint serves as the reference for paintLine: both must give the same bytes, and a
// refusal must leave the painter as it was.
TEST(Painter, OneLineGivesTheBytesOfAWholePaint) {
  const std::string pink = "\x1b[38;5;212m", reset = "\x1b[0m";
  const std::string menu = "title\n\n" + pink + "[x] alpha" + reset + "\n[ ] beta\n\nmenu exits in 60 seconds\n\nhelp";
  const std::string runOn = "a\n" + pink + "[x] b\nc" + reset + "\nd";
  struct Case {
    std::string frame;
    size_t index;
    std::string line;
    int width, height;
    bool alone;  // paintLine can tell without the whole frame
  };
  const std::vector<Case> cases = {
      {menu, 5, "menu exits in 59 seconds", 80, 24, true},
      {menu, 5, "menu exits in \x1b[38;5;79m59\x1b[0m seconds", 80, 24, true},
      {menu, 5, "menu exits in 60 seconds", 80, 24, true},
      {menu, 0, "another title", 80, 24, true},
      {menu, 7, "help, longer", 80, 24, true},
      {menu, 7, "", 80, 24, true},
      {menu, 5, "menu exits in 60 seconds and more", 20, 24, true},  // the same once cut
      {menu, 2, "[x] alpha", 80, 24, true},
      {runOn, 2, "c again" + reset, 80, 24, true},
      {runOn, 2, "c again", 80, 24, false},  // the colour would run on below
      {runOn, 1, "[x] b", 80, 24, false},  // the colour no longer runs on
      {menu, 3, pink + "[ ] beta", 80, 24, false},
      {menu, 5, "menu exits in 59 seconds", 80, 4, false},  // below the height
      {menu, 3, "[ ] gamma", 80, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.line) + " at " + std::to_string(c.index));
    // Both start from the same size and frame, so a difference in bytes can come only from the way
    // the next frame is painted.
    mvu::Painter whole, alone;
    for (auto* p : {&whole, &alone}) {
      p->setSize(c.width, c.height);
      (void)p->paint(c.frame);
    }
    const std::string next = replaced(c.frame, c.index, c.line);
    auto bytes = alone.paintLine(c.index, c.line);
    ASSERT_EQ(bytes.has_value(), c.alone);
    const std::string expected = whole.paint(next);
    if (!bytes) {
      EXPECT_EQ(alone.paint(next), expected) << "a refusal changes nothing";
      continue;
    }
    EXPECT_EQ(*bytes, expected);
    // The stored text must take the new line even when the cut hides the change, because later
    // line positions are counted in it.
    EXPECT_EQ(alone.frame(), next);
    // Both painters go on alike from there.
    const std::string after = replaced(next, 0, "moved on");
    EXPECT_EQ(alone.paint(after), whole.paint(after));
  }
  mvu::Painter fresh;
  EXPECT_FALSE(fresh.paintLine(0, "x")) << "nothing painted yet";
  fresh.setSize(80, 24);
  (void)fresh.paint("a\nb");
  fresh.setSize(60, 24);
  EXPECT_FALSE(fresh.paintLine(0, "x")) << "a new size repaints in full";
}
