// The live screen's update: keys, sizes and the server's answers change the state and
// give the requests the runner sends on.
#include <algorithm>

#include "base/text.h"
#include "browse/internal.h"
#include "history/history.h"

namespace browse {
namespace {

using Kind = widgets::Key::Kind;

// Turns one message at a time into changes to Model::State and a list of requests for the runner.
// A request that expects an answer gets an entry in waiting, in the order of sending; an answer
// looks up its entry by kind, and a failure takes the oldest. Opening a table or running a
// statement raises the opening counter, so late answers for the earlier grid no longer match and
// are dropped. Row moves go through rowsInView and wantPages, which keep the cursor in view and
// fetch pages ahead of it.
template <class... F>
struct Overloaded : F... { using F::operator()...; };
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Made anew for each message by Model::update: the state outlives it, the requests gathered in
// out_ are handed over by run.
class Updater {
 public:
  explicit Updater(Model::State& s) : s_(s) {}
  std::vector<Request> run(const Msg& msg);

 private:
  void key(const widgets::Key& key);
  void editorKey(const widgets::Key& key);
  void searchKey(const widgets::Key& key);
  void runStatement();
  void clearGrid();
  void walkHistory(int by);
  std::vector<std::size_t> searchHits() const;
  void filterKey(const widgets::Key& key);
  void menuKey(const widgets::Key& key);
  void mainKey(const widgets::Key& key);
  void sideKey(const widgets::Key& key);
  void page(const PageMsg& msg);
  void failed(const live::Failed& failure);

  void loadTree();
  void open(const live::Relation& relation);
  void rebuildTree(std::optional<std::size_t> keep);
  void moveTree(std::int64_t by);
  void treeInView();
  void nextMatch(int direction);
  void moveRows(std::int64_t by);
  void moveColumn(std::int64_t by);
  void rowsInView();
  void wantPages();
  int mainRows() const;
  int menuRows() const;
  int sideRows() const;
  // Only gathers the request; it goes out when run returns. Callers that wait for an answer push
  // their Waiting entry in the same order, which failed relies on.
  void send(Request request) { out_.push_back(std::move(request)); }
  // The statement in flight is the one whose result the grid shows.
  bool statementCurrent() const {
    // The first statement waiting is taken as the one whose rows arrive. If that is an abandoned
    // one with a new statement behind it, this is false and the rows are dropped.
    auto it = std::find_if(s_.waiting.begin(), s_.waiting.end(), [](auto& w) {
      return w.kind == Waiting::Kind::Statement;
    });
    return it != s_.waiting.end() && it->opening == s_.opening && !it->abandoned;
  }

