// The colour capability as quillon itself reads it from TERM, COLORTERM and NO_COLOR at
// start-up, seen in the exact bytes of the chooser menu's first frame, and NO_COLOR in
// the cells of the form and the main screen.
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/harness.h"
#include "support/temp_home.h"

namespace {

struct Sequences {
  std::string entry, countdown, help, separator;  // SGR parameters; empty: plain text
};

std::string wrapped(const std::string& sgr, const std::string& text) {
  return sgr.empty() ? text : "\x1b[" + sgr + "m" + text + "\x1b[0m";
}

const Sequences palette{"38;5;212", "38;5;79", "38;5;241", "38;5;236"};
const Sequences basic{"35", "96", "90", "30"};
const Sequences none{};

TEST(Colour, CapabilityFromTermAndColorterm) {
  struct Case {
    std::map<std::string, std::string> env;  // COLORTERM is unset unless named
    Sequences want;
  };
  const std::vector<Case> cases = {
      {{{"TERM", "xterm-256color"}}, palette},
      {{{"TERM", "xterm-color"}}, basic},
      {{{"TERM", "xterm"}}, none},
      {{{"TERM", "dumb"}}, none},
      {{{"TERM", "xterm"}, {"COLORTERM", "TrueColor"}}, palette},
      {{{"TERM", "dumb"}, {"COLORTERM", "24BIT"}}, palette},
      // A screen variant with true colour falls back to what TERM says; plain screen not.
      {{{"TERM", "screen-color"}, {"COLORTERM", "truecolor"}}, basic},
      {{{"TERM", "screen.xterm"}, {"COLORTERM", "truecolor"}}, none},
      {{{"TERM", "screen"}, {"COLORTERM", "truecolor"}}, palette},
      {{{"TERM", "vt100"}, {"COLORTERM", "yes"}}, palette},
      {{{"TERM", "xterm-color"}, {"COLORTERM", "no"}}, basic},
      // NO_COLOR takes every colour away; set but empty, it does not count.
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", "1"}}, none},
      {{{"TERM", "xterm"}, {"COLORTERM", "truecolor"}, {"NO_COLOR", "0"}}, none},
      {{{"TERM", "xterm-256color"}, {"NO_COLOR", ""}}, palette},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    SCOPED_TRACE(label);
    testsupport::TempHome home;
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1",
                               "{\n \"secret\": \"pw\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n"
                               " \"username\": \"me\"\n}"));
    e2e::Options o;
    o.args = {"load"};
    o.home = home.path();
    o.env = c.env;
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("q, esc: quit")) << t.dump();
    const std::string frame = t.rawOutput();
    EXPECT_NE(frame.find(wrapped(c.want.entry, "[x] db1")), std::string::npos) << testing::PrintToString(frame);
    EXPECT_NE(frame.find("menu exits in " + wrapped(c.want.countdown, "60") + " seconds"), std::string::npos)
        << testing::PrintToString(frame);
    const std::string help = wrapped(c.want.help, "j/k, up/down: select") +
                             wrapped(c.want.separator, " \xe2\x80\xa2 ") + wrapped(c.want.help, "enter: choose") +
                             wrapped(c.want.separator, " \xe2\x80\xa2 ") + wrapped(c.want.help, "q, esc: quit");
    EXPECT_NE(frame.find(help), std::string::npos) << testing::PrintToString(frame);
    if (c.want.entry.empty()) {
      // Escape sequences remain for the cursor and the repaint, but none sets a colour.
      EXPECT_FALSE(std::regex_search(frame, std::regex("\x1b\\[[0-9;]*m"))) << testing::PrintToString(frame);
    }
    t.type("q");
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
}

// The first cell that shows a colour or an attribute other than reverse video, or "".
std::string firstStyledCell(const e2e::Terminal& t) {
  for (int y = 0; y < t.rows(); ++y) {
    for (int x = 0; x < t.cols(); ++x) {
      const e2e::Cell c = t.cell(x, y);
      if (c.fg.kind != e2e::Color::Kind::Default || c.bg.kind != e2e::Color::Kind::Default || c.bold ||
          c.underline) {
        return "cell " + std::to_string(x) + "," + std::to_string(y) + " '" + c.text + "'";
      }
    }
  }
  return "";
}

bool anyReversed(const e2e::Terminal& t) {
  for (int y = 0; y < t.rows(); ++y) {
    for (int x = 0; x < t.cols(); ++x) {
      if (t.cell(x, y).reverse) return true;
    }
  }
  return false;
}

TEST(Colour, NoColorFormKeepsTheTerminalsColoursAndReversesTheFocusedButton) {
  testsupport::TempHome home;
  e2e::Options o;
  o.args = {"add"};
  o.home = home.path();
  o.env = {{"NO_COLOR", "1"}};
  e2e::Terminal t(o);
  ASSERT_TRUE(t.waitUntil([&] { return t.contains("define database") && t.contains("Quit") && t.cursorVisible(); }))
      << t.dump();
  t.settle();
  EXPECT_EQ(firstStyledCell(t), "");
  EXPECT_FALSE(anyReversed(t));
  // Four tabs from hostname: Save has the focus, shown in reverse video alone.
  for (int i = 0; i < 4; ++i) t.type(e2e::keys::Tab);
  ASSERT_TRUE(t.waitUntil([&] { return !t.cursorVisible() && anyReversed(t); })) << t.dump();
  EXPECT_EQ(firstStyledCell(t), "");
  t.type(e2e::keys::CtrlC);
  auto exit = t.waitExit();
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);
}

TEST(Colour, NoColorMainScreenKeepsTheTerminalsColours) {
  for (const std::string noColor : {"1", ""}) {
    SCOPED_TRACE("NO_COLOR=" + noColor);
    testsupport::TempHome home;
    ASSERT_TRUE(e2e::writeFile(home.path() + "/.quillon/hosts/db1",
                               "{\n \"secret\": \"pw\",\n \"hostname\": \"db1\",\n \"databaseName\": \"inv\",\n"
                               " \"username\": \"me\"\n}"));
    e2e::Options o;
    o.args = {"load"};
    o.cols = 120;
    o.rows = 40;
    o.home = home.path();
    o.env = {{"NO_COLOR", noColor}};
    e2e::Terminal t(o);
    ASSERT_TRUE(t.waitFor("choose db to load")) << t.dump();
    t.type(e2e::keys::Enter);
    ASSERT_TRUE(t.waitUntil([&] { return t.altScreen() && t.contains("Header") && t.contains("Footer"); }))
        << t.dump();
    t.settle();
    if (noColor.empty()) {
      EXPECT_NE(firstStyledCell(t), "");  // an empty NO_COLOR leaves the colours on
    } else {
      EXPECT_EQ(firstStyledCell(t), "");
      EXPECT_FALSE(anyReversed(t));
    }
    t.type(e2e::keys::CtrlC);
    auto exit = t.waitExit();
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
  }
}

}  // namespace
