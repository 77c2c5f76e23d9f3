#include <string.h>

#include <algorithm>

#include "internal.h"

namespace live {

std::unique_ptr<Session> Session::open(Target target) {
  return target.engine == Engine::Mysql ? detail::openMysql(std::move(target))
                                        : detail::openPostgres(std::move(target));
}

namespace detail {

std::vector<Event> SessionBase::take() {
  std::vector<Event> out;
  out.swap(events_);
  // A full batch stopped the reading; what the library already holds needs no socket.
  if (held_ >= batch_ && phase_ == Phase::Running) resume_ = true;
  held_ = 0;
  return out;
}

std::optional<std::chrono::milliseconds> SessionBase::timeout() const {
  using std::chrono::milliseconds;
  // The cancel request's thread has no descriptor of its own: look again shortly.
  if (pendingEnd_) return milliseconds(5);
  if (resume_) return milliseconds(0);
  if (full()) return std::nullopt;
  return engineTimeout();
}

void SessionBase::ready(bool readable, bool writable) {
  if (pendingEnd_) {
    release();
    return;
  }
  resume_ = false;
  if ((phase_ == Phase::Connecting || phase_ == Phase::Running) && !full()) step(readable, writable);
}

void SessionBase::addRow(Row row) {
  if (events_.empty() || !std::holds_alternative<Rows>(events_.back())) events_.push_back(Rows{});
  std::get<Rows>(events_.back()).rows.push_back(std::move(row));
  ++held_;
}

void SessionBase::begin(const Statement& statement) {
  batch_ = std::max<std::size_t>(1, statement.batch);
  started_ = std::chrono::steady_clock::now();
  cancel_.reset();
  phase_ = Phase::Running;
}

void SessionBase::finish(Event end) {
  if (cancel_ && !cancel_->finished.load()) {
    pendingEnd_ = std::move(end);
    return;
  }
  events_.push_back(settle(std::move(end)));
  cancel_.reset();
  if (phase_ != Phase::Closed) phase_ = Phase::Idle;
}

void SessionBase::release() {
  if (!cancel_ || cancel_->finished.load()) {
    Event end = std::move(*pendingEnd_);
    pendingEnd_.reset();
    events_.push_back(settle(std::move(end)));
    cancel_.reset();
    if (phase_ != Phase::Closed) phase_ = Phase::Idle;
  }
}

void SessionBase::lost(std::string message) {
  Failed failed;
  failed.message = std::move(message);
  failed.connection = true;
  failed.cancelled = cancelLanded();
  phase_ = Phase::Closed;
  cancel_.reset();
  pendingEnd_.reset();
  events_.push_back(std::move(failed));
}

void SessionBase::abandon() {
  Failed failed;
  failed.message = "connecting was cancelled";
  failed.cancelled = true;
  failed.connection = true;
  phase_ = Phase::Closed;
  events_.push_back(std::move(failed));
}

std::shared_ptr<CancelState> SessionBase::startCancel() {
  if (phase_ != Phase::Running || cancel_ || pendingEnd_) return nullptr;
  cancel_ = std::make_shared<CancelState>();
  return cancel_;
}

std::string oneLine(std::string_view text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

int codePoints(std::string_view text) {
  int n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string trimmedStatement(std::string_view sql) {
  while (!sql.empty() && (sql.back() == ';' || sql.back() == ' ' || sql.back() == '\n' ||
                          sql.back() == '\t' || sql.back() == '\r')) {
    sql.remove_suffix(1);
  }
  return std::string(sql);
}

void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

}  // namespace detail
}  // namespace live
