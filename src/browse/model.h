#pragma once
// The live screen's state: what the five panels show, changed only by messages (keys,
// resizes, the spinner's tick, what the server answered) and drawn from the state alone,
// so every frame can be checked on a cell buffer without a terminal or a server. What
// the screen needs from the server comes back out of update() as requests.
//
// In the grid a NULL shows as a dim "∅" and an empty string as blank cells; control and
// format characters in names and values show as the menu's visible escapes ("\x09").
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "live/catalog.h"
#include "live/live.h"
#include "widgets/widgets.h"

namespace browse {

// What the header shows of the connection.
struct Identity {
  std::string name;       // the definition's name
  std::string address;    // user@host:port/db
  live::Engine engine = live::Engine::Postgres;
  bool readOnly = false;
};

// Messages.
struct KeyMsg { widgets::Key key; };
struct ResizeMsg { int width = 0, height = 0; };
struct TickMsg { std::chrono::steady_clock::time_point at; };  // only while busy()
struct ConnectedMsg { live::Connected info; };
struct TreeMsg { std::vector<live::Relation> relations; std::chrono::nanoseconds elapsed{}; };
struct DetailsMsg { live::Relation relation; live::Details details; };
struct PageMsg {
  live::Relation relation;
  std::int64_t offset = 0;
  std::vector<live::Column> columns;
  std::vector<live::Row> rows;  // fewer than asked for: the relation ends here
  std::chrono::nanoseconds elapsed{};
};
struct FailedMsg { live::Failed failure; };  // of the request in flight, or of connecting
// Printable text typed or pasted at once (no control characters): taken as the same
// runes one by one would be, in one step, where takesText() says so.
struct TextMsg { std::string text; };
// The statements run before on this definition, oldest first (the history file's).
struct HistoryMsg { std::vector<std::string> entries; };
// A RunStatement's result as it streams in: its columns (only for one with rows), its
// rows in batches, then its end; or a FailedMsg instead of the end.
struct ResultColumnsMsg { std::vector<live::Column> columns; };
struct ResultRowsMsg { std::vector<live::Row> rows; };
struct ResultDoneMsg { std::string tag; std::chrono::nanoseconds elapsed{}; };
using Msg = std::variant<KeyMsg, ResizeMsg, TickMsg, ConnectedMsg, TreeMsg, DetailsMsg, PageMsg,
                         FailedMsg, TextMsg, HistoryMsg, ResultColumnsMsg, ResultRowsMsg,
                         ResultDoneMsg>;

// Requests. The runner keeps at most one in flight; a new one waits for the last. Each
// LoadTree, LoadDetails and LoadPage is answered, in the order asked, by its TreeMsg,
// DetailsMsg or PageMsg, or by a FailedMsg; a FailedMsg with connection set answers every
// request still waiting (the runner drops them).
struct LoadTree {};
struct LoadDetails { live::Relation relation; };
struct LoadPage { live::Relation relation; std::int64_t offset = 0, limit = 0; };
// A statement the user wrote, run as it is (in a read-only transaction only where the
// definition is read-only); answered by ResultColumnsMsg, ResultRowsMsg and ResultDoneMsg,
// or a FailedMsg whose position counts in sql. The runner keeps it in the history.
struct RunStatement { std::string sql; };
struct Cancel {};  // the request in flight
struct Quit {};
using Request = std::variant<LoadTree, LoadDetails, LoadPage, RunStatement, Cancel, Quit>;

// How rows are held: pages of pageRows rows, and no more than keptPages of them around
// the cursor (more only when the panel itself shows more rows than that), so memory is
// bounded by the window, not by the rows scrolled past.
struct Paging {
  int pageRows = 200;
  int keptPages = 5;
};

class Model {
 public:
  // colour false: NO_COLOR (no colour at all; the selection in reverse video).
  explicit Model(Identity identity, bool colour = true, Paging paging = {});
  // The requests the message leads to: LoadTree once connected, a page when the
  // cursor nears the end of what is loaded, Cancel on Esc or Ctrl+C while busy, ...
  std::vector<Request> update(const Msg& msg);
  void draw(widgets::Canvas& canvas) const;
  // Something is loading: the runner ticks the spinner while true, and never otherwise.
  bool busy() const;
  // The rows of the open table held in memory now (what the page window bounds).
  std::size_t rowsHeld() const;
  // The query editor has the keys: a TextMsg goes in as typed text.
  bool takesText() const;

  struct State;  // what the screen holds; opaque outside the package

 private:
  std::shared_ptr<State> state_;
};

}  // namespace browse
