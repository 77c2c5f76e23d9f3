// add's define-database form in a canvas held in memory: its focus order, what Enter and
// typing do, its layout and colours, and the mouse.
#include "cmd/add_form.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/cell_buffer.h"
#include "widgets/form.h"
#include "widgets/widgets.h"

namespace {

using widgets::CellBuffer;
using widgets::Form;
using widgets::Key;
using widgets::Mouse;
using widgets::Rect;

// add's form, with buttons that count their presses.
struct DefineForm {
  int saved = 0, quit = 0;
  Form form = cmd::defineDatabaseForm([this] { ++saved; }, [this] { ++quit; });
  void key(Key::Kind kind) { form.handleKey(Key{kind}); }
  void type(std::string_view text) {
    for (char32_t c : base::codePoints(text)) form.handleKey(Key{Key::Kind::Rune, c});
  }
};

TEST(AddForm, FocusTable) {
  using K = Key::Kind;
  struct Case {
    size_t from;
    K key;
    size_t to;
  };
  // Items: 0 hostname, 1 databaseName, 2 username, 3 password, 4 Save, 5 Quit.
  const std::vector<Case> cases = {
      {0, K::Tab, 1},     {5, K::Tab, 0},     {0, K::BackTab, 5}, {4, K::BackTab, 3},
      {3, K::Enter, 4},   {1, K::Enter, 2},   {2, K::Escape, 0},  {5, K::Escape, 0},
      {1, K::Up, 1},      {1, K::Down, 1},    {4, K::Up, 4},      {2, K::PageDown, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " key " << static_cast<int>(c.key));
    DefineForm f;
    f.form.setFocusIndex(c.from);
    f.key(c.key);
    EXPECT_EQ(f.form.focusIndex(), c.to);
    EXPECT_EQ(f.saved + f.quit, 0);
  }
}

TEST(AddForm, EnterActivatesTheFocusedButtonAndTypingGoesToTheField) {
  DefineForm f;
  f.type("db1");
  f.key(Key::Kind::Tab);
  f.type("inv");
  EXPECT_EQ(f.form.field(0).text(), "db1");
  EXPECT_EQ(f.form.field(1).text(), "inv");
  EXPECT_TRUE(f.form.handleText("\u00e9t\u00e9"));  // a paste, taken at once
  EXPECT_EQ(f.form.field(1).text(), "inv\u00e9t\u00e9");
  f.form.setFocusIndex(4);
  EXPECT_FALSE(f.form.handleText("x"));  // left to the keys
  f.type("x");  // a button takes no text
  f.key(Key::Kind::Enter);
  EXPECT_EQ(f.saved, 1);
  f.form.setFocusIndex(5);
  f.key(Key::Kind::Enter);
  EXPECT_EQ(f.quit, 1);
}

TEST(AddForm, LayoutColoursAndStars) {
  DefineForm f;
  f.type("db1");
  f.form.setFocusIndex(3);
  f.type("s3cret");
  CellBuffer screen(80, 24);
  f.form.draw(screen, Rect{0, 0, 80, 24});

  EXPECT_EQ(screen.row(0), "\u250cdefine database" + [] {
    std::string s;
    for (int i = 0; i < 63; ++i) s += "\u2500";
    return s;
  }() + "\u2510");
  EXPECT_EQ(screen.at(1, 0).style.fg, 11);
  EXPECT_EQ(screen.at(1, 0).style.bg, 8);
  EXPECT_EQ(screen.at(40, 12).style.bg, 8);
  // The label column is "databaseName" plus one cell; rows two apart from row 2.
  EXPECT_EQ(screen.row(2), "\u2502 hostname     db1" + std::string(61, ' ') + "\u2502");
  EXPECT_EQ(screen.row(3), "\u2502" + std::string(78, ' ') + "\u2502");
  EXPECT_EQ(screen.row(4).substr(0, 17), "\u2502 databaseName ");
  EXPECT_EQ(screen.row(8).substr(0, 23), "\u2502 password     ******");
  EXPECT_EQ(screen.row(10).substr(0, 22), "\u2502   Save      Quit  ");
  // Entry areas: from column 15, 63 cells, in the field style.
  EXPECT_EQ(screen.at(15, 2).style, f.form.theme().field);
  EXPECT_EQ(screen.at(77, 2).style, f.form.theme().field);
  EXPECT_NE(screen.at(78, 2).style, f.form.theme().field);
  EXPECT_EQ(screen.cursor(), (std::pair{21, 8}));
}

TEST(AddForm, NarrowScreenShortensTheEntryAreaAndButtonsHaveNoCursor) {
  DefineForm f;
  f.form.setFocusIndex(4);
  CellBuffer screen(40, 24);
  f.form.draw(screen, Rect{0, 0, 40, 24});
  EXPECT_EQ(f.form.field(0).entryArea().width, 40 - 4 - 13);
  EXPECT_EQ(screen.at(38, 2).style.bg, 8);  // the padding before the border
  EXPECT_FALSE(screen.cursor());
  EXPECT_TRUE(screen.at(2, 10).style.reverse);  // the focused button stands out
  EXPECT_FALSE(screen.at(12, 10).style.reverse);
}

TEST(AddForm, MouseFocusesFieldsAndActivatesButtons) {
  DefineForm f;
  f.type("abcdef");
  f.key(Key::Kind::Tab);
  f.type("xyz");
  CellBuffer screen(80, 24);
  f.form.draw(screen, Rect{0, 0, 80, 24});

  f.form.handleMouse(Mouse{17, 2, true});  // on "c"
  EXPECT_EQ(f.form.focusIndex(), 0u);
  EXPECT_EQ(f.form.field(0).editor().cursor(), 2u);
  f.form.handleMouse(Mouse{60, 4, true});  // beyond "xyz"
  EXPECT_EQ(f.form.focusIndex(), 1u);
  EXPECT_EQ(f.form.field(1).editor().cursor(), 3u);
  f.form.handleMouse(Mouse{16, 2, true});
  f.form.handleMouse(Mouse{3, 2, true});   // on the label: focus only
  EXPECT_EQ(f.form.field(0).editor().cursor(), 1u);
  f.form.handleMouse(Mouse{40, 3, true});  // a blank row
  EXPECT_EQ(f.form.focusIndex(), 0u);
  EXPECT_EQ(f.saved + f.quit, 0);
  f.form.handleMouse(Mouse{13, 10, true});  // "Quit"
  EXPECT_EQ(f.quit, 1);
  EXPECT_EQ(f.form.focusIndex(), 5u);
  f.form.handleMouse(Mouse{2, 10, false});  // not a left press
  EXPECT_EQ(f.saved, 0);
}

}  // namespace