  Model::State& s_;
  std::vector<Request> out_;
};

std::vector<Request> Updater::run(const Msg& msg) {
  // visit needs a handler for each alternative of Msg, so a new message type does not compile
  // until it has one here.
  std::visit(Overloaded{
                 [&](const KeyMsg& m) { key(m.key); },
                 [&](const ResizeMsg& m) {
                   s_.width = std::max(0, m.width);
                   s_.height = std::max(0, m.height);
                   // The view is put right before wantPages, which works from top and the new
                   // height.
                   treeInView();
                   rowsInView();
                   wantPages();
                 },
                 [&](const TickMsg&) {
                   if (s_.busy()) ++s_.spinner;
                 },
                 [&](const ConnectedMsg& m) {
                   s_.link = Model::State::Link::Connected;
                   s_.server = m.info;
                   s_.error.clear();
                   loadTree();
                 },
                 [&](const TreeMsg& m) {
                   auto it = std::find_if(s_.waiting.begin(), s_.waiting.end(), [](auto& w) {
                     return w.kind == Waiting::Kind::Tree;
                   });
                   if (it != s_.waiting.end()) s_.waiting.erase(it);
                   // A copy, since relations is replaced below and the indices in items then mean
                   // nothing.
                   std::optional<live::Relation> was;
                   if (s_.treeCursor < s_.items.size())
                     was = s_.relations[s_.items[s_.treeCursor].relation];
                   s_.relations = m.relations;
                   s_.beforeFilter.reset();
                   // rebuildTree compares only the sizes, so names left here would pass for the
                   // new ones if the count were the same.
                   s_.folded.clear();  // made again for the first filter on the new names
                   s_.treeLoaded = true;
                   s_.lastQuery = m.elapsed;
                   std::optional<std::size_t> keep;
                   if (was) {
                     for (std::size_t i = 0; i < s_.relations.size(); ++i)
                       if (sameRelation(s_.relations[i], *was)) keep = i;
                   }
                   rebuildTree(keep);
                 },
                 [&](const DetailsMsg& m) {
                   auto it = std::find_if(s_.waiting.begin(), s_.waiting.end(), [&](auto& w) {
                     return w.kind == Waiting::Kind::Details &&
                            sameRelation(w.relation, m.relation);
                   });
                   // Compared before the erase, which invalidates the iterator. A table opened
                   // twice may leave an older entry first in line; its opening differs, so its
                   // answer is dropped.
                   bool current = it != s_.waiting.end() && it->opening == s_.opening;
                   if (it != s_.waiting.end()) s_.waiting.erase(it);
                   if (current) s_.details = m.details;
                 },
                 [&](const PageMsg& m) { page(m); },
                 [&](const FailedMsg& m) { failed(m.failure); },
                 [&](const TextMsg& m) {
                   if (s_.editing && !s_.searching && !s_.help) s_.editor.insert(m.text);
                 },
                 [&](const HistoryMsg& m) {
                   s_.history = m.entries;
                   s_.walk = s_.history.size();
                 },
                 [&](const ResultColumnsMsg& m) {
                   if (!statementCurrent()) return;
                   s_.columns = m.columns;
                 },
                 [&](const ResultRowsMsg& m) {
                   if (!statementCurrent()) return;
                   // Held in pages, as a table's rows are, all of them: a result cannot
                   // be asked for again a page at a time.
                   const auto per = static_cast<std::size_t>(s_.paging.pageRows);
                   for (const auto& row : m.rows) {
                     // The row goes to the page its index falls in, where rowAt looks for it: with
                     // 100 rows a page, row 250 goes to page 2. known must grow after this, not
                     // before.
                     auto& page = s_.pages[s_.known / static_cast<std::int64_t>(per)];
                     page.push_back(row);
                     ++s_.known;
                   }
                   rowsInView();
                 },
                 [&](const ResultDoneMsg& m) {
                   const bool current = statementCurrent();
                   auto it = std::find_if(s_.waiting.begin(), s_.waiting.end(), [](auto& w) {
                     return w.kind == Waiting::Kind::Statement;
                   });
                   if (it != s_.waiting.end()) s_.waiting.erase(it);
                   if (!current) return;
                   s_.ended = true;
                   s_.lastQuery = m.elapsed;
                   s_.notice = base::visible(m.tag);
                 },
             },
             msg);
  return std::move(out_);
}

// The order of the tests is the order of precedence: Ctrl+C, then whatever takes typed text (the
// editor, the filter), then help, and last the keys of the focused panel. So a q typed in the
// editor is text and does not quit.
void Updater::key(const widgets::Key& key) {
  const bool busy = s_.busy();
  if (key.kind == Kind::CtrlC) {
    if (busy) send(Cancel{}); else send(Quit{});
    return;
  }
  if (s_.editing && !s_.help) {
    editorKey(key);
    return;
  }
  if (s_.filtering) {
    filterKey(key);
    return;
  }
  char32_t rune = key.kind == Kind::Rune ? key.rune : 0;
  if (s_.help) {
    if (key.kind == Kind::Escape || key.kind == Kind::Enter || rune == U'?' || rune == U'q')
      s_.help = false;
    return;
  }
  if (key.kind == Kind::Escape) {
    // One thing a press: a running request is cancelled first, and the filter or the row values go
    // at a later press.
    if (busy) {
      send(Cancel{});
    } else if (s_.focus == Panel::Menu && !s_.filter.empty()) {
      s_.filter.clear();
      rebuildTree(s_.treeCursor < s_.items.size()
                      ? std::optional(s_.items[s_.treeCursor].relation) : std::nullopt);
    } else if (s_.rowValues) {
      s_.rowValues = false;
      s_.sideTop = 0;
    }
    return;
  }
  if (rune == U'q') { send(Quit{}); return; }
  if (rune == U'e' || (key.kind == Kind::Ctrl && key.rune == U'e')) {
    s_.editorShown = s_.editing = true;
    s_.focus = Panel::Main;
    // The editor now takes lines from the grid, so the cursor's row may have fallen out of view.
    rowsInView();
    return;
  }
  if (rune == U'?') { s_.help = true; return; }
  if (key.kind == Kind::Tab) {
    s_.focus = s_.focus == Panel::Menu ? Panel::Main
               : s_.focus == Panel::Main ? Panel::Side : Panel::Menu;
    return;
  }
  if (key.kind == Kind::BackTab) {
    s_.focus = s_.focus == Panel::Menu ? Panel::Side
               : s_.focus == Panel::Side ? Panel::Main : Panel::Menu;
    return;
  }
  if (rune == U'v') {
    s_.rowValues = !s_.rowValues;
    s_.sideTop = 0;
    // Where the side bar is not beside the rows, the values are shown in their place.
    if (s_.rowValues && placesFor(s_.width, s_.height, s_.focus).side.width == 0)
      s_.focus = Panel::Side;
    return;
  }
  switch (s_.focus) {
    case Panel::Menu: menuKey(key); break;
    case Panel::Main: mainKey(key); break;
    case Panel::Side: sideKey(key); break;
  }
}

void Updater::filterKey(const widgets::Key& key) {
  std::optional<std::size_t> keep;
  // Read before the tree is rebuilt, for Escape when no relation was remembered at '/' or a new
  // tree has made it void.
  if (s_.treeCursor < s_.items.size()) keep = s_.items[s_.treeCursor].relation;
  switch (key.kind) {
    case Kind::Rune:
      s_.filter += base::encodeUtf8(key.rune);
      rebuildTree(std::nullopt);
      return;
    case Kind::Backspace:
      if (s_.filter.empty()) {
        s_.filtering = false;
        return;
      }
      // Back over one character: its continuation bytes, then its lead byte.
      while (!s_.filter.empty() && (static_cast<unsigned char>(s_.filter.back()) & 0xc0) == 0x80)
        s_.filter.pop_back();
      if (!s_.filter.empty()) s_.filter.pop_back();
      rebuildTree(std::nullopt);
      return;
    case Kind::Enter:
      // The filter stays in force, for n and N to step through its matches.
      s_.filtering = false;
      return;
    case Kind::Escape:
      s_.filtering = false;
      s_.filter.clear();
      rebuildTree(s_.beforeFilter ? s_.beforeFilter : keep);
      return;
    case Kind::Up: moveTree(-1); return;
    case Kind::Down: moveTree(1); return;
    default: return;
  }
}

void Updater::menuKey(const widgets::Key& key) {
  char32_t rune = key.kind == Kind::Rune ? key.rune : 0;
  if (key.kind == Kind::Up || rune == U'k') {
    moveTree(-1);
  } else if (key.kind == Kind::Down || rune == U'j') {
    moveTree(1);
  } else if (key.kind == Kind::PageUp) {
    moveTree(-std::max(1, menuRows()));
  } else if (key.kind == Kind::PageDown) {
    moveTree(std::max(1, menuRows()));
  } else if (key.kind == Kind::Home || rune == U'g') {
    moveTree(-static_cast<std::int64_t>(s_.items.size()));
  } else if (key.kind == Kind::End || rune == U'G') {
    moveTree(static_cast<std::int64_t>(s_.items.size()));
  } else if (rune == U'/') {
    s_.beforeFilter.reset();
    if (s_.treeCursor < s_.items.size()) s_.beforeFilter = s_.items[s_.treeCursor].relation;
    s_.filtering = true;
    s_.filter.clear();
    rebuildTree(s_.beforeFilter);
  } else if (rune == U'n') {
    nextMatch(1);
  } else if (rune == U'N') {
    nextMatch(-1);
  } else if (rune == U'r') {
    if (s_.link == Model::State::Link::Connected) loadTree();
  } else if (key.kind == Kind::Enter || key.kind == Kind::Right || rune == U'l') {
    if (s_.treeCursor >= s_.items.size()) return;
    // A copy, since rebuildTree refills items.
    const auto item = s_.items[s_.treeCursor];
    if (item.schema) {
      const auto& schema = s_.relations[item.relation].schema;
      // erase gives 0 for a schema that was open. So Enter, Right or l opens a closed one, and
      // only Enter closes an open one.
      if (!s_.collapsed.erase(schema) && key.kind == Kind::Enter) s_.collapsed.insert(schema);
      rebuildTree(item.relation);
      // The heading stays under the cursor, not its first relation.
      for (std::size_t i = 0; i < s_.items.size(); ++i)
        if (s_.items[i].schema && s_.items[i].relation == item.relation) s_.treeCursor = i;
      treeInView();
    } else if (key.kind == Kind::Enter) {
      open(s_.relations[item.relation]);
    }
  } else if (key.kind == Kind::Left || rune == U'h') {
    // While a filter is set the tree ignores collapsed, so there is nothing to close.
    if (s_.treeCursor >= s_.items.size() || !s_.filter.empty()) return;
    const auto item = s_.items[s_.treeCursor];
    const auto& schema = s_.relations[item.relation].schema;
    s_.collapsed.insert(schema);
    rebuildTree(item.relation);
    for (std::size_t i = 0; i < s_.items.size(); ++i)
      if (s_.items[i].schema && s_.relations[s_.items[i].relation].schema == schema)
        s_.treeCursor = i;
    treeInView();
  }
}

void Updater::mainKey(const widgets::Key& key) {
  char32_t rune = key.kind == Kind::Rune ? key.rune : 0;
  const std::int64_t page = std::max(1, mainRows());
  if (key.kind == Kind::Up || rune == U'k') {
    moveRows(-1);
  } else if (key.kind == Kind::Down || rune == U'j') {
    moveRows(1);
  } else if (key.kind == Kind::PageUp) {
    // top moves with the cursor so that it keeps its line on the screen: top 40 and cursor 45 with
    // a page of 20 become 20 and 25.
    s_.top = std::max<std::int64_t>(0, s_.top - page);
    moveRows(-page);
  } else if (key.kind == Kind::PageDown) {
    // The view moves a page as the cursor does, as far as the rows known go.
    s_.top = std::clamp<std::int64_t>(s_.top + page, 0, std::max<std::int64_t>(0, s_.known - page));
    moveRows(page);
  } else if (key.kind == Kind::Home || rune == U'g') {
    moveRows(-s_.cursor);
  } else if (key.kind == Kind::End || rune == U'G') {
    // The last row known, which need not be the table's last. Unless the table has ended,
    // wantPages then sees to the page after it, so once that is in, pressing again goes further.
    moveRows(s_.known);
  } else if (key.kind == Kind::Left || rune == U'h') {
    moveColumn(-1);
  } else if (key.kind == Kind::Right || rune == U'l') {
    moveColumn(1);
  } else if (rune == U'0') {
    moveColumn(-static_cast<std::int64_t>(s_.columns.size()));
  } else if (rune == U'$') {
    moveColumn(static_cast<std::int64_t>(s_.columns.size()));
  }
}

void Updater::sideKey(const widgets::Key& key) {
  char32_t rune = key.kind == Kind::Rune ? key.rune : 0;
  int by = 0;
  if (key.kind == Kind::Up || rune == U'k') by = -1;
  else if (key.kind == Kind::Down || rune == U'j') by = 1;
  else if (key.kind == Kind::PageUp) by = -std::max(1, sideRows());
  else if (key.kind == Kind::PageDown) by = std::max(1, sideRows());
  else if (key.kind == Kind::Home || rune == U'g') by = -s_.sideTop;
  else if (key.kind == Kind::End || rune == U'G') by = 1 << 20;
  if (by == 0) return;
  // Asked for as if the side bar had the focus, since in a narrow window its rectangle is empty
  // otherwise.
  const auto side = placesFor(s_.width, s_.height, Panel::Side).side;
  const int last = std::max(0, sideLineCount(s_, side.width - 2) - side.height);
  s_.sideTop = std::clamp(s_.sideTop + by, 0, last);
}

void Updater::page(const PageMsg& m) {
  const std::int64_t rowsPerPage = s_.paging.pageRows;
  // wantPages sent p * per as the offset, so this gives p back.
  const std::int64_t index = m.offset / rowsPerPage;
  auto it = std::find_if(s_.waiting.begin(), s_.waiting.end(), [&](auto& w) {
    return w.kind == Waiting::Kind::Page && w.page == index && sameRelation(w.relation, m.relation);
  });
  bool current = it != s_.waiting.end() && it->opening == s_.opening;
  if (it != s_.waiting.end()) s_.waiting.erase(it);
  // A stale answer still leaves the queue above, but must not touch pending: the table open now
  // may be waiting for a page of the same number.
  if (!current) return;
  s_.pending.erase(index);
  s_.lastQuery = m.elapsed;
  if (s_.columns.empty() || index == 0) s_.columns = m.columns;
  const std::int64_t end = m.offset + static_cast<std::int64_t>(m.rows.size());
  // A short page is the end: at 100 rows a page, 40 rows for page 2 make known 240 and drop pages
  // 3 and up. A table of exactly 200 rows shows its end by an empty page 2.
  if (static_cast<std::int64_t>(m.rows.size()) < rowsPerPage) {
    // The table ends here, even if an earlier page said more: it shrank meanwhile.
    s_.ended = true;
    s_.known = end;
    for (auto p = s_.pages.upper_bound(index); p != s_.pages.end();) p = s_.pages.erase(p);
    s_.cursor = std::clamp<std::int64_t>(s_.cursor, 0, std::max<std::int64_t>(0, s_.known - 1));
    rowsInView();
  } else {
    s_.known = std::max(s_.known, end);
  }
  if (!m.rows.empty()) s_.pages[index] = m.rows;
  wantPages();
}

void Updater::failed(const live::Failed& failure) {
  if (failure.connection) {
    s_.link = Model::State::Link::Lost;
    // Entries left here would keep busy true with no connection to answer them.
    s_.waiting.clear();
    s_.pending.clear();
  } else if (!s_.waiting.empty()) {
    // The failure is taken as the oldest request's, so waiting must keep the order of sending.
    const auto w = s_.waiting.front();
    s_.waiting.pop_front();
    // Unmarked, so that wantPages can ask for the page again.
    if (w.kind == Waiting::Kind::Page && w.opening == s_.opening) s_.pending.erase(w.page);
    if (w.abandoned) return;  // its cancel was the model's own, not the user's
    if (w.kind == Waiting::Kind::Statement && w.opening == s_.opening) {
      s_.ended = true;
      // The server counts characters from 1 in the statement sent: marked in the editor.
      if (failure.position && *failure.position >= 1) {
        std::size_t at = 0;
        // Steps over position - 1 characters, whatever their bytes: in "select x", position 8
        // takes 7 steps to byte 7, the x. Past the end it stops at the statement's size.
        for (int n = *failure.position - 1; at < s_.ran.size() && n > 0; --n) {
          do ++at;
          while (at < s_.ran.size() && (static_cast<unsigned char>(s_.ran[at]) & 0xc0) == 0x80);
        }
        s_.errorAt = s_.ranFrom + at;
        // The text may have been edited while the statement ran; the cursor moves only if the
        // place still lies within it.
        if (s_.errorAt <= s_.editor.text().size()) s_.editor.moveTo(*s_.errorAt);
      }
    }
  }
  if (failure.cancelled) {
    s_.notice = "cancelled";
  } else {
    // One line whatever the server sent: its line breaks become spaces.
    std::string line = failure.message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    s_.error = base::visible(line);
  }
}

void Updater::loadTree() {
  s_.error.clear();
  s_.notice.clear();
  // The tree belongs to no table: its answer is taken whatever the opening is by then.
  s_.waiting.push_back({Waiting::Kind::Tree, {}, 0, s_.opening});
  send(LoadTree{});
}

// The grid let go of for the rows to come: rows or details still on their way are not
// waited for, so a slow or locked table does not hold up the next one (nor a statement,
// the next statement).
void Updater::clearGrid() {
  s_.error.clear();
  s_.notice.clear();
  s_.errorAt.reset();
  // The cancel also drops the requests queued behind the running one, so they are
  // abandoned too.
  if (!s_.waiting.empty() && s_.waiting.front().kind != Waiting::Kind::Tree && !s_.waiting.front().abandoned) {
    for (auto& w : s_.waiting) {
      if (w.kind != Waiting::Kind::Tree) w.abandoned = true;
    }
    send(Cancel{});
  }
  // From here answers asked for under the old number are dropped when they come, also those not
  // marked above because a tree load was in front.
  ++s_.opening;
  s_.columns.clear();
  s_.pages.clear();
  s_.pending.clear();
  s_.known = 0;
  s_.ended = false;
  s_.cursor = s_.top = 0;
  s_.column = s_.left = 0;
  s_.details.reset();
  s_.rowValues = false;
  s_.sideTop = 0;
  s_.result = false;
}

void Updater::open(const live::Relation& relation) {
  clearGrid();
  s_.opened = relation;
  s_.focus = Panel::Main;
  s_.editing = false;
  // The first rows first: they are what the user waits to see.
  s_.pending.insert(0);
  // Page before details in waiting as well as in out_, since failed takes them in that order. Page
  // 0 is already marked pending, so wantPages does not ask for it twice.
  s_.waiting.push_back({Waiting::Kind::Page, relation, 0, s_.opening});
  send(LoadPage{relation, 0, s_.paging.pageRows});
  s_.waiting.push_back({Waiting::Kind::Details, relation, 0, s_.opening});
  send(LoadDetails{relation});
}

void Updater::rebuildTree(std::optional<std::size_t> keep) {
  auto needle = folded(s_.filter);
  // The names in lower case are made only once a filter needs them: the first frame of a
  // tree of thousands of tables does not wait for them.
  if (!needle.empty() && s_.folded.size() != s_.relations.size()) {
    s_.folded.clear();
    s_.folded.reserve(s_.relations.size());
    for (const auto& r : s_.relations) s_.folded.push_back(folded(r.name));
  }
  s_.items.clear();
  s_.matches = 0;
  const auto& rs = s_.relations;
  // Walks runs of one schema, each giving one heading; a schema's relations must therefore stand
  // together in relations.
  for (std::size_t i = 0; i < rs.size();) {
    std::size_t end = i;
    while (end < rs.size() && rs[end].schema == rs[i].schema) ++end;
    if (needle.empty()) {
      s_.items.push_back({true, i});
      if (!s_.collapsed.contains(rs[i].schema))
        for (std::size_t j = i; j < end; ++j) s_.items.push_back({false, j});
    } else {
      // The heading waits for the first match, so a schema without one is left out, and a
      // collapsed schema still shows its matches. "user" over users, orders and user_log in one
      // schema gives the heading, users and user_log, with matches 2.
      bool heading = false;
      for (std::size_t j = i; j < end; ++j) {
        if (s_.folded[j].find(needle) == std::u32string::npos) continue;
        if (!heading) s_.items.push_back({true, i});
        heading = true;
        s_.items.push_back({false, j});
        ++s_.matches;
      }
    }
    i = end;
  }
  s_.treeCursor = 0;
  bool placed = false;
  if (keep) {
    for (std::size_t i = 0; i < s_.items.size(); ++i)
      if (!s_.items[i].schema && s_.items[i].relation == *keep) {
        s_.treeCursor = i;
        placed = true;
      }
  }
  // Otherwise the first relation (the first match while filtering).
  if (!placed)
    for (std::size_t i = 0; i < s_.items.size(); ++i)
      if (!s_.items[i].schema) {
        s_.treeCursor = i;
        break;
      }
  if (!placed) s_.treeTop = 0;
  treeInView();
}

void Updater::moveTree(std::int64_t by) {
  if (s_.items.empty()) return;
  auto last = static_cast<std::int64_t>(s_.items.size()) - 1;
  s_.treeCursor = static_cast<std::size_t>(
      std::clamp(static_cast<std::int64_t>(s_.treeCursor) + by, std::int64_t{0}, last));
  treeInView();
}

void Updater::treeInView() {
  auto rows = static_cast<std::size_t>(std::max(1, menuRows()));
  if (s_.treeCursor < s_.treeTop) s_.treeTop = s_.treeCursor;
  if (s_.treeCursor >= s_.treeTop + rows) s_.treeTop = s_.treeCursor + 1 - rows;
}

void Updater::nextMatch(int direction) {
  if (s_.filter.empty() || s_.matches == 0) return;
  const std::size_t n = s_.items.size();
  std::size_t i = s_.treeCursor;
  for (std::size_t step = 0; step < n; ++step) {
    i = direction > 0 ? (i + 1) % n : (i + n - 1) % n;
    if (!s_.items[i].schema) {
      s_.treeCursor = i;
      break;
    }
  }
  treeInView();
}

void Updater::moveRows(std::int64_t by) {
  if (!s_.opened) return;
  // Moves among the rows known: a jump past the end stops at known - 1, and with no rows the
  // cursor stays 0.
  s_.cursor = std::clamp<std::int64_t>(s_.cursor + by, 0, std::max<std::int64_t>(0, s_.known - 1));
  rowsInView();
  wantPages();
}

void Updater::moveColumn(std::int64_t by) {
  if (s_.columns.empty()) return;
  auto last = static_cast<std::int64_t>(s_.columns.size()) - 1;
  s_.column = static_cast<std::size_t>(
      std::clamp(static_cast<std::int64_t>(s_.column) + by, std::int64_t{0}, last));
  const auto room = placesFor(s_.width, s_.height, Panel::Main).main.width;
  const ColumnWidths widths(s_, s_.top, mainRows(), room);
  s_.left = firstColumn(widths, s_.left, s_.column, room);
}

void Updater::rowsInView() {
  const std::int64_t rows = std::max(1, mainRows());
  if (s_.cursor < s_.top) s_.top = s_.cursor;
  if (s_.cursor >= s_.top + rows) s_.top = s_.cursor + 1 - rows;
  s_.top = std::max<std::int64_t>(0, s_.top);
}

// Asks for the pages the view and a margin beyond it need, and lets go of those far from
// the cursor: the next page is on its way before the cursor reaches the last row held.
void Updater::wantPages() {
  // A statement's result is held whole, so there is nothing to ask for; its opened is an empty
  // relation.
  if (!s_.opened || s_.result || s_.link != Model::State::Link::Connected) return;
  const std::int64_t per = s_.paging.pageRows;
  const std::int64_t margin = std::max<std::int64_t>(1, per / 4);
  const std::int64_t rows = std::max(1, mainRows());
  std::int64_t from = std::max<std::int64_t>(0, std::min(s_.top, s_.cursor) - margin);
  // With 100 rows a page the margin is 25. Given 20 rows shown, top 60, cursor 70 and 100 rows
  // known of a table not ended, from is 35 and to is 105, cut to 101; pages 0 and 1 are wanted,
  // and page 1 is sent for.
  std::int64_t to = std::max(s_.top + rows, s_.cursor + 1) + margin;  // exclusive
  // Past the rows known, only the page right after them can be asked for: where the
  // table goes on is known only once that one is there.
  to = std::min(to, s_.ended ? s_.known : s_.known + 1);
  const std::int64_t first = from / per;
  // An empty range ends before it starts, so the loop below runs for no page.
  const std::int64_t last = to > from ? (to - 1) / per : first - 1;
  for (std::int64_t p = first; p <= last; ++p) {
    if (s_.pages.contains(p) || s_.pending.contains(p)) continue;
    s_.pending.insert(p);
    s_.waiting.push_back({Waiting::Kind::Page, *s_.opened, p, s_.opening});
    send(LoadPage{*s_.opened, p * per, per});
  }
  // keptPages 5 gives 2: the cursor's page and two on either side.
  const std::int64_t around = std::max(0, s_.paging.keptPages - 1) / 2;
  const std::int64_t here = s_.cursor / per;
  for (auto it = s_.pages.begin(); it != s_.pages.end();) {
    // A page in the wanted range is kept even beyond that, or it would be dropped and asked for
    // again at the next move.
    const bool needed = it->first >= first && it->first <= last;
    if (!needed && (it->first < here - around || it->first > here + around))
      it = s_.pages.erase(it);
    else
      ++it;
  }
}

void Updater::editorKey(const widgets::Key& key) {
  if (s_.searching) {
    searchKey(key);
    return;
  }
  auto& e = s_.editor;
  const bool ctrl = key.kind == Kind::Ctrl;
  switch (key.kind) {
    case Kind::Escape:
      // While something runs Escape cancels it and the editor keeps the keys; leaving the editor
      // takes an Escape when idle.
      if (s_.busy()) send(Cancel{});
      else s_.editing = false;  // the text stays
      return;
    case Kind::Rune: e.insert(base::encodeUtf8(key.rune)); return;
    case Kind::Enter: e.insert("\n"); return;
    case Kind::Backspace: e.backspace(); return;
    case Kind::Delete: e.del(); return;
    case Kind::Left: e.left(); return;
    case Kind::Right: e.right(); return;
    case Kind::Home: e.home(); return;
    case Kind::End: e.end(); return;
    case Kind::CtrlLeft: e.wordLeft(); return;
    case Kind::CtrlRight: e.wordRight(); return;
    case Kind::Up:
      if (e.cursor().line == 0) walkHistory(-1); else e.up();
      return;
    case Kind::Down:
      if (e.cursor().line + 1 == e.lines().size()) walkHistory(1); else e.down();
      return;
    case Kind::PageUp: moveRows(-std::max(1, mainRows())); return;
    case Kind::PageDown: moveRows(std::max(1, mainRows())); return;
    case Kind::F5:
    case Kind::CtrlEnter: runStatement(); return;
    case Kind::Tab:
    case Kind::BackTab:
      s_.editing = false;
      s_.focus = key.kind == Kind::Tab ? Panel::Side : Panel::Menu;
      return;
    default: break;
  }
  if (!ctrl) return;
  if (key.rune == U'z') e.undo();
  else if (key.rune == U'y') e.redo();
  else if (key.rune == U'r') {
    s_.searching = true;
    s_.search.clear();
    s_.searchSkip = 0;
  }
}

std::vector<std::size_t> Updater::searchHits() const {
  return history::search(s_.history, s_.search);
}

void Updater::searchKey(const widgets::Key& key) {
  if (key.kind == Kind::Rune) {
    s_.search += base::encodeUtf8(key.rune);
    // The hits change with the text, so the count starts over.
    s_.searchSkip = 0;
  } else if (key.kind == Kind::Backspace) {
    while (!s_.search.empty() && (static_cast<unsigned char>(s_.search.back()) & 0xc0) == 0x80)
      s_.search.pop_back();
    if (!s_.search.empty()) s_.search.pop_back();
    s_.searchSkip = 0;
  } else if (key.kind == Kind::Ctrl && key.rune == U'r') {
    // Written with + 1, as size() - 1 would wrap with no hits. At the last hit it stays.
    if (s_.searchSkip + 1 < searchHits().size()) ++s_.searchSkip;
  } else if (key.kind == Kind::Enter) {
    const auto hits = searchHits();
    // With no hit the search just closes and the text stays.
    if (s_.searchSkip < hits.size()) {
      s_.walk = hits[s_.searchSkip];
      s_.editor.replace(s_.history[s_.walk]);
    }
    s_.searching = false;
  } else if (key.kind == Kind::Escape || (key.kind == Kind::Ctrl && key.rune == U'g')) {
    s_.searching = false;
  }
}

void Updater::walkHistory(int by) {
  const std::size_t n = s_.history.size();
  if (by < 0 && s_.walk == 0) return;
  if (by > 0 && s_.walk >= n) return;
  // Saved when leaving the draft, not between entries: with 3 entries Up goes from 3 to 2 and
  // saves it, and Down goes back to 3 and shows the draft again. Changes made to a recalled entry
  // are not stored.
  if (s_.walk >= n) s_.draft = s_.editor.text();
  s_.walk = by < 0 ? s_.walk - 1 : s_.walk + 1;
  s_.editor.replace(s_.walk < n ? s_.history[s_.walk] : s_.draft);
  // Walking up lands on the entry's first line, so the next Up walks on.
  if (by < 0) s_.editor.moveTo(0);
}

void Updater::runStatement() {
  const std::string text = s_.editor.text();
  const auto span = statementAt(text, s_.editor.offset(s_.editor.cursor()), s_.identity.engine);
  if (span.begin == span.end) {
    s_.notice = "no statement to run";
    return;
  }
  // Checked before clearGrid, so that the rows on the screen stay when nothing can be sent.
  if (s_.link != Model::State::Link::Connected) {
    s_.error = "not connected";
    return;
  }
  // Comes first, as it resets result and raises the opening that the new entry in waiting must
  // carry.
  clearGrid();
  s_.ran = text.substr(span.begin, span.end - span.begin);
  s_.ranFrom = span.begin;
  s_.result = true;
  // moveRows does nothing without an opened table; the empty relation lets the result be scrolled.
  s_.opened = live::Relation{};
  s_.waiting.push_back({Waiting::Kind::Statement, {}, 0, s_.opening});
  send(RunStatement{s_.ran});
  if (s_.history.empty() || s_.history.back() != s_.ran) s_.history.push_back(history::masked(s_.ran));
  s_.walk = s_.history.size();
}

// Can be 0 or negative in a low window, so page moves and rowsInView take at least 1. Main is
// passed as the focus to get its height even where another panel has the screen.
int Updater::mainRows() const {
  const int height = placesFor(s_.width, s_.height, Panel::Main).main.height;
  return height - editorLines(s_, height) - 1;  // less the editor and the headings
}
int Updater::menuRows() const {
  auto rows = placesFor(s_.width, s_.height, Panel::Menu).menu.height;
  return s_.filtering || !s_.filter.empty() ? rows - 1 : rows;  // less the filter's line
}
int Updater::sideRows() const { return placesFor(s_.width, s_.height, Panel::Side).side.height; }

}  // namespace

// Null for a row not known, or whose page is not held now. Row 250 at 100 a page is slot 50 of
// page 2. The pointer lasts until that page is let go or refilled.
const live::Row* Model::State::rowAt(std::int64_t row) const {
  if (row < 0 || row >= known) return nullptr;
  const std::int64_t per = paging.pageRows;
  auto it = pages.find(row / per);
  if (it == pages.end()) return nullptr;
  auto at = static_cast<std::size_t>(row % per);
  return at < it->second.size() ? &it->second[at] : nullptr;
}

// By schema and name alone, which is how answers and a reloaded tree are matched to what was
// there.
bool sameRelation(const live::Relation& a, const live::Relation& b) {
  return a.schema == b.schema && a.name == b.name;
}

Model::Model(Identity identity, bool colour, Paging paging) : state_(std::make_shared<State>()) {
  state_->identity = std::move(identity);
  state_->colour = colour;
  // At least 1, since page numbers are found by dividing by it.
  paging.pageRows = std::max(1, paging.pageRows);
  paging.keptPages = std::max(1, paging.keptPages);
  state_->paging = paging;
}

std::vector<Request> Model::update(const Msg& msg) { return Updater(*state_).run(msg); }

bool Model::takesText() const {
  return state_->editing && !state_->searching && !state_->help;
}

bool Model::busy() const {
  return state_->busy();
}

std::size_t Model::rowsHeld() const {
  std::size_t n = 0;
  for (const auto& [index, rows] : state_->pages) n += rows.size();
  return n;
}

}  // namespace browse
