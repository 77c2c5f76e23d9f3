// Drawing the live screen from its state alone. Every panel draws only the lines it shows:
// a frame costs the same for ten rows loaded as for ten million.
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/text.h"
#include "browse/internal.h"
#include "history/history.h"

namespace browse {
namespace {

using widgets::Canvas;
using widgets::Rect;
using widgets::Style;
using State = Model::State;

// The main screen's theme: white text and lines, black panels on the terminal's own
// background; without colour, every style is the terminal's own and the selection is
// in reverse video.
struct Theme {
  // The values in each Style are foreground, background, reverse and bold, in that order. A colour
  // of -1 leaves the terminal's own.
  bool colour = true;
  Style panel() const { return colour ? Style{15, 0} : Style{}; }
  Style border() const { return colour ? Style{15, -1} : Style{}; }
  Style bold() const { return colour ? Style{15, 0, false, true} : Style{-1, -1, false, true}; }
  Style dim() const { return colour ? Style{244, 0} : Style{}; }
  Style error() const { return colour ? Style{9, 0, false, true} : Style{-1, -1, false, true}; }
  Style title(bool focused) const {
    if (!colour) return focused ? Style{-1, -1, true, true} : Style{};
    return focused ? Style{11, -1, false, true} : Style{15, -1};
  }
  // The selected line: plain in the focused panel, and only bold in the others.
  Style selected(bool focused) const {
    if (!colour) return focused ? Style{-1, -1, true, false} : Style{-1, -1, false, true};
    return focused ? Style{15, 24} : Style{15, 238};
  }
  Style cursorCell(bool focused) const {
    if (!colour) return focused ? Style{-1, -1, true, true} : Style{-1, -1, false, true};
    return focused ? Style{0, 45, false, true} : Style{15, 240, false, true};
  }
  // The heading of the cursor's column.
  Style cursorHeading() const {
    return colour ? Style{11, 0, false, true} : Style{-1, -1, true, true};
  }
  // The part of a name the tree's filter matched.
  Style match(Style line) const {
    // Bold is set in both modes, since without colour it is the only mark of a match. The
    // background is left alone, so a match on the selected line keeps that line's highlight.
    line.bold = true;
    if (colour) line.fg = 11;
    return line;
  }
  Style nullIn(Style line) const {
    if (!colour) return line;
    // Background 0 is the plain panel. The selection and cursor backgrounds are lighter, so null
    // gets the lighter grey 250 there instead of 244.
    line.fg = line.bg == 0 ? 244 : 250;
    return line;
  }
};

constexpr std::array<std::string_view, 10> kSpinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                       "⠴", "⠦", "⠧", "⠇", "⠏"};

// text cut to width cells (with an ellipsis when it is longer), at (x, y).
int putCut(Canvas& c, int x, int y, std::string_view text, Style style, int width) {
  // Callers add the result to x to place what follows, so a width of zero or less must return 0
  // and draw nothing.
  if (width <= 0) return 0;
  if (base::displayWidth(text) <= width) return c.put(x, y, text, style);
  return c.put(x, y, base::fitWidth(text, width - 1) + "…", style);
}

// Outside texts, escaped, one after the other in their styles, cut with an ellipsis at
// width cells.
void putParts(Canvas& c, int x, int y, const std::vector<std::pair<std::string_view, Style>>& parts,
              int width) {
  // All parts are escaped and measured before the first is drawn, because whether an ellipsis is
  // needed depends on their sum. With widths 3, 4 and 5 in 10 cells the total is 12, so 9 cells
  // are left for text: the first two parts go in whole, the third is fitted to 2, and the ellipsis
  // takes the tenth cell.
  std::vector<std::string> shown;
  int total = 0;
  for (const auto& [text, style] : parts) {
    shown.push_back(base::visible(text));
    total += base::displayWidth(shown.back());
  }
  const bool cut = total > width;
  int room = cut ? width - 1 : width;
  for (std::size_t i = 0; i < parts.size() && room > 0; ++i) {
    const int w = base::displayWidth(shown[i]);
    if (w <= room) {
      x += c.put(x, y, shown[i], parts[i].second);
      room -= w;
    } else {
      x += c.put(x, y, base::fitWidth(shown[i], room), parts[i].second);
      room = 0;
    }
  }
  if (cut && width > 0) c.put(x, y, "…", parts.empty() ? Style{} : parts.back().second);
}

// The byte where code point `index` of text starts, counted as base::codePoints counts:
// a byte that starts no character is one code point.
std::size_t byteOf(std::string_view text, std::size_t index) {
  // Needed because drawMenu finds a match in the folded name but cuts the original one. Folding
  // maps one code point to one code point, so the index carries over, while byte offsets do not:
  // the Kelvin sign has three bytes and its lower case k has one. An index past the end gives the
  // text's size.
  std::size_t at = 0;
  for (std::size_t i = 0; i < index && at < text.size(); ++i) {
    auto ch = base::decodeUtf8(text.substr(at));
    // A broken or cut-off sequence still moves on by one byte, so the loop advances and stays in
    // step with the code points that were counted.
    at += ch.length == 0 || ch.cut ? 1 : ch.length;
  }
  return at;
}

std::string count(std::int64_t n) { return std::to_string(n); }

std::string estimate(std::int64_t n) {
  // Thousands are cut by integer division and the larger units are rounded to one decimal: 9999
  // gives "~9999", 12345 gives "~12k", 999999 gives "~999k" and 2500000 gives "~2.5M".
  char buf[32];
  if (n >= 1'000'000'000) std::snprintf(buf, sizeof buf, "~%.1fG", static_cast<double>(n) / 1e9);
  else if (n >= 1'000'000) std::snprintf(buf, sizeof buf, "~%.1fM", static_cast<double>(n) / 1e6);
  else if (n >= 10'000) std::snprintf(buf, sizeof buf, "~%lldk", static_cast<long long>(n / 1000));
  else std::snprintf(buf, sizeof buf, "~%lld", static_cast<long long>(n));
  return buf;
}

std::string duration(std::chrono::nanoseconds d) {
  char buf[32];
  // The unit is chosen before rounding: 3.24 ms gives "3.2 ms", 250 ms gives "250 ms" and 12340 ms
  // gives "12.3 s".
  const double ms = static_cast<double>(d.count()) / 1e6;
  if (ms < 10) std::snprintf(buf, sizeof buf, "%.1f ms", ms);
  else if (ms < 10'000) std::snprintf(buf, sizeof buf, "%.0f ms", ms);
  else std::snprintf(buf, sizeof buf, "%.1f s", ms / 1000);
  return buf;
}

std::string relationTag(const live::Relation& r) {
  std::string kind;
  // A view returns at once, so it never shows a row estimate. The other kinds go on to have one
  // added, as in "part ~2.5M"; a plain table shows the estimate alone, or an empty tag when there
  // is none.
  switch (r.kind) {
    case live::RelationKind::Table: break;
    case live::RelationKind::View: return "view";
    case live::RelationKind::MaterializedView: kind = "mview"; break;
    case live::RelationKind::Foreign: kind = "foreign"; break;
    case live::RelationKind::Partitioned: kind = "part"; break;
  }
  if (!r.estimatedRows) return kind;
  auto n = estimate(*r.estimatedRows);
  return kind.empty() ? n : kind + " " + n;
}

std::string qualified(const live::Relation& r) { return base::visible(r.schema + "." + r.name); }


void drawHeader(const State& s, const Theme& t, Canvas& c, Rect a) {
  c.fill(a, t.panel());
  int x = a.x + 1;
  x += c.put(x, a.y, base::visible(s.identity.name), t.bold());
  x += 2;
  // The address gets what the name left of the line. When the name has used it all, the width is
  // zero or negative and putCut draws nothing.
  putCut(c, x, a.y, base::visible(s.identity.address), t.panel(), a.x + a.width - x);
  std::string engine = s.identity.engine == live::Engine::Postgres ? "PostgreSQL" : "MySQL";
  std::string_view version = s.server.serverVersion;
  // MariaDB says so in its version ("10.11.6-MariaDB-0+deb12u1"): its name, then the number.
  if (auto at = version.find("-MariaDB"); s.identity.engine == live::Engine::Mysql &&
                                          at != std::string_view::npos) {
    // The version is cut at the marker, so a connected server reads "MariaDB 10.11.6". The view
    // points into the state, which outlives this call.
    engine = "MariaDB";
    version = version.substr(0, at);
  }
  std::string line = engine;
  // The version and the TLS mark are added only while connected; in the other two states the line
  // says nothing of either.
  switch (s.link) {
    case State::Link::Connecting: line += " · connecting…"; break;
    case State::Link::Connected:
      line += " " + base::visible(version);
      line += s.server.tls ? " · TLS" : " · no TLS";
      break;
    case State::Link::Lost: line += " · not connected"; break;
  }
  if (s.identity.readOnly) line += " · read-only";
  putCut(c, a.x + 1, a.y + 1, line, t.panel(), a.width - 2);
}

void drawMenu(const State& s, const Theme& t, bool focused, Canvas& c, Rect a) {
  c.fill(a, t.panel());
  int y = a.y;
  int rows = a.height;
  // The filter line takes the panel's first row, so y and rows both move by one and everything
  // below works with what remains.
  if (s.filtering || !s.filter.empty()) {
    int x = a.x + c.put(a.x, y, "/", t.bold());
    // With the slash taking one cell, a limit of eight less than the width leaves seven cells at
    // the right for the number of matches.
    x += putCut(c, x, y, base::visible(s.filter), t.panel(), a.width - 8);
    if (s.filtering && focused) c.showCursor(x, y);
    auto n = count(static_cast<std::int64_t>(s.matches));
    // The number is plain digits, so its byte length is also its width in cells.
    c.put(a.x + a.width - static_cast<int>(n.size()), y, n, t.dim());
    ++y;
    --rows;
  }
  if (s.items.empty()) {
    // The first reason that holds wins, from the link to the tree to the filter, so "no tables" or
    // "no match" is said only of a tree that has loaded. A tree neither loaded nor on its way gets
    // an empty text.
    std::string_view why = s.link == State::Link::Connecting ? "connecting…"
                           : s.link == State::Link::Lost ? "not connected"
                           : !s.treeLoaded   ? (s.busy() ? "loading…" : "")
                           : s.filter.empty() ? "no tables" : "no match";
    c.put(a.x + 1, y, why, t.dim());
    return;
  }
  const auto needle = folded(s.filter);
  // The cursor's line in view, however the state's scroll was left.
  std::size_t top = std::min(s.treeTop, s.treeCursor);
  if (rows > 0 && s.treeCursor >= top + static_cast<std::size_t>(rows))
    top = s.treeCursor + 1 - static_cast<std::size_t>(rows);
  for (int i = 0; i < rows && top + static_cast<std::size_t>(i) < s.items.size(); ++i) {
    const auto index = top + static_cast<std::size_t>(i);
    const auto& item = s.items[index];
    const auto& r = s.relations[item.relation];
    const bool here = index == s.treeCursor;
    Style style = here ? t.selected(focused) : t.panel();
    const int line = y + i;
    // The whole line is filled before any text, so the highlight also covers the indent and the
    // gap before the tag.
    if (here) c.fill({a.x, line, a.width, 1}, style);
    if (item.schema) {
      Style heading = style;
      heading.bold = true;
      // While a filter is set, a collapsed schema still gets the open mark. The heading's name
      // comes from the relation its item points to.
      std::string text = (s.collapsed.contains(r.schema) && s.filter.empty() ? "▸ " : "▾ ") +
                         base::visible(r.schema);
      putCut(c, a.x, line, text, heading, a.width);
      continue;
    }
    auto tag = relationTag(r);
    // The extra cell is the blank between the name and the tag.
    int tagWidth = tag.empty() ? 0 : base::displayWidth(tag) + 1;
    std::vector<std::pair<std::string_view, Style>> parts{{r.name, style}};
    // The folded names are looked up by the relation's own index. A relation with no entry there
    // is drawn without a highlight rather than read out of range.
    if (!needle.empty() && item.relation < s.folded.size()) {
      auto at = s.folded[item.relation].find(needle);
      if (at != std::u32string::npos) {
        // Both ends are counted in code points and turned into bytes of the original name. For
        // "orders_old" and the filter "ERS" the match is at 3, which gives the parts "ord", "ers"
        // and "_old". Only the first match is marked.
        const auto from = byteOf(r.name, at), to = byteOf(r.name, at + needle.size());
        std::string_view name = r.name;
        parts = {{name.substr(0, from), style},
                 {name.substr(from, to - from), t.match(style)},
                 {name.substr(to), style}};
      }
    }
    putParts(c, a.x + 2, line, parts, a.width - 2 - tagWidth);
    // The tag is left out when it would leave no more than the two cells of indent. The name's
    // width is then zero or less, and putParts draws nothing either.
    if (!tag.empty() && a.width - tagWidth > 2) {
      Style tagStyle = here ? style : t.dim();
      c.put(a.x + a.width - tagWidth + 1, line, tag, tagStyle);
    }
  }
}

// The editor's lines in a, the cursor's line in view and its column too; while the
// history is searched, the entry found in their place.
void drawEditor(const State& s, const Theme& t, Canvas& c, Rect a) {
  if (a.height <= 0 || a.width <= 0) return;
  std::vector<std::string> found;
  const std::vector<std::string>* lines = &s.editor.lines();
  std::size_t line = s.editor.cursor().line, column = s.editor.cursor().column;
  if (s.searching) {
    // The hits are indexes into the history, and searchSkip says which of them to show. Past the
    // last hit the entry is empty.
    const auto hits = history::search(s.history, s.search);
    std::string entry = s.searchSkip < hits.size() ? s.history[hits[s.searchSkip]] : "";
    for (std::size_t from = 0;;) {
      const auto nl = entry.find('\n', from);
      found.push_back(entry.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
    lines = &found;
    line = 0;
    column = 0;
  }
  const std::size_t top = line >= static_cast<std::size_t>(a.height) ? line + 1 - static_cast<std::size_t>(a.height) : 0;
  // The column is a byte offset into the raw line. The text before it is escaped before it is
  // measured, because that is the form drawn and it may be wider.
  const int cursorX = base::displayWidth(base::visible(std::string_view((*lines)[line]).substr(0, column)));
  // Scrolls just far enough to keep the cursor off the last cell, where the ellipsis of a longer
  // line goes. In a width of 40, a cursor at cell 50 gives 12, which puts it at cell 38 counted
  // from 0.
  const int left = cursorX >= a.width - 1 ? cursorX - (a.width - 1) + 1 : 0;
  std::optional<Editor::Pos> mark;
  // The error's position belongs to the editor's text, so it means nothing while a history entry
  // is shown in its place.
  if (s.errorAt && !s.searching) mark = s.editor.posOf(*s.errorAt);
  for (std::size_t i = top; i < lines->size() && i < top + static_cast<std::size_t>(a.height); ++i) {
    const int y = a.y + static_cast<int>(i - top);
    std::string_view text = (*lines)[i];
    // Cells left of `left` are skipped whole characters at a time.
    std::string shown = base::visible(text);
    int skip = left;
    std::size_t from = 0;
    for (const auto& g : base::splitGraphemes(shown)) {
      if (skip <= 0) break;
      skip -= g.width;
      from += g.text.size();
    }
    putCut(c, a.x, y, std::string_view(shown).substr(from), t.panel(), a.width);
    if (mark && mark->line == i) {
      const int x = base::displayWidth(base::visible(text.substr(0, mark->column))) - left;
      // An error at the end of a line has no character to mark, so a blank is drawn there in
      // reverse.
      std::string at = mark->column < text.size()
                           ? base::visible(text.substr(mark->column, base::decodeUtf8(text.substr(mark->column)).length))
                           : " ";
      Style marked = t.error();
      marked.reverse = true;
      // x is counted from the panel's left edge, so a mark scrolled out on either side is skipped.
      if (x >= 0 && x < a.width) c.put(a.x + x, y, at, marked);
    }
  }
  if (s.editing && !s.searching)
    c.showCursor(a.x + cursorX - left, a.y + static_cast<int>(line - top));
}

void drawMain(const State& s, const Theme& t, bool focused, Canvas& c, Rect a) {
  c.fill(a, t.panel());
  // The lines counted include the rule, so the editor itself gets one less. In a height of 20,
  // three lines of text take 4 lines with the rule. The rectangle is then moved down and
  // shortened, so the code after this needs to know nothing of the editor.
  if (const int lines = editorLines(s, a.height); lines > 0) {
    drawEditor(s, t, c, {a.x, a.y, a.width, lines - 1});
    std::string rule;
    for (int i = 0; i < a.width; ++i) rule += "─";
    c.put(a.x, a.y + lines - 1, rule, t.dim());
    a.y += lines;
    a.height -= lines;
    if (a.height <= 0) return;
  }
  // A query's result is looked at before the opened table, so the hint and the table messages
  // below are not shown for a result still without columns.
  if (s.result && s.columns.empty()) {
    std::string_view why = !s.waiting.empty() ? "running…" : "";
    c.put(a.x + 1, a.y, why, t.dim());
    return;
  }
  if (!s.opened) {
    std::string_view hint = s.link == State::Link::Connected ? "Enter on a table shows its rows" : "";
    c.put(a.x + 1, a.y, hint, t.dim());
    return;
  }
  if (s.columns.empty()) {
    // Nothing came: still on its way, cancelled, or refused (the footer says why).
    std::string_view why = s.link == State::Link::Lost ? "not connected"
                           : !s.pending.empty() ? "loading…"
                           : !s.notice.empty() ? "cancelled: Enter in the tree asks again"
                           : !s.error.empty()  ? "no rows: the server refused them"
                                               : "no columns";
    c.put(a.x + 1, a.y, why, t.dim());
    return;
  }
  // One line goes to the headings. The maximum keeps the count from going negative in a panel
  // without height.
  const std::int64_t rows = std::max(0, a.height - 1);
  std::int64_t top = std::min(s.top, s.cursor);
  if (rows > 0 && s.cursor >= top + rows) top = s.cursor + 1 - rows;
  // Widths are measured from the rows in view, so top must be settled first. Each column is
  // measured when it is first asked for and then remembered, so columns that are never reached
  // cost nothing.
  const ColumnWidths widths(s, top, rows, a.width);
  // The scroll is first held at or before the cursor's column; firstColumn then moves it right
  // only as far as that column needs to fit.
  const auto left = firstColumn(widths, std::min(s.left, s.column), s.column, a.width);

  // One line of cells from column `left` on; `cell` gives each one's text and style.
  std::vector<bool> right;  // of the columns shown, from `left` on
  // Takes every column that starts inside the panel, even if it ends outside. With widths 10, 20
  // and 30 in 40 cells they start at 0, 11 and 32, so all three are taken. The size of `right`
  // then tells how many columns each line draws.
  for (std::size_t i = left, x = 0; i < widths.size() && x < static_cast<std::size_t>(a.width); ++i) {
    right.push_back(rightAligned(s.columns[i]));
    x += static_cast<std::size_t>(widths[i]) + 1;
  }
  auto line = [&](int y, Style base, auto cell) {
    int x = a.x;
    for (std::size_t i = left; i < left + right.size(); ++i) {
      auto [text, style] = cell(i);
      c.put(x, y, text, style);
      x += widths[i];
      // The line between columns keeps the row's background, so the selection runs unbroken across
      // it.
      if (x < a.x + a.width) c.put(x, y, "│", t.colour ? Style{240, base.bg} : base);
      ++x;
    }
  };
  Style heading = t.bold();
  line(a.y, heading, [&](std::size_t i) {
    return std::pair{fitCell(nameText(s.columns[i].name), widths[i]),
                     i == s.column ? t.cursorHeading() : heading};
  });
  for (std::int64_t r = top; r < top + rows && r < s.known; ++r) {
    const int y = a.y + 1 + static_cast<int>(r - top);
    const bool here = r == s.cursor;
    Style base = here ? t.selected(focused) : t.panel();
    if (here) c.fill({a.x, y, a.width, 1}, base);
    const auto* row = s.rowAt(r);
    if (row == nullptr) {  // a page on its way back
      c.put(a.x, y, "…", here ? base : t.dim());
      continue;
    }
    line(y, base, [&](std::size_t i) {
      // A row with fewer cells than there are columns gives blanks here, padded to the full width
      // so that the later columns stay in place.
      auto text = i < row->size() ? cellText((*row)[i]) : CellText{};
      // The cursor's cell is tested before null, so a null under the cursor still shows where the
      // cursor is.
      Style style = here && i == s.column ? t.cursorCell(focused)
                    : text.null           ? t.nullIn(base) : base;
      // `right` starts at the first column shown, while i counts from the first column of all.
      return std::pair{fitCell(text, widths[i], right[i - left]), style};
    });
  }
  // Said only once the end is known; until then, zero rows may just mean that none has arrived.
  if (s.known == 0 && s.ended) c.put(a.x + 1, a.y + 1, "no rows", t.dim());
}

struct Line {
  std::string text;
  Style style;
  int indent = 0;
  bool words = true;  // broken at spaces; a value is broken where the width ends
};

// The side bar's lines at width cells: the table's columns, indexes and constraints, or
// the selected row's values.
std::vector<Line> sideLines(const State& s, const Theme& t, int width) {
  // Entries are gathered here unbroken and fitted to the width at the end. The early returns below
  // hand back one short message that skips the fitting.
  std::vector<Line> logical;
  if (s.rowValues) {
    const auto* row = s.rowAt(s.cursor);
    if (row == nullptr) return {{"no row", t.dim()}};
    for (std::size_t i = 0; i < s.columns.size(); ++i) {
      logical.push_back({base::visible(s.columns[i].name), t.bold()});
      // The conditional makes a copy of the cell, and the reference keeps it alive for this round
      // of the loop. The view v points into that copy, so the text must be taken out before the
      // round ends.
      const live::Cell& cell = i < row->size() ? (*row)[i] : live::Cell{};
      // A value is shown whole here, but a very long one only as far as a screen goes.
      if (!cell) {
        logical.push_back({std::string(kNull), t.nullIn(t.panel()), 2, false});
      } else {
        std::string_view v = *cell;
        bool cut = v.size() > 4096;
        if (cut) {
          // Steps back over UTF-8 continuation bytes to a character's start. If a three-byte
          // character starts at byte 4095, byte 4096 is inside it and the cut moves to 4095.
          std::size_t at = 4096;
          while (at > 0 && (static_cast<unsigned char>(v[at]) & 0xc0) == 0x80) --at;
          v = v.substr(0, at);
        }
        logical.push_back({base::visible(v) + (cut ? "…" : ""), t.panel(), 2, false});
      }
    }
  } else if (!s.opened) {
    return {{"no table open", t.dim()}};
  } else if (s.result) {
    return {{"v shows the row's values", t.dim()}};
  } else if (!s.details) {
    return {{s.busy() ? "loading…" : "no details", t.dim()}};
  } else {
    const auto& d = *s.details;
    logical.push_back({"Columns", t.bold()});
    for (const auto& col : d.columns) {
      logical.push_back({base::visible(col.name) + "  " + base::visible(col.type) +
                             (col.nullable ? "" : "  not null"), t.panel(), 1});
      if (col.defaultValue)
        logical.push_back({"default " + base::visible(*col.defaultValue), t.dim(), 3});
    }
    logical.push_back({"Indexes", t.bold()});
    if (d.indexes.empty()) logical.push_back({"none", t.dim(), 1});
    for (const auto& ix : d.indexes) {
      // Primary is tested first, so a primary index is not marked unique as well.
      std::string mark = ix.primary ? "  primary" : ix.unique ? "  unique" : "";
      logical.push_back({base::visible(ix.name) + mark, t.panel(), 1});
      if (!ix.definition.empty()) logical.push_back({base::visible(ix.definition), t.dim(), 3});
    }
    logical.push_back({"Constraints", t.bold()});
    if (d.constraints.empty()) logical.push_back({"none", t.dim(), 1});
    for (const auto& k : d.constraints) {
      logical.push_back({base::visible(k.name) + "  " + base::visible(k.type), t.panel(), 1});
      if (!k.definition.empty()) logical.push_back({base::visible(k.definition), t.dim(), 3});
    }
  }
  std::vector<Line> out;
  for (auto& l : logical) {
    // At least one cell, so a panel narrower than the indent still gets a usable width.
    const int room = std::max(1, width - l.indent);
    if (l.words) {
      for (auto& w : widgets::wrapLines(l.text, room, true))
        out.push_back({std::move(w), l.style, l.indent});
      continue;
    }
    std::string piece;
    int used = 0;
    for (auto& g : base::splitGraphemes(l.text)) {
      // The test for used > 0 lets a character wider than the room have a line to itself, with no
      // empty line pushed before it.
      if (used + g.width > room && used > 0) {
        out.push_back({std::move(piece), l.style, l.indent});
        // The string was moved from, so its content is unspecified until it is cleared.
        piece.clear();
        used = 0;
      }
      piece += g.text;
      used += g.width;
    }
    // Pushed even when empty, so an empty value still takes a line under its name.
    out.push_back({std::move(piece), l.style, l.indent});
  }
  return out;
}

}  // namespace

// Counts by building the same lines that drawSide draws, so the two agree as long as the width is
// the same: drawSide passes its panel's width less 2. The theme changes only styles, not the
// count.
int sideLineCount(const State& s, int width) {
  return static_cast<int>(sideLines(s, Theme{s.colour}, width).size());
}

namespace {

void drawSide(const State& s, const Theme& t, Canvas& c, Rect a) {
  c.fill(a, t.panel());
  auto lines = sideLines(s, t, a.width - 2);
  const int last = std::max(0, static_cast<int>(lines.size()) - a.height);
  // The scroll is held to the lines there are: 30 lines in a height of 20 allow at most 10, and a
  // list that fits stays at 0.
  const int top = std::clamp(s.sideTop, 0, last);
  for (int i = 0; i < a.height && top + i < static_cast<int>(lines.size()); ++i) {
    const auto& l = lines[static_cast<std::size_t>(top + i)];
    c.put(a.x + 1 + l.indent, a.y + i, l.text, l.style);
  }
}

std::string_view keysFor(const State& s) {
  // The first mode that holds wins: the help, then the filter, then the history search, then the
  // editor, and only then the focused panel. The texts are literals, so the views returned stay
  // valid.
  if (s.help) return "Esc ? close the help";
  if (s.filtering) return "type to filter  Enter keep  Esc clear  ↑↓ move";
  if (s.editing && s.searching) return "type to search  Ctrl+R older  Enter take  Esc back";
  if (s.editing)
    return "F5 run  Esc leave  ↑↓ history at the ends  Ctrl+R search  Ctrl+Z/Y undo/redo  Tab panel";
  switch (s.focus) {
    case Panel::Menu:
      return "↑↓ move  Enter open  / filter  n/N next  r reload  Tab panel  ? help  q quit";
    case Panel::Main:
      return s.editorShown ? "↑↓←→ move  PgUp/PgDn page  e editor  v row  Tab panel  ? help  q quit"
                           : "↑↓←→ move  PgUp/PgDn page  Home/End  v row  Tab panel  ? help  q quit";
    case Panel::Side:
      return "↑↓ scroll  v columns/row  Tab panel  ? help  q quit";
  }
  return {};
}

void drawFooter(const State& s, const Theme& t, Canvas& c, Rect a) {
  c.fill(a, t.panel());
  putCut(c, a.x + 1, a.y, keysFor(s), t.panel(), a.width - 2);

  std::vector<std::string> status;
  if (s.editing && s.searching) status.push_back("history: " + base::visible(s.search));
  else if (s.editing) status.push_back("line " + count(static_cast<std::int64_t>(s.editor.lineNumber())) + ":" +
                                       count(static_cast<std::int64_t>(s.editor.columnNumber())));
  if (s.busy())
    status.push_back(std::string(kSpinner[static_cast<std::size_t>(s.spinner) % kSpinner.size()]) +
                     (s.link == State::Link::Connecting ? " connecting" : " loading") +
                     " (Esc cancels)");
  if (s.opened && (!s.result || !s.columns.empty())) {
    // A plus sign means the end has not been reached: "row 5 of 200+ rows". The cursor counts from
    // 0 and is shown from 1. With no rows and no end known, nothing is added.
    std::string rows = count(s.known) + (s.ended ? "" : "+") + " rows";
    if (s.known > 0) rows = "row " + count(s.cursor + 1) + " of " + rows;
    if (s.known > 0 || s.ended) status.push_back(rows);
  } else if (s.treeLoaded) {
    status.push_back(count(static_cast<std::int64_t>(s.relations.size())) +
                     (s.relations.size() == 1 ? " relation" : " relations"));
  }
  if (s.lastQuery) status.push_back("last query " + duration(*s.lastQuery));
  if (!s.notice.empty()) status.push_back(s.notice);
  std::string line;
  for (const auto& part : status) line += (line.empty() ? "" : " · ") + part;
  putCut(c, a.x + 1, a.y + 1, line, t.panel(), a.width - 2);
  // The error has the footer's third line to itself, so it never pushes the keys or the status
  // out.
  if (!s.error.empty()) putCut(c, a.x + 1, a.y + 2, s.error, t.error(), a.width - 2);
}

// Each panel's name on the line above it.
void drawTitle(Canvas& c, Rect a, std::string_view text, Style style) {
  // The title is written over the border line above the panel, so a panel at the very top has no
  // line for it, and a very narrow one is left without.
  if (a.width < 4 || a.y < 1) return;
  putCut(c, a.x + 1, a.y - 1, " " + std::string(text) + " ", style, a.width - 2);
}

void drawHelp(const Theme& t, Canvas& c) {
  static constexpr std::string_view lines[] = {
      "Tab Shift-Tab     next, previous panel",
      "↑↓←→ h j k l      move",
      "PgUp PgDn         a page up, down",
      "Home End g G      first row, last row loaded",
      "0 $               first, last column",
      "Enter             open the table; fold a schema",
      "/                 filter the tree (Enter keeps, Esc clears)",
      "n N               next, previous match",
      "r                 reload the tree",
      "v                 the row's values, the table's columns",
      "e Ctrl+E          the query editor (Esc leaves it)",
      "F5 Ctrl+Enter     run the statement under the cursor",
      "Ctrl+R            search the history (↑↓ at the ends walk it)",
      "Ctrl+Z Ctrl+Y     undo, redo in the editor",
      "Esc Ctrl+C        cancel what is loading",
      "?                 this help",
      "q                 quit (Ctrl+C too, when nothing loads)",
  };
  int inner = 0;
  for (auto l : lines) inner = std::max(inner, base::displayWidth(l));
  // The four extra cells are the two borders and a blank inside each. The 17 lines make a box 19
  // high; on a smaller screen it shrinks to fit, cutting long lines and dropping the last ones.
  const int w = std::min(c.width(), inner + 4);
  const int h = std::min(c.height(), static_cast<int>(std::size(lines)) + 2);
  const int x = (c.width() - w) / 2, y = (c.height() - h) / 2;
  Style box = t.panel();
  c.fill({x, y, w, h}, box);
  // The line-drawing characters take several bytes each, so a string cannot be filled with them as
  // with a single char. A negative n gives an empty string.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  c.put(x, y, "┌" + repeat("─", w - 2) + "┐", box);
  c.put(x + 2, y, " Keys ", t.bold());
  // h is at most the number of lines plus 2, so i - 1 stays within the array.
  for (int i = 1; i < h - 1; ++i) {
    c.put(x, y + i, "│", box);
    c.put(x + w - 1, y + i, "│", box);
    putCut(c, x + 2, y + i, lines[i - 1], box, w - 4);
  }
  c.put(x, y + h - 1, "└" + repeat("─", w - 2) + "┘", box);
}

// One panel of the grid, drawn from the state.
class PanelView : public widgets::Element {
 public:
  enum class Which { Header, Menu, Main, Side, Footer };
  PanelView(const State& s, const Theme& t, Which which) : s_(s), t_(t), which_(which) {}
  void draw(Canvas& c, Rect a) override {
    switch (which_) {
      case Which::Header: drawHeader(s_, t_, c, a); break;
      case Which::Menu: drawMenu(s_, t_, s_.focus == Panel::Menu, c, a); break;
      case Which::Main: drawMain(s_, t_, s_.focus == Panel::Main, c, a); break;
      case Which::Side: drawSide(s_, t_, c, a); break;
      case Which::Footer: drawFooter(s_, t_, c, a); break;
    }
  }

 private:
  // Both are references, so the state and the theme must outlive the view. Model::draw keeps its
  // views only for one frame.
  const State& s_;
  const Theme& t_;
  Which which_;
};

}  // namespace

void Model::draw(widgets::Canvas& canvas) const {
  const State& s = *state_;
  const Theme t{s.colour};
  using W = PanelView::Which;
  PanelView header(s, t, W::Header), menu(s, t, W::Menu), main(s, t, W::Main),
      side(s, t, W::Side), footer(s, t, W::Footer);
  widgets::Grid grid;
  addPanels(grid, s.focus, &header, &menu, &main, &side, &footer);
  grid.setBorderColour(t.border().fg).setBackgroundColour(-1);
  // The order matters from here: the grid draws the borders and panels, the titles go over the
  // border lines, and the help comes last to lie on top of everything.
  grid.draw(canvas, {0, 0, canvas.width(), canvas.height()});

  // Lays out a second grid through the same addPanels, with the same size and focus, so the
  // rectangles are those of the panels just drawn.
  const auto places = placesFor(canvas.width(), canvas.height(), s.focus);
  const bool filtered = !s.filter.empty();
  drawTitle(canvas, places.menu, filtered ? "Tables (filtered)" : "Tables",
            t.title(s.focus == Panel::Menu));
  std::string rows = "Rows";
  // A result has no table name to show, and its row count waits until its columns are known. A
  // table's count waits for a first row or the end.
  if (s.opened && s.result) {
    rows = "Result";
    if (!s.columns.empty()) rows += " · " + count(s.known) + (s.ended ? "" : "+") + " rows";
  } else if (s.opened) {
    rows = qualified(*s.opened);
    if (s.known > 0 || s.ended) rows += " · " + count(s.known) + (s.ended ? "" : "+") + " rows";
  }
  drawTitle(canvas, places.main, rows, t.title(s.focus == Panel::Main));
  drawTitle(canvas, places.side, s.rowValues ? "Row " + count(s.cursor + 1) : "Columns",
            t.title(s.focus == Panel::Side));
  if (s.help) drawHelp(t, canvas);
}

}  // namespace browse
