#pragma once
// What both engines' sessions share: the queue of events with its flow control, the
// cancel request that runs beside the session, and the small text helpers.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/live.h"

namespace live::detail {

// The cancel request's thread reports here; the session holds a statement's end back
// until the thread is done, so a late request never reaches the next statement.
struct CancelState {
  std::atomic<bool> finished{false};
  std::atomic<bool> landed{false};  // the server took the request
};

class SessionBase : public Session {
 public:
  std::vector<Event> take() override;
  std::optional<std::chrono::milliseconds> timeout() const override;
  bool busy() const override { return phase_ == Phase::Connecting || phase_ == Phase::Running; }
  bool connected() const override { return phase_ == Phase::Idle || phase_ == Phase::Running; }
  void ready(bool readable, bool writable) override;

 protected:
  enum class Phase { Connecting, Idle, Running, Closed };

  // The engine's part of ready(): only called while there is something to do.
  virtual void step(bool readable, bool writable) = 0;
  // The engine's own wake-up, besides the ones the base asks for.
  virtual std::optional<std::chrono::milliseconds> engineTimeout() const { return std::nullopt; }
  // The end as it is reported, once any cancel request is done.
  virtual Event settle(Event end) { return end; }

  void push(Event event) { events_.push_back(std::move(event)); }
  void addRow(Row row);
  // No more rows until take(): the caller has not yet taken a whole batch.
  bool full() const { return held_ >= batch_; }
  // Starts a statement's bookkeeping.
  void begin(const Statement& statement);
  // The statement's end; held back while a cancel request is still under way.
  void finish(Event end);
  // Connecting failed or the connection broke: the session is closed.
  void lost(std::string message);
  // Connecting was given up on the caller's word.
  void abandon();
  std::chrono::nanoseconds elapsed() const { return std::chrono::steady_clock::now() - started_; }
  bool cancelRequested() const { return cancel_ != nullptr; }
  bool cancelLanded() const { return cancel_ && cancel_->landed.load(); }
  std::shared_ptr<CancelState> startCancel();

  Phase phase_ = Phase::Connecting;

 private:
  void release();

  std::vector<Event> events_;
  std::size_t held_ = 0;  // rows in events_
  std::size_t batch_ = 256;
  bool resume_ = false;   // rows may wait in the library's buffer: step without the socket
  std::chrono::steady_clock::time_point started_;
  std::shared_ptr<CancelState> cancel_;
  std::optional<Event> pendingEnd_;
};

// The text as one line: line ends and the blanks around them become one space.
std::string oneLine(std::string_view text);
// The position of a character counted in code points, 1-based.
int codePoints(std::string_view text);
// What a statement run inside a read-only transaction becomes: the user's text with its
// trailing blanks and semicolons gone, so nothing can follow it.
std::string trimmedStatement(std::string_view sql);

std::unique_ptr<Session> openPostgres(Target target);
std::unique_ptr<Session> openMysql(Target target);

// Overwrites a secret in place before its memory is let go.
void wipe(std::string& secret);

}  // namespace live::detail
