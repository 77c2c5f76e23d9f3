/*
 * Sits between the application loop, the model and the database session, turning each side's
 * output into the other's input. Keys, text, sizes and ticks go through send(), which lets the
 * model update and queues the requests it returns; startNext() moves one at a time into flight_
 * and runs its statements. ready() drives the session and take() hands its events on, gathering
 * rows in flight_ until finish() builds the answer. That answer goes through send() again, which
 * starts the next request, so these methods re-enter one another and must update flight_ and
 * queue_ before they send.
 */
#include "browser/runner.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "live/catalog.h"

namespace browser {
namespace {

using Clock = std::chrono::steady_clock;

// Joins several lambdas into one visitor for std::visit. A lambda naming a type beats a generic
// one only when its parameter binds equally well: beside [&](const X&), a fallback taking auto&
// would win for a non-const variant.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// Any engine other than MySQL counts as Postgres; identityOf() applies the same rule, so the
// header and the connection agree.
live::Target targetOf(const conn::Definition& def, const std::string& password) {
  live::Target t;
  t.engine = def.engineOrDefault() == conn::Engine::Mysql ? live::Engine::Mysql : live::Engine::Postgres;
  t.host = def.host.Hostname;
  t.port = def.portOrDefault();
  t.user = def.host.Username;
  t.database = def.host.DatabaseName;
  t.password = password;
  // readOnly is quillon's own option, which the session carries as a switch of its own.
  t.options = conn::clientOptions(def);
  t.readOnly = conn::readOnly(def);
  return t;
}

// User app on host db1, port 5432, database shop gives the address "app@db1:5432/shop". The
// password takes no part in it.
browse::Identity identityOf(const conn::Definition& def) {
  browse::Identity id;
  id.name = def.name;
  id.address = def.host.Username + "@" + def.host.Hostname + ":" + std::to_string(def.portOrDefault()) + "/" +
               def.host.DatabaseName;
  id.engine = def.engineOrDefault() == conn::Engine::Mysql ? live::Engine::Mysql : live::Engine::Postgres;
  id.readOnly = conn::readOnly(def);
  return id;
}

// Events already waiting reach the model before its first ResizeMsg, because the size is learned
// only in draw().
Runner::Runner(std::unique_ptr<live::Session> session, browse::Model model, std::function<void()> quit)
    : session_(std::move(session)), model_(std::move(model)), quit_(std::move(quit)) {
  take();  // a connection that failed at once is on the first frame
}

void Runner::draw(widgets::Canvas& canvas, widgets::Rect) {
  // The loop tells of a new size by drawing at it.
  if (canvas.width() != width_ || canvas.height() != height_) {
    width_ = canvas.width();
    height_ = canvas.height();
    // Sent before the model draws, so the frame is laid out for the canvas it lands on. The stored
    // size starts at 0 by 0, so the first real canvas counts as a change.
    send(browse::ResizeMsg{width_, height_});
  }
  model_.draw(canvas);
}

bool Runner::handleKey(const widgets::Key& key) {
  send(browse::KeyMsg{key});
  return true;
}

bool Runner::handleText(std::string_view text) {
  if (!model_.takesText()) return false;
  send(browse::TextMsg{std::string(text)});
  return true;
}

void Runner::keepHistory(history::File file) {
  history_ = std::move(file);
  // Unreadable, the history starts empty: running statements does not depend on it.
  auto entries = history_->read();
  // After a failed read the file stays set, so startNext() still tries to append to it.
  send(browse::HistoryMsg{entries ? std::move(*entries) : std::vector<std::string>{}});
}

widgets::Wait Runner::wait() {
  widgets::Wait w;
  w.fd = session_->socket();
  const live::Wait wants = session_->wants();
  w.read = wants == live::Wait::Read || wants == live::Wait::ReadWrite;
  w.write = wants == live::Wait::Write || wants == live::Wait::ReadWrite;
  const auto now = Clock::now();
  // Kept as a point in time so that ready() can tell whether the session's timeout has passed or
  // only the tick's.
  sessionDue_.reset();
  if (auto t = session_->timeout()) sessionDue_ = now + *t;
  // The spinner ticks only while something loads: idle, nothing wakes the loop.
  if (!model_.busy()) {
    tick_.reset();
  } else if (!tick_) {
    // Set only when no tick is pending; moving it at each call would let steady socket traffic put
    // the spinner off for ever. With a session timeout of 250 ms and a new tick at 100 ms, the
    // loop is asked to wake after 100 ms.
    tick_ = now + spinnerStep;
  }
  w.until = sessionDue_;
  if (tick_ && (!w.until || *tick_ < *w.until)) w.until = tick_;
  return w;
}

void Runner::ready(bool readable, bool writable, bool) {
  const auto now = Clock::now();
  if (readable || writable || (sessionDue_ && now >= *sessionDue_)) session_->ready(readable, writable);
  take();
  if (tick_ && now >= *tick_) {
    // Cleared first, so the next wait() sets a new tick a full step ahead if the model is still
    // busy.
    tick_.reset();
    send(browse::TickMsg{now});
  }
}

void Runner::send(const browse::Msg& msg) {
  for (browse::Request& request : model_.update(msg)) {
    std::visit(Overloaded{
                   [&](browse::Cancel&) {
                     if (session_->busy()) session_->cancel();
                     // Marks only what is queued at this point: requests the same update returns
                     // after the cancel are added unmarked and run. Tree loads are spared.
                     for (Queued& q : queue_) {
                       if (!std::holds_alternative<browse::LoadTree>(q.request)) q.dropped = true;
                     }
                   },
                   [&](browse::Quit&) { quit_(); },
                   [&](auto&) { queue_.push_back({std::move(request)}); },
               },
               request);
  }
  startNext();
}

void Runner::startNext() {
  // Requests made before the connection is up stay queued; each send() ends here and tries again.
  while (!flight_ && !queue_.empty() && session_->connected() && !session_->busy()) {
    if (queue_.front().dropped) {
      // Removed before sending, since send() calls startNext() again and would otherwise meet the
      // same entry.
      queue_.pop_front();
      live::Failed cancelled;
      cancelled.cancelled = true;
      send(browse::FailedMsg{std::move(cancelled)});
      continue;
    }
    Flight f{std::move(queue_.front().request), {}, {}, {}, {}, {}, {}};
    queue_.pop_front();
    std::visit(Overloaded{
                   [&](const browse::LoadTree&) { f.statements.push_back(live::treeStatement(*session_)); },
                   [&](const browse::LoadDetails& d) {
                     f.statements = live::detailStatements(*session_, d.relation.schema, d.relation.name);
                   },
                   [&](const browse::LoadPage& p) {
                     f.statements.push_back(live::pageStatement(*session_, p.relation, p.offset, p.limit));
                   },
                   [&](const browse::RunStatement& r) {
                     live::Statement statement;
                     statement.sql = r.sql;
                     statement.readOnly = readOnly_;
                     f.statements.push_back(std::move(statement));
                     // Kept once sent; a history that cannot be written loses only itself.
                     if (history_) (void)history_->append(r.sql);
                   },
                   [](const auto&) {},
               },
               f.request);
    // runNextStatement() takes the front statement unchecked, so an empty list must not reach it.
    if (f.statements.empty()) continue;
    flight_ = std::move(f);
    runNextStatement();
  }
}

// Needs a flight with at least one statement left. Columns and rows are cleared because they
// belong to a single statement, while elapsed and results build up over the whole request.
void Runner::runNextStatement() {
  live::Statement next = std::move(flight_->statements.front());
  flight_->statements.erase(flight_->statements.begin());
  flight_->columns.clear();
  flight_->rows.clear();
  if (!session_->run(std::move(next))) {
    flight_.reset();  // the session went away meanwhile; its Failed has told the model
    return;
  }
}

void Runner::take() {
  // Handling an event may start another statement, so the session is asked again until it has
  // nothing more. A return inside a handler below leaves only that handler, not this loop.
  for (;;) {
    std::vector<live::Event> events = session_->take();
    if (events.empty()) return;
    for (live::Event& event : events) {
      std::visit(Overloaded{
                     [&](live::Connected& c) { send(browse::ConnectedMsg{std::move(c)}); },
                     [&](live::Columns& c) {
                       if (!flight_) return;
                       // A statement's result streams to the model as it comes.
                       if (std::holds_alternative<browse::RunStatement>(flight_->request))
                         send(browse::ResultColumnsMsg{std::move(c.columns)});
                       else
                         flight_->columns = std::move(c.columns);
                     },
                     [&](live::Rows& r) {
                       if (!flight_) return;
                       if (std::holds_alternative<browse::RunStatement>(flight_->request)) {
                         send(browse::ResultRowsMsg{std::move(r.rows)});
                         return;
                       }
                       // Rows can come in several batches, so they are appended.
                       for (live::Row& row : r.rows) flight_->rows.push_back(std::move(row));
                     },
                     [&](live::Done& d) {
                       if (!flight_) return;
                       flight_->elapsed += d.elapsed;
                       flight_->tag = std::move(d.tag);
                       if (!flight_->statements.empty()) {
                         // With two statements, the first Done stores its rows here and runs the
                         // second; the second Done calls finish(), which adds the last rows
                         // itself, making two result sets in statement order.
                         flight_->results.push_back(std::move(flight_->rows));
                         runNextStatement();
                       } else {
                         finish();
                       }
                     },
                     [&](live::Failed& f) {
                       // Drops the request's remaining statements too, so it gets one failure as
                       // its answer. It comes before the send so that startNext() finds the place
                       // free.
                       flight_.reset();
                       // Nothing more can run on a connection that is gone.
                       if (f.connection) queue_.clear();
                       send(browse::FailedMsg{std::move(f)});
                     },
                 },
                 event);
    }
  }
}

void Runner::finish() {
  // Moved out and cleared first: the send below may put the next request into flight_ while this
  // one's data is still in use.
  Flight f = std::move(*flight_);
  flight_.reset();
  std::visit(Overloaded{
                 [&](browse::LoadTree&) { send(browse::TreeMsg{live::treeFrom(session_->engine(), f.rows), f.elapsed}); },
                 [&](browse::LoadDetails& d) {
                   f.results.push_back(std::move(f.rows));
                   send(browse::DetailsMsg{std::move(d.relation), live::detailsFrom(session_->engine(), f.results)});
                 },
                 [&](browse::LoadPage& p) {
                   send(browse::PageMsg{std::move(p.relation), p.offset, std::move(f.columns), std::move(f.rows),
                                        f.elapsed});
                 },
                 [&](browse::RunStatement&) { send(browse::ResultDoneMsg{std::move(f.tag), f.elapsed}); },
                 [](auto&) {},
             },
             f.request);
}

}  // namespace browser
