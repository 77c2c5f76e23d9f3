#pragma once
// The live screen's state and the pieces that updating and drawing share: the panels'
// places, what a cell shows, the tree's matching.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browse/editor.h"
#include "browse/model.h"
#include "widgets/layout.h"

namespace browse {

enum class Panel { Menu, Main, Side };

// A line of the tree: a schema's heading or one of its relations.
struct TreeItem {
  bool schema = false;
  std::size_t relation = 0;  // the relation; for a heading, the schema's first relation
};

// A request sent and not yet answered.
struct Waiting {
  enum class Kind { Tree, Details, Page, Statement } kind = Kind::Tree;
  live::Relation relation;  // Details, Page
  std::int64_t page = 0;    // Page
  std::uint64_t opening = 0;  // which opening of a table it was asked for
  bool abandoned = false;     // cancelled by the model itself: another table was opened
};

struct Model::State {
  Identity identity;
  bool colour = true;
  Paging paging;
  int width = 80, height = 24;  // the terminal's size, from the last ResizeMsg

  enum class Link { Connecting, Connected, Lost } link = Link::Connecting;
  live::Connected server;
  std::string error;   // the last failure, one line
  std::string notice;  // "cancelled", ...
  std::optional<std::chrono::nanoseconds> lastQuery;
  int spinner = 0;
  std::deque<Waiting> waiting;

  Panel focus = Panel::Menu;
  bool help = false;

  // The tree.
  std::vector<live::Relation> relations;
  std::vector<std::u32string> folded;  // each relation's name in lower case, once filtered
  bool treeLoaded = false;
  std::vector<TreeItem> items;  // the lines shown: headings and relations, filtered
  std::set<std::string> collapsed;  // schemas whose relations are hidden
  std::string filter;
  bool filtering = false;  // the filter is being typed
  std::optional<std::size_t> beforeFilter;  // the relation under the cursor at '/' 
  std::size_t matches = 0;
  std::size_t treeCursor = 0, treeTop = 0;

  // The open table and the window of its pages.
  std::optional<live::Relation> opened;
  std::uint64_t opening = 0;
  std::vector<live::Column> columns;
  std::map<std::int64_t, std::vector<live::Row>> pages;
  std::set<std::int64_t> pending;  // pages asked for and not yet answered
  std::int64_t known = 0;          // rows known to exist: the end of the furthest page seen
  bool ended = false;              // known is the whole table
  std::int64_t cursor = 0, top = 0;
  std::size_t column = 0, left = 0;

  // The side bar.
  std::optional<live::Details> details;
  bool rowValues = false;  // the selected row's values instead of the table's details
  int sideTop = 0;

  // The query editor, above the rows once opened; what it ran last and where that
  // statement began in its text, so the server's error position can be marked.
  bool editorShown = false;
  bool editing = false;  // the editor has the keys
  Editor editor;
  std::optional<std::size_t> errorAt;  // a byte offset in the editor's text
  std::size_t ranFrom = 0;
  std::string ran;
  bool result = false;  // the grid holds a statement's result, not a table's pages
  // The history: walked with Up and Down past the first and last line, searched with
  // Ctrl+R. walk is the entry shown (entries.size(): the text being written, draft).
  std::vector<std::string> history;
  std::size_t walk = 0;
  std::string draft;
  bool searching = false;
  std::string search;
  std::size_t searchSkip = 0;  // matches passed over by Ctrl+R again

  const live::Row* rowAt(std::int64_t row) const;
  bool busy() const { return link == Link::Connecting || !waiting.empty(); }
};

bool sameRelation(const live::Relation& a, const live::Relation& b);

// Where the panels are at width x height. In a grid narrower than 100 cells the middle
// row shows the focused panel alone; a panel not shown has an empty rectangle.
struct Places {
  widgets::Rect header, footer, menu, main, side;
};
// The bordered grid of the main screen, holding the given elements.
void addPanels(widgets::Grid& grid, Panel focus, widgets::Element* header,
               widgets::Element* menu, widgets::Element* main, widgets::Element* side,
               widgets::Element* footer);
Places placesFor(int width, int height, Panel focus);
// The lines of the main panel (height lines in all) the editor takes while shown.
int editorLines(const Model::State& s, int height);

// What a value shows in a cell: NULL as ∅, the rest with control and format characters
// escaped; only a bounded start of a long value is looked at.
struct CellText {
  std::string text;
  int width = 0;
  bool null = false;
  bool cut = false;  // the value goes on past text
};
constexpr std::string_view kNull = "∅";
CellText cellText(const live::Cell& cell);
CellText nameText(std::string_view name);
// text in exactly width cells: padded with spaces, or cut with an ellipsis.
std::string fitCell(const CellText& text, int width, bool right = false);

// The widest a column grows, whatever its values.
constexpr int kMaxColumnWidth = 32;
// Each column's width: its heading and the values of rows [top, top + rows), capped;
// worked out when first asked for, so a frame of a table with hundreds of columns looks
// only at the columns it shows.
class ColumnWidths {
 public:
  ColumnWidths(const Model::State& s, std::int64_t top, std::int64_t rows, int room);
  int operator[](std::size_t column) const;
  std::size_t size() const { return widths_.size(); }

 private:
  const Model::State& s_;
  std::int64_t top_, rows_;
  int cap_;
  mutable std::vector<int> widths_;  // 0: not yet worked out
};
// The first column to draw so that the cursor's column is wholly in room cells.
std::size_t firstColumn(const ColumnWidths& widths, std::size_t left, std::size_t column,
                        int room);
bool rightAligned(const live::Column& column);

std::u32string folded(std::string_view text);

// The side bar's lines at width cells, so a scroll can stop at the last of them.
int sideLineCount(const Model::State& s, int width);

}  // namespace browse
