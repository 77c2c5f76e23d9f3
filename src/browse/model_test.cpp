#include <gtest/gtest.h>

#include <algorithm>

#include "base/text.h"
#include "browse/model.h"
#include "support/cell_buffer.h"

namespace {

using browse::Model;
using widgets::CellBuffer;
using widgets::Key;
using K = widgets::Key::Kind;

browse::Identity identity() {
  return {"shop", "alice@db.example:5432/shop", live::Engine::Postgres, false};
}

live::Relation table(std::string schema, std::string name,
                     live::RelationKind kind = live::RelationKind::Table,
                     std::optional<std::int64_t> rows = std::nullopt) {
  return {std::move(schema), std::move(name), kind, rows, {}};
}

browse::Msg key(K kind) { return browse::KeyMsg{Key{kind}}; }
browse::Msg rune(char32_t c) { return browse::KeyMsg{Key{K::Rune, c}}; }

std::vector<browse::Request> type(Model& m, std::u32string_view keys) {
  std::vector<browse::Request> out;
  for (char32_t c : keys) {
    auto r = m.update(rune(c));
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The pages asked for, as their offsets.
std::vector<std::int64_t> pagesAsked(const std::vector<browse::Request>& requests) {
  std::vector<std::int64_t> out;
  for (const auto& r : requests)
    if (auto* p = std::get_if<browse::LoadPage>(&r)) out.push_back(p->offset);
  return out;
}

template <class R>
bool has(const std::vector<browse::Request>& requests) {
  return std::any_of(requests.begin(), requests.end(),
                     [](const auto& r) { return std::holds_alternative<R>(r); });
}

// The text of cells [x, x + width) of line y, the right halves of wide characters left out.
std::string cells(const CellBuffer& b, int x, int y, int width) {
  std::string out;
  for (int i = x; i < x + width && i < b.width(); ++i) out += b.at(i, y).text;
  return out;
}

// Where text starts on the screen, in cells; {-1, -1} when it is not there.
std::pair<int, int> find(const CellBuffer& b, std::string_view text) {
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width(); ++x) {
      std::string run;
      for (int i = x; i < b.width() && run.size() < text.size(); ++i) run += b.at(i, y).text;
      if (run.starts_with(text)) return {x, y};
    }
  return {-1, -1};
}

CellBuffer frame(const Model& m, int width, int height) {
  CellBuffer b(width, height);
  m.draw(b);
  return b;
}

std::string screen(const CellBuffer& b) {
  std::string out;
  for (int y = 0; y < b.height(); ++y) out += b.row(y) + "\n";
  return out;
}

// A model connected at width x height whose tree holds relations.
Model connected(int width, int height, std::vector<live::Relation> relations, bool colour = true,
                browse::Paging paging = {}) {
  Model m(identity(), colour, paging);
  m.update(browse::ResizeMsg{width, height});
  auto asked = m.update(browse::ConnectedMsg{{"15.18", true}});
  EXPECT_TRUE(has<browse::LoadTree>(asked));
  m.update(browse::TreeMsg{std::move(relations), std::chrono::milliseconds(3)});
  return m;
}

std::vector<live::Column> columns(std::vector<std::string> names) {
  std::vector<live::Column> out;
  for (auto& n : names) out.push_back({n, "text"});
  return out;
}

// Rows [from, to) of a table whose first column is the row's number and the second "v<n>".
std::vector<live::Row> numbered(std::int64_t from, std::int64_t to) {
  std::vector<live::Row> out;
  for (auto i = from; i < to; ++i) out.push_back({std::to_string(i), "v" + std::to_string(i)});
  return out;
}

// Opens the first table of the tree and answers its first page with rows.
std::vector<browse::Request> openFirst(Model& m, std::vector<live::Column> cols,
                                       std::vector<live::Row> rows) {
  auto asked = m.update(key(K::Enter));  // the cursor starts on the first table
  EXPECT_EQ(pagesAsked(asked), std::vector<std::int64_t>{0});
  EXPECT_TRUE(has<browse::LoadDetails>(asked));
  auto page = std::get<browse::LoadPage>(asked.front());
  return m.update(browse::PageMsg{page.relation, 0, std::move(cols), std::move(rows),
                                  std::chrono::microseconds(1500)});
}

// At 140x40 the main panel is cells 32..107, its headings on line 5 and rows from line 6.
constexpr int kMainX = 32, kMainWidth = 76, kHeadings = 5, kFirstRow = 6;

TEST(BrowseGrid, CellsOfTheRowsInView) {
  struct Case {
    std::string name;
    std::vector<live::Cell> values;  // one column "c", one row each
    std::string headings;            // line 5 of the main panel, up to the line after "c"
    std::vector<std::string> lines;  // the rows' lines, as far
  };
  const std::string longValue(40, 'x');
  const std::vector<Case> cases = {
      {"width from the widest value", {"a", "abcd"}, "c   │", {"a   │", "abcd│"}},
      {"heading wider than values", {"", "a"}, "c│", {" │", "a│"}},
      {"capped with an ellipsis", {longValue}, "c" + std::string(31, ' ') + "│",
       {std::string(31, 'x') + "…│"}},
      {"NULL is not the empty string", {std::nullopt, ""}, "c│", {"∅│", " │"}},
      {"control and format characters escaped", {"a\tb", "x\u202ey"}, "c       │",
       {"a\\x09b  │", "x\\u202ey│"}},
      {"escape sequences cannot reach the terminal", {"\x1b[2J"}, "c      │", {"\\x1b[2J│"}},
      {"wide characters take two cells", {"漢字", "ab"}, "c   │", {"漢字│", "ab  │"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = connected(140, 40, {table("public", "t")});
    std::vector<live::Row> rows;
    for (const auto& v : c.values) rows.push_back({v});
    openFirst(m, {{"c", "text"}}, rows);
    auto b = frame(m, 140, 40);
    SCOPED_TRACE(screen(b));
    const int w = base::displayWidth(c.headings);
    EXPECT_EQ(cells(b, kMainX, kHeadings, w), c.headings);
    for (std::size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(cells(b, kMainX, kFirstRow + static_cast<int>(i), w), c.lines[i]);
  }
}

TEST(BrowseGrid, WidthsFollowTheRowsInView) {
  // 29 rows in view: a long value on row 40 widens its column only once it is in view.
  auto m = connected(140, 40, {table("public", "t")});
  auto rows = numbered(0, 60);
  rows[40][1] = "a rather longer value";
  openFirst(m, columns({"n", "v"}), rows);
  auto before = frame(m, 140, 40);
  EXPECT_EQ(cells(before, kMainX, kHeadings, 7), "n │v  │") << screen(before);
  for (int i = 0; i < 40; ++i) m.update(rune(U'j'));
  auto after = frame(m, 140, 40);
  SCOPED_TRACE(screen(after));
  EXPECT_EQ(cells(after, kMainX, kHeadings, 25), "n │v                    │");
  EXPECT_EQ(cells(after, kMainX, kFirstRow + 28, 25), "40│a rather longer value│");
}

TEST(BrowseGrid, ScrollsSidewaysToTheCursorsColumn) {
  // Ten columns of 20 cells (21 with the line) leave three whole ones in the 76 cells.
  auto m = connected(140, 40, {table("public", "t")});
  std::vector<std::string> names;
  live::Row row;
  for (int i = 0; i < 10; ++i) {
    names.push_back("col" + std::to_string(i));
    row.push_back(std::string(20, static_cast<char>('a' + i)));
  }
  openFirst(m, columns(names), {row});
  auto first = frame(m, 140, 40);
  EXPECT_EQ(cells(first, kMainX, kFirstRow, 1), "a") << screen(first);
  for (int i = 0; i < 4; ++i) m.update(key(K::Right));
  auto moved = frame(m, 140, 40);
  SCOPED_TRACE(screen(moved));
  // col4 is the last whole column, so col2 comes first.
  EXPECT_EQ(cells(moved, kMainX, kHeadings, 5), "col2 ");
  EXPECT_EQ(cells(moved, kMainX, kFirstRow, 1), "c");
  m.update(rune(U'0'));
  EXPECT_EQ(cells(frame(m, 140, 40), kMainX, kHeadings, 5), "col0 ");
  m.update(rune(U'$'));
  EXPECT_EQ(cells(frame(m, 140, 40), kMainX, kHeadings, 5), "col7 ");
}

TEST(BrowseGrid, NullIsDimAndTheCursorCellStandsOut) {
  auto m = connected(140, 40, {table("public", "t")});
  openFirst(m, columns({"a", "b"}), {{std::nullopt, "x"}, {"y", std::nullopt}});
  auto b = frame(m, 140, 40);
  // Row 0 is the cursor's: its first cell is the cursor's cell, its NULL too.
  EXPECT_EQ(b.at(kMainX, kFirstRow).style, (widgets::Style{0, 45, false, true}));
  EXPECT_EQ(b.at(kMainX + 2, kFirstRow).style, (widgets::Style{15, 24}));
  EXPECT_EQ(b.at(kMainX, kHeadings).style, (widgets::Style{11, 0, false, true}));
  EXPECT_EQ(b.at(kMainX + 2, kHeadings).style, (widgets::Style{15, 0, false, true}));
  EXPECT_EQ(b.at(kMainX + 2, kFirstRow + 1).style, (widgets::Style{244, 0}));
  EXPECT_EQ(b.at(kMainX + 2, kFirstRow + 1).text, "∅");
}

TEST(BrowseGrid, PagesHomeAndEndMoveTheCursor) {
  // 13 rows in view at 80x24; a table of 100 rows, whole in its first page.
  auto m = connected(80, 24, {table("public", "t")});
  openFirst(m, columns({"n", "v"}), numbered(0, 100));
  struct Step {
    K key;
    std::string status;   // the footer's count
    int line;             // the main panel's line of the cursor's row
  };
  const std::vector<Step> steps = {
      {K::PageDown, "row 14 of 100 rows", 1}, {K::PageDown, "row 27 of 100 rows", 1},
      {K::PageUp, "row 14 of 100 rows", 1},   {K::End, "row 100 of 100 rows", 13},
      {K::Up, "row 99 of 100 rows", 12},       {K::Home, "row 1 of 100 rows", 1},
  };
  for (const auto& step : steps) {
    m.update(key(step.key));
    auto b = frame(m, 80, 24);
    SCOPED_TRACE(step.status + "\n" + screen(b));
    EXPECT_NE(find(b, step.status).first, -1);
    // The cursor's row is the one drawn selected, and it holds the row's number.
    const int y = 5 + step.line;
    EXPECT_EQ(b.at(5, y).style, (widgets::Style{15, 24}));
    auto number = std::stoi(step.status.substr(4)) - 1;
    EXPECT_TRUE(cells(b, 1, y, 4).starts_with(std::to_string(number) + " ") ||
                cells(b, 1, y, 4).starts_with(std::to_string(number) + "│"))
        << cells(b, 1, y, 4);
  }
}

TEST(BrowseLayout, ResizeKeepsTheFocusAndTheCursorInView) {
  auto m = connected(140, 40, {table("public", "t")});
  openFirst(m, columns({"n", "v"}), numbered(0, 100));
  for (int i = 0; i < 25; ++i) m.update(key(K::Down));
  m.update(browse::ResizeMsg{80, 24});
  auto b = frame(m, 80, 24);
  SCOPED_TRACE(screen(b));
  EXPECT_NE(find(b, "─ public.t · 100 rows ─").first, -1);
  EXPECT_EQ(cells(b, 1, 18, 3), "25│");  // the last line of 13 rows
  m.update(browse::ResizeMsg{140, 40});
  auto wide = frame(m, 140, 40);
  EXPECT_EQ(cells(wide, kMainX, kFirstRow + 12, 3), "25│") << screen(wide);
}

TEST(BrowsePaging, AsksAheadOnceAndHoldsABoundedWindow) {
  // Pages of 20 rows, 3 kept; at 80x24 the grid shows 13 rows.
  const browse::Paging paging{20, 3};
  auto m = connected(80, 24, {table("public", "big")}, true, paging);
  openFirst(m, columns({"n", "v"}), numbered(0, 20));
  live::Relation big = table("public", "big");

  // Going down, the next page is asked for once, before the last row held is reached.
  std::vector<std::int64_t> asked;
  int askedAt = -1;
  for (int row = 1; row < 20; ++row) {
    auto r = pagesAsked(m.update(key(K::Down)));
    if (!r.empty() && askedAt < 0) askedAt = row;
    asked.insert(asked.end(), r.begin(), r.end());
  }
  EXPECT_EQ(asked, std::vector<std::int64_t>{20});
  EXPECT_GT(askedAt, 0);
  EXPECT_LT(askedAt, 19);
  EXPECT_TRUE(m.busy());

  // Scroll through 200 rows answering each page: no more than 3 pages are ever held.
  std::size_t most = 0;
  std::vector<std::int64_t> waiting = asked;
  for (int step = 0; step < 200; ++step) {
    while (!waiting.empty()) {
      auto offset = waiting.front();
      waiting.erase(waiting.begin());
      auto more = pagesAsked(m.update(
          browse::PageMsg{big, offset, columns({"n", "v"}), numbered(offset, offset + 20), {}}));
      waiting.insert(waiting.end(), more.begin(), more.end());
    }
    auto more = pagesAsked(m.update(key(K::Down)));
    waiting.insert(waiting.end(), more.begin(), more.end());
    most = std::max(most, m.rowsHeld());
  }
  EXPECT_LE(most, 60u);
  EXPECT_GE(most, 40u);
  auto b = frame(m, 80, 24);
  EXPECT_NE(find(b, "row 220 of 240+ rows").first, -1) << screen(b);

  // Back at the top, the first page was let go long ago: it is asked for again, and its
  // rows show as on their way until it is there.
  for (const auto& offset : waiting)
    m.update(browse::PageMsg{big, offset, columns({"n", "v"}), numbered(offset, offset + 20), {}});
  auto back = pagesAsked(m.update(key(K::Home)));
  EXPECT_EQ(back, std::vector<std::int64_t>{0});
  auto loading = frame(m, 80, 24);
  EXPECT_EQ(cells(loading, 1, 6, 1), "…") << screen(loading);
  m.update(browse::PageMsg{big, 0, columns({"n", "v"}), numbered(0, 20), {}});
  EXPECT_LE(m.rowsHeld(), 60u);
  EXPECT_EQ(cells(frame(m, 80, 24), 1, 6, 3), "0 │");
}

TEST(BrowsePaging, AShortPageEndsTheTable) {
  const browse::Paging paging{20, 3};
  auto m = connected(80, 24, {table("public", "t")}, true, paging);
  openFirst(m, columns({"n", "v"}), numbered(0, 20));
  live::Relation t = table("public", "t");
  std::vector<std::int64_t> asked;
  for (int i = 0; i < 18; ++i) {
    auto r = pagesAsked(m.update(key(K::Down)));
    asked.insert(asked.end(), r.begin(), r.end());
  }
  ASSERT_EQ(asked, std::vector<std::int64_t>{20});
  EXPECT_TRUE(pagesAsked(m.update(browse::PageMsg{t, 20, columns({"n", "v"}), numbered(20, 25), {}})).empty());
  m.update(browse::DetailsMsg{t, {}});
  // The end stops the cursor and asks for nothing more.
  std::vector<browse::Request> rest;
  for (int i = 0; i < 30; ++i) {
    auto r = m.update(key(K::Down));
    rest.insert(rest.end(), r.begin(), r.end());
  }
  EXPECT_TRUE(rest.empty());
  EXPECT_FALSE(m.busy());
  auto b = frame(m, 80, 24);
  EXPECT_NE(find(b, "row 25 of 25 rows").first, -1) << screen(b);
  EXPECT_NE(find(b, "public.t · 25 rows").first, -1);
}

TEST(BrowsePaging, AnAnswerForATableLeftBehindIsDropped) {
  auto m = connected(140, 40, {table("public", "a"), table("public", "b")});
  m.update(key(K::Enter));  // opens a
  m.update(key(K::BackTab));
  m.update(key(K::Down));
  m.update(key(K::Enter));  // opens b before a's rows came
  m.update(browse::PageMsg{table("public", "a"), 0, columns({"from_a"}), {{"1"}}, {}});
  EXPECT_EQ(m.rowsHeld(), 0u);
  m.update(browse::PageMsg{table("public", "b"), 0, columns({"from_b"}), {{"2"}}, {}});
  EXPECT_EQ(m.rowsHeld(), 1u);
  auto b = frame(m, 140, 40);
  EXPECT_NE(find(b, "from_b").first, -1) << screen(b);
  EXPECT_EQ(find(b, "from_a").first, -1);
}

TEST(BrowsePaging, OpeningAnotherTableCancelsTheRowsOfTheLastOne) {
  auto m = connected(140, 40, {table("public", "a"), table("public", "b")});
  m.update(key(K::Enter));  // a's first page is on its way
  m.update(key(K::BackTab));
  m.update(key(K::Down));
  auto asked = m.update(key(K::Enter));
  ASSERT_FALSE(asked.empty());
  EXPECT_TRUE(std::holds_alternative<browse::Cancel>(asked.front()));
  EXPECT_EQ(pagesAsked(asked), std::vector<std::int64_t>{0});
  // a's page ends cancelled: no word of it, as the user asked for nothing of the kind.
  m.update(browse::FailedMsg{{"canceling statement due to user request", {}, true, false}});
  EXPECT_EQ(find(frame(m, 140, 40), "cancelled").first, -1);
  // a's details, queued behind its page, were dropped by the same cancel and are answered
  // cancelled in their turn: no word of that either.
  m.update(browse::FailedMsg{{"", {}, true, false}});
  EXPECT_EQ(find(frame(m, 140, 40), "cancelled").first, -1);
  m.update(browse::PageMsg{table("public", "b"), 0, columns({"from_b"}), {{"2"}}, {}});
  auto b = frame(m, 140, 40);
  SCOPED_TRACE(screen(b));
  EXPECT_EQ(find(b, "from_a").first, -1);
  EXPECT_NE(find(b, "from_b").first, -1);
  EXPECT_TRUE(m.busy());  // b's details
}

// The relation Enter opens, by its name.
std::string opens(Model& m) {
  auto r = m.update(key(K::Enter));
  m.update(key(K::BackTab));  // back to the tree
  for (const auto& q : r)
    if (auto* p = std::get_if<browse::LoadPage>(&q)) return p->relation.name;
  return "";
}

TEST(BrowseTree, FilterIgnoresCaseAndMatchesWrap) {
  auto m = connected(140, 40, {table("public", "Customers"), table("public", "orders"),
                               table("public", "order_items"), table("sales", "ORDERS_2024"),
                               table("sales", "Ärger"), table("sales", "regions")});
  m.update(rune(U'/'));
  type(m, U"ORD");
  auto b = frame(m, 140, 40);
  SCOPED_TRACE(screen(b));
  EXPECT_EQ(cells(b, 1, 5, 4), "/ORD");
  EXPECT_EQ(cells(b, 1, 6, 8), "▾ public");
  EXPECT_EQ(cells(b, 1, 7, 8), "  orders");
  EXPECT_EQ(cells(b, 1, 8, 13), "  order_items");
  EXPECT_EQ(cells(b, 1, 9, 7), "▾ sales");
  EXPECT_EQ(cells(b, 1, 10, 13), "  ORDERS_2024");
  EXPECT_EQ(cells(b, 1, 11, 2), "  ");
  // What matched stands out, on the cursor's line and on the others.
  EXPECT_EQ(b.at(3, 7).style, (widgets::Style{11, 24, false, true}));
  EXPECT_EQ(b.at(6, 7).style, (widgets::Style{15, 24}));
  EXPECT_EQ(b.at(5, 10).style, (widgets::Style{11, 0, false, true}));
  EXPECT_EQ(b.at(6, 10).style, (widgets::Style{15, 0}));
  m.update(key(K::Enter));  // keeps the filter
  EXPECT_EQ(opens(m), "orders");
  m.update(rune(U'n'));
  EXPECT_EQ(opens(m), "order_items");
  m.update(rune(U'n'));
  EXPECT_EQ(opens(m), "ORDERS_2024");
  m.update(rune(U'n'));
  EXPECT_EQ(opens(m), "orders");
  m.update(rune(U'N'));
  EXPECT_EQ(opens(m), "ORDERS_2024");

  // Lower case beyond ASCII; Esc gives the whole tree back with the cursor where it was.
  m.update(rune(U'/'));
  type(m, U"är");
  m.update(key(K::Enter));
  EXPECT_EQ(opens(m), "Ärger");
  m.update(rune(U'/'));
  type(m, U"regi");
  m.update(key(K::Escape));  // back where the cursor was before the filter
  EXPECT_EQ(opens(m), "Ärger");
  auto whole = frame(m, 140, 40);
  EXPECT_EQ(cells(whole, 1, 5, 8), "▾ public") << screen(whole);
}

TEST(BrowseTree, RowEstimatesKindsAndReload) {
  auto m = connected(140, 40, {table("public", "big", live::RelationKind::Table, 1'234'567),
                               table("public", "small", live::RelationKind::Table, 42),
                               table("public", "v", live::RelationKind::View),
                               table("public", "mv", live::RelationKind::MaterializedView, 12'000)});
  auto b = frame(m, 140, 40);
  SCOPED_TRACE(screen(b));
  EXPECT_EQ(cells(b, 1, 6, 30), "  big                    ~1.2M");
  EXPECT_EQ(cells(b, 1, 7, 30), "  small                    ~42");
  EXPECT_EQ(cells(b, 1, 8, 30), "  v                       view");
  EXPECT_EQ(cells(b, 1, 9, 30), "  mv                mview ~12k");
  auto r = m.update(rune(U'r'));
  EXPECT_TRUE(has<browse::LoadTree>(r));
  EXPECT_TRUE(m.busy());
}

// The title on the line above the middle panel of a narrow screen.
std::string middleTitle(const Model& m) {
  auto b = frame(m, 80, 24);
  auto line = b.row(4);
  auto start = line.find(' '), end = line.find(" ─", start + 1);
  return line.substr(start + 1, end - start - 1);
}

TEST(BrowseLayout, TabAndShiftTabMoveBetweenPanels) {
  auto m = connected(80, 24, {table("public", "t")});
  EXPECT_EQ(middleTitle(m), "Tables");
  m.update(key(K::Tab));
  EXPECT_EQ(middleTitle(m), "Rows");
  m.update(key(K::Tab));
  EXPECT_EQ(middleTitle(m), "Columns");
  m.update(key(K::Tab));
  EXPECT_EQ(middleTitle(m), "Tables");
  m.update(key(K::BackTab));
  EXPECT_EQ(middleTitle(m), "Columns");
  m.update(key(K::BackTab));
  EXPECT_EQ(middleTitle(m), "Rows");
  // The footer names the keys of the panel in focus.
  EXPECT_NE(find(frame(m, 80, 24), "PgUp/PgDn page").first, -1);
  m.update(key(K::BackTab));
  EXPECT_NE(find(frame(m, 80, 24), "/ filter").first, -1);
}

TEST(BrowseLayout, ANarrowScreenShowsTheRowsValuesInPlaceOfTheRows) {
  auto m = connected(80, 24, {table("public", "t")});
  openFirst(m, columns({"a"}), {{"1"}, {"2"}});
  m.update(key(K::Down));
  m.update(rune(U'v'));
  EXPECT_EQ(middleTitle(m), "Row 2");
  m.update(rune(U'v'));
  EXPECT_EQ(middleTitle(m), "Columns");
  m.update(key(K::BackTab));
  EXPECT_EQ(middleTitle(m), "public.t · 2 rows");
}

TEST(BrowseLayout, NarrowAndWideScreens) {
  struct Case {
    int width, height;
    std::vector<std::pair<std::pair<int, int>, std::string>> cells;  // (x, y): text there
  };
  const std::vector<Case> cases = {
      {80, 24, {{{0, 0}, "┌"}, {{79, 23}, "┘"}, {{0, 4}, "├"}, {{31, 4}, "─"},
                {{0, 19}, "├"}, {{3, 4}, "Tables"}, {{2, 1}, "shop"},
                {{8, 1}, "alice@db.example:5432/shop"}, {{2, 2}, "PostgreSQL 15.18 · TLS"},
                {{1, 5}, "▾ public"}, {{1, 6}, "  t"}, {{2, 20}, "↑↓ move"}}},
      {140, 40, {{{0, 0}, "┌"}, {{139, 39}, "┘"}, {{31, 4}, "┬"}, {{108, 4}, "┬"},
                 {{31, 35}, "┴"}, {{31, 20}, "│"}, {{3, 4}, "Tables"}, {{34, 4}, "Rows"},
                 {{111, 4}, "Columns"}, {{1, 6}, "  t"}, {{2, 36}, "↑↓ move"},
                 {{110, 5}, "no table open"}, {{2, 37}, "1 relation · last query 3.0 ms"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto m = connected(c.width, c.height, {table("public", "t")});
    auto b = frame(m, c.width, c.height);
    SCOPED_TRACE(screen(b));
    for (const auto& [at, text] : c.cells)
      EXPECT_EQ(cells(b, at.first, at.second, base::displayWidth(text)), text)
          << "at " << at.first << "," << at.second;
  }
}

TEST(BrowseLayout, TheHeaderNamesTheServerAndItsMarks) {
  struct Case {
    live::Engine engine;
    std::string version;
    bool tls, readOnly;
    std::string want;
  };
  const std::vector<Case> cases = {
      {live::Engine::Postgres, "15.18", true, false, "PostgreSQL 15.18 · TLS"},
      {live::Engine::Postgres, "15.18", false, true, "PostgreSQL 15.18 · no TLS · read-only"},
      {live::Engine::Mysql, "10.11.6-MariaDB-0+deb12u1", true, true,
       "MariaDB 10.11.6 · TLS · read-only"},
      {live::Engine::Mysql, "8.0.36", false, false, "MySQL 8.0.36 · no TLS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Model m({"shop", "alice@db.example:5432/shop", c.engine, c.readOnly});
    m.update(browse::ResizeMsg{80, 24});
    m.update(browse::ConnectedMsg{{c.version, c.tls}});
    EXPECT_EQ(cells(frame(m, 80, 24), 2, 2, 77), c.want + std::string(static_cast<std::size_t>(77 - base::displayWidth(c.want)), ' '));
  }
}

TEST(BrowseKeys, EscAndCtrlCCancelWhileLoadingAndTheScreenStays) {
  auto m = connected(80, 24, {table("public", "t")});
  m.update(rune(U'r'));
  ASSERT_TRUE(m.busy());
  for (auto k : {K::Escape, K::CtrlC}) {
    auto r = m.update(key(k));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<browse::Cancel>(r.front()));
  }
  m.update(browse::FailedMsg{{"canceling statement due to user request", {}, true, false}});
  EXPECT_FALSE(m.busy());
  auto b = frame(m, 80, 24);
  SCOPED_TRACE(screen(b));
  EXPECT_NE(find(b, "cancelled").first, -1);
  EXPECT_EQ(find(b, "canceling statement").first, -1);
  EXPECT_EQ(cells(b, 1, 6, 3), "  t");  // the tree is still there
  // Idle, Ctrl+C and q leave; Esc does nothing.
  EXPECT_TRUE(m.update(key(K::Escape)).empty());
  EXPECT_TRUE(has<browse::Quit>(m.update(key(K::CtrlC))));
  EXPECT_TRUE(has<browse::Quit>(m.update(rune(U'q'))));
}

TEST(BrowseKeys, SpinnerTurnsOnlyWhileBusy) {
  Model m(identity());
  m.update(browse::ResizeMsg{80, 24});
  EXPECT_TRUE(m.busy());  // connecting
  auto spinner = [&] { return cells(frame(m, 80, 24), 2, 21, 1); };
  auto first = spinner();
  m.update(browse::TickMsg{});
  EXPECT_NE(spinner(), first);
  m.update(browse::ConnectedMsg{{"15.18", false}});
  m.update(browse::TreeMsg{{table("public", "t")}, {}});
  EXPECT_FALSE(m.busy());
  EXPECT_EQ(find(frame(m, 80, 24), "loading").first, -1);
}

TEST(BrowseKeys, HelpOverlayTakesTheKeysUntilClosed) {
  auto m = connected(80, 24, {table("public", "t")});
  m.update(rune(U'?'));
  auto b = frame(m, 80, 24);
  SCOPED_TRACE(screen(b));
  EXPECT_NE(find(b, " Keys ").first, -1);
  EXPECT_NE(find(b, "next, previous panel").first, -1);
  EXPECT_TRUE(m.update(key(K::Enter)).empty());  // closes the help; opens nothing
  EXPECT_EQ(find(frame(m, 80, 24), " Keys ").first, -1);
  m.update(rune(U'?'));
  EXPECT_TRUE(m.update(rune(U'q')).empty());  // q closes the help, and does not leave
  EXPECT_EQ(find(frame(m, 80, 24), " Keys ").first, -1);
}

TEST(BrowseFailure, TheServersMessageInTheFooter) {
  Model m(identity());
  m.update(browse::ResizeMsg{80, 24});
  m.update(browse::FailedMsg{
      {"password authentication failed for user \"alice\"", {}, false, true}});
  EXPECT_FALSE(m.busy());
  auto b = frame(m, 80, 24);
  SCOPED_TRACE(screen(b));
  EXPECT_EQ(find(b, "password authentication failed for user \"alice\""),
            (std::pair{2, 22}));
  EXPECT_EQ(b.at(2, 22).style, (widgets::Style{9, 0, false, true}));
  EXPECT_NE(find(b, "not connected").first, -1);
  EXPECT_TRUE(m.update(rune(U'r')).empty());  // no server to ask
}

TEST(BrowseNoColour, NoColourAndTheSelectionInReverse) {
  auto m = connected(140, 40, {table("public", "t")}, false);
  openFirst(m, columns({"a", "b"}), {{"1", "2"}, {"3", std::nullopt}});
  auto b = frame(m, 140, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 140; ++x) {
      ASSERT_EQ(b.at(x, y).style.fg, -1) << x << "," << y;
      ASSERT_EQ(b.at(x, y).style.bg, -1) << x << "," << y;
    }
  EXPECT_TRUE(b.at(kMainX + 2, kFirstRow).style.reverse);   // the selected row
  EXPECT_FALSE(b.at(kMainX + 2, kFirstRow + 1).style.reverse);
  EXPECT_TRUE(b.at(kMainX + 1, 4).style.reverse);            // the focused panel's title
}

TEST(BrowseSideBar, DetailsAndTheRowsValues) {
  auto m = connected(140, 40, {table("public", "t")});
  openFirst(m, {{"id", "integer"}, {"note", "text"}}, {{"7", "two\nlines"}, {"8", std::nullopt}});
  live::Details d;
  d.columns = {{"id", "integer", false, "nextval('t_id_seq'::regclass)"}, {"note", "text", true, {}}};
  d.indexes = {{"t_pkey", "CREATE UNIQUE INDEX t_pkey ON public.t USING btree (id)", true, true}};
  d.constraints = {{"t_pkey", "PRIMARY KEY", "PRIMARY KEY (id)"}};
  m.update(browse::DetailsMsg{table("public", "t"), d});
  auto b = frame(m, 140, 40);
  SCOPED_TRACE(screen(b));
  const std::vector<std::string> want = {
      " Columns",
      "  id  integer  not null",
      "    default",
      "    nextval('t_id_seq'::regcl",
      "    ass)",
      "  note  text",
      " Indexes",
      "  t_pkey  primary",
      "    CREATE UNIQUE INDEX",
      "    t_pkey ON public.t USING",
      "    btree (id)",
      " Constraints",
      "  t_pkey  PRIMARY KEY",
      "    PRIMARY KEY (id)",
  };
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(cells(b, 109, 5 + static_cast<int>(i), base::displayWidth(want[i])), want[i]);
  m.update(rune(U'j'));
  m.update(rune(U'v'));
  auto values = frame(m, 140, 40);
  SCOPED_TRACE(screen(values));
  EXPECT_EQ(cells(values, 110, 4, 7), " Row 2 ");
  EXPECT_EQ(cells(values, 110, 5, 2), "id");
  EXPECT_EQ(cells(values, 112, 6, 1), "8");
  EXPECT_EQ(cells(values, 110, 7, 4), "note");
  EXPECT_EQ(cells(values, 112, 8, 1), "∅");
  m.update(rune(U'k'));
  EXPECT_EQ(cells(frame(m, 140, 40), 112, 8, 12), "two\\x0alines");
}

TEST(BrowseSideBar, ScrollStopsAtTheLastLine) {
  auto m = connected(80, 24, {table("public", "t")});
  openFirst(m, columns({"id"}), {{"1"}});
  live::Details d;
  for (int i = 0; i < 40; ++i) d.columns.push_back({"c" + std::to_string(i), "text", true, {}});
  m.update(browse::DetailsMsg{table("public", "t"), d});
  m.update(key(K::Tab));  // from the rows to the side bar
  m.update(key(K::End));
  auto end = frame(m, 80, 24);
  SCOPED_TRACE(screen(end));
  // 45 lines (a heading and 40 columns; two headings with "none" each) in 14 rows.
  EXPECT_EQ(cells(end, 3, 5, 3), "c30");
  EXPECT_EQ(cells(end, 2, 17, 11), "Constraints");
  EXPECT_EQ(cells(end, 3, 18, 4), "none");
  m.update(key(K::Up));  // one line up, not back from far past the end
  auto up = frame(m, 80, 24);
  SCOPED_TRACE(screen(up));
  EXPECT_EQ(cells(up, 3, 5, 3), "c29");
  EXPECT_EQ(cells(up, 2, 18, 11), "Constraints");
}

}  // namespace

namespace {

browse::Msg ctrl(char32_t c) { return browse::KeyMsg{Key{K::Ctrl, c}}; }

// A connected model with the editor open and text typed into it.
Model editing(std::string_view text) {
  Model m = connected(120, 30, {table("public", "t")});
  m.update(rune(U'e'));
  EXPECT_TRUE(m.takesText());
  m.update(browse::TextMsg{std::string(text)});
  return m;
}

std::optional<std::string> ran(const std::vector<browse::Request>& requests) {
  for (const auto& r : requests)
    if (auto* s = std::get_if<browse::RunStatement>(&r)) return s->sql;
  return std::nullopt;
}

TEST(BrowseEditor, F5RunsTheStatementUnderTheCursorAndItsRowsFillTheGrid) {
  Model m = editing("select 1;\nselect n, s from t;");
  m.update(key(K::Up));  // onto the first line: the first statement
  auto asked = m.update(key(K::F5));
  EXPECT_EQ(ran(asked), "select 1");
  EXPECT_TRUE(m.busy());
  m.update(key(K::Down));
  m.update(key(K::End));
  auto again = m.update(key(K::CtrlEnter));
  EXPECT_EQ(ran(again), "select n, s from t");
  EXPECT_TRUE(has<browse::Cancel>(again));  // the first is not waited for
  m.update(browse::ResultColumnsMsg{{{"one", "integer"}}});  // the first's, ended late
  m.update(browse::ResultDoneMsg{"SELECT 1", std::chrono::milliseconds(1)});
  // Its rows stream in as they come, drawn in the grid below the editor.
  m.update(browse::ResultColumnsMsg{{{"n", "integer"}, {"s", "text"}}});
  m.update(browse::ResultRowsMsg{{{std::string("1"), std::nullopt}, {std::string("2"), std::string("b")}}});
  auto b = frame(m, 120, 30);
  EXPECT_NE(find(b, "Result · 2+ rows").first, -1) << screen(b);
  m.update(browse::ResultRowsMsg{{{std::string("3"), std::string("c")}}});
  m.update(browse::ResultDoneMsg{"SELECT 3", std::chrono::milliseconds(4)});
  EXPECT_FALSE(m.busy());
  b = frame(m, 120, 30);
  EXPECT_NE(find(b, "Result · 3 rows").first, -1) << screen(b);
  EXPECT_NE(find(b, "SELECT 3").first, -1) << screen(b);
  const auto [x, y] = find(b, "select n, s from t;");
  ASSERT_NE(x, -1) << screen(b);
  const auto heading = find(b, "n ");
  EXPECT_GT(heading.second, y);  // the grid is under the editor
  EXPECT_NE(find(b, "∅").first, -1);
  // The cursor's line and column in the footer; the terminal's cursor on it.
  EXPECT_NE(find(b, "line 2:20").first, -1) << screen(b);
  ASSERT_TRUE(b.cursor());
  EXPECT_EQ(*b.cursor(), (std::pair{x + 19, y}));
  // No more pages are asked for: a result is held whole.
  EXPECT_TRUE(pagesAsked(m.update(key(K::PageDown))).empty());
}

TEST(BrowseEditor, AStatementWithoutRowsShowsItsTagAndTime) {
  Model m = editing("update t set n = n + 1");
  ASSERT_EQ(ran(m.update(key(K::F5))), "update t set n = n + 1");
  m.update(browse::ResultDoneMsg{"UPDATE 3", std::chrono::milliseconds(12)});
  const auto b = frame(m, 120, 30);
  EXPECT_NE(find(b, "UPDATE 3").first, -1) << screen(b);
  EXPECT_NE(find(b, "last query 12").first, -1) << screen(b);
}

TEST(BrowseEditor, TheServersErrorPositionIsMarkedInTheEditor) {
  // The second statement, after a line of another and a wide character: the position
  // counts characters of the statement sent.
  Model m = editing("select 1;\nselect 'é', nope from t");
  ASSERT_EQ(ran(m.update(key(K::F5))), "select 'é', nope from t");
  live::Failed failure{"column \"nope\" does not exist", 13, false, false};
  m.update(browse::FailedMsg{failure});
  const auto b = frame(m, 120, 30);
  EXPECT_NE(find(b, "column \"nope\" does not exist").first, -1) << screen(b);
  const auto [x, y] = find(b, "select 'é', nope");
  ASSERT_NE(x, -1) << screen(b);
  const auto& mark = b.at(x + 12, y);
  EXPECT_EQ(mark.text, "n");
  EXPECT_TRUE(mark.style.reverse);
  EXPECT_FALSE(b.at(x + 11, y).style.reverse);
  EXPECT_NE(find(b, "line 2:13").first, -1) << screen(b);  // the cursor went there
}

TEST(BrowseEditor, EscLeavesKeepingTheTextAndCancelsWhileRunning) {
  Model m = editing("select pg_sleep(30)");
  m.update(key(K::F5));
  EXPECT_TRUE(has<browse::Cancel>(m.update(key(K::Escape))));
  EXPECT_TRUE(m.takesText());  // still in the editor
  m.update(browse::FailedMsg{{"canceling statement due to user request", std::nullopt, true, false}});
  m.update(key(K::Escape));
  EXPECT_FALSE(m.takesText());
  m.update(rune(U'j'));  // a key of the grid now, not text
  m.update(rune(U'e'));
  auto b = frame(m, 120, 30);
  EXPECT_NE(find(b, "select pg_sleep(30)").first, -1) << screen(b);
  EXPECT_EQ(find(b, "jselect").first, -1);
  // Ctrl+E opens it too, from another panel.
  m.update(key(K::Escape));
  m.update(key(K::Tab));
  m.update(ctrl(U'e'));
  EXPECT_TRUE(m.takesText());
}

TEST(BrowseEditor, UpAndDownAtTheEndsWalkTheHistoryAndCtrlRSearchesIt) {
  Model m = connected(120, 30, {table("public", "t")});
  m.update(browse::HistoryMsg{{"select 1", "update t set a = 2", "select\n  3"}});
  m.update(rune(U'e'));
  m.update(browse::TextMsg{"draft"});
  auto shown = [&] { return screen(frame(m, 120, 30)); };
  m.update(key(K::Up));
  EXPECT_NE(shown().find("  3"), std::string::npos);
  m.update(key(K::Up));  // on the entry's first line: the next one walks on
  EXPECT_NE(shown().find("update t set a = 2"), std::string::npos);
  m.update(key(K::Up));
  m.update(key(K::Up));  // the oldest stays
  EXPECT_NE(shown().find("select 1"), std::string::npos);
  for (int i = 0; i < 3; ++i) m.update(key(K::Down));
  m.update(key(K::Down));  // past the newest: the draft again
  EXPECT_NE(shown().find("draft"), std::string::npos);
  EXPECT_EQ(ran(m.update(key(K::F5))), "draft");
  // Ctrl+R: newest first; again: the one before; Enter takes it.
  m.update(browse::FailedMsg{{"syntax error", 1, false, false}});
  m.update(ctrl(U'r'));
  EXPECT_FALSE(m.takesText());
  type(m, U"SELECT");
  EXPECT_NE(shown().find("history: SELECT"), std::string::npos);
  m.update(ctrl(U'r'));
  m.update(key(K::Enter));
  EXPECT_EQ(ran(m.update(key(K::F5))), "select 1");
  // A statement run is kept for the walk, its password masked.
  m.update(browse::ResultDoneMsg{"SELECT 1", {}});
  m.update(browse::TextMsg{"; alter user bob password 'hunter2'"});
  m.update(key(K::F5));
  m.update(browse::ResultDoneMsg{"ALTER ROLE", {}});
  m.update(ctrl(U'z'));  // the text back as it was typed
  m.update(key(K::Up));
  const auto s = shown();
  EXPECT_NE(s.find("alter user bob password '***'"), std::string::npos) << s;
  EXPECT_EQ(s.find("hunter2"), std::string::npos) << s;
}

}  // namespace
