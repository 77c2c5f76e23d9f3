#pragma once
// The live screen's program between its parts: the model's requests become the catalog's
// statements, run on the session one at a time; the session's events become the model's
// messages; the session's socket and timeout, and the spinner's tick while the model is
// busy, become the application loop's waits. One thread; nothing here ever blocks.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "browse/model.h"
#include "connect/definition.h"
#include "history/history.h"
#include "live/live.h"
#include "widgets/widgets.h"

namespace browser {

// Where and as whom def connects, with password (which the caller then wipes).
live::Target targetOf(const conn::Definition& def, const std::string& password);
// What the header shows of def: its name and user@host:port/db.
browse::Identity identityOf(const conn::Definition& def);

// How often the spinner moves while something loads.
inline constexpr std::chrono::milliseconds spinnerStep{100};

class Runner : public widgets::Element, public widgets::Watcher {
 public:
  // quit is called once the model asks to leave (the loop's stop).
  Runner(std::unique_ptr<live::Session> session, browse::Model model, std::function<void()> quit);

  void draw(widgets::Canvas& canvas, widgets::Rect area) override;
  bool handleKey(const widgets::Key& key) override;
  bool handleText(std::string_view text) override;  // a paste into the query editor
  // The statements the user runs are kept in file, whose entries the editor walks; and
  // run in a read-only transaction when readOnly (the definition is read-only).
  void keepHistory(history::File file);
  void runReadOnly(bool readOnly) { readOnly_ = readOnly; }
  widgets::Wait wait() override;
  void ready(bool readable, bool writable, bool due) override;

 private:
  struct Flight {
    browse::Request request;
    std::vector<live::Statement> statements;  // still to run, for a table's details
    std::vector<std::vector<live::Row>> results;
    std::vector<live::Column> columns;
    std::vector<live::Row> rows;
    std::chrono::nanoseconds elapsed{};
    std::string tag;  // a statement's, once done
  };

  void send(const browse::Msg& msg);
  void take();  // the session's events since the last call, each to the model
  void startNext();
  void finish();
  void runNextStatement();

  std::unique_ptr<live::Session> session_;
  browse::Model model_;
  std::function<void()> quit_;
  std::optional<Flight> flight_;
  // Requests not yet sent. A cancel drops the table requests waiting behind the one it
  // cancels (they would wait on the same slow or locked table); each is still answered,
  // as cancelled, in its turn, since the model takes the answers in the order it asked.
  struct Queued {
    browse::Request request;
    bool dropped = false;
  };
  std::deque<Queued> queue_;
  int width_ = 0, height_ = 0;
  std::optional<std::chrono::steady_clock::time_point> tick_, sessionDue_;
  std::optional<history::File> history_;
  bool readOnly_ = false;
};

}  // namespace browser
