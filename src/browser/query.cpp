/*
 * Runs the statements of one SQL text over a live session and writes the rows to a descriptor as
 * CSV, TSV or one JSON object per line. The runner loops over the session's events: a connection
 * starts the first statement, columns go to the heading, rows to the row writer, and a finished
 * statement starts the next. Text gathers in one shared buffer that is flushed when large and
 * whenever a statement ends or fails. With no events left, it polls the session's socket.
 */
#include "browser/query.h"

#include <poll.h>

#include <cerrno>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/errors.h"
#include "base/files.h"
#include "json/json.h"
#include "live/split.h"

namespace browser {
namespace {

// Output is written in pieces of about this size: few writes, little memory.
constexpr std::size_t flushAt = 64 * 1024;
// Rows a batch holds: the session stops reading past this until they are written.
constexpr std::size_t rowsABatch = 1024;

// Quotes a field only when needed and doubles the quotes inside, so a"b becomes "a""b". A lone \.
// is quoted too, since PostgreSQL's COPY can take it bare for the end of the data.
void csvField(std::string_view value, std::string& out) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos && value != "\\.") {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// Escaping tabs and line ends keeps each row on one line. The backslash must be escaped as well,
// so that the text \N comes out as \\N and differs from the null marker.
void tsvField(std::string_view value, std::string& out) {
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
}

}  // namespace

std::optional<Format> formatFromName(std::string_view name) {
  if (name == "csv") return Format::Csv;
  if (name == "tsv") return Format::Tsv;
  if (name == "json") return Format::Json;
  return std::nullopt;
}

// Must run before the rows of each result. JSON writes nothing here: it keeps the keys ready
// quoted, such as "id": with its colon, so that row() needn't escape the names again.
void TextResult::heading(const std::vector<live::Column>& columns, std::string& out) {
  keys_.clear();
  if (format_ == Format::Json) {
    for (const live::Column& c : columns) {
      std::string key;
      json::appendQuoted(key, c.name);
      keys_.push_back(key + ":");
    }
    return;
  }
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out += format_ == Format::Csv ? ',' : '\t';
    if (format_ == Format::Csv) {
      csvField(columns[i].name, out);
    } else {
      tsvField(columns[i].name, out);
    }
  }
  out += '\n';
}

void TextResult::row(const live::Row& row, std::string& out) const {
  switch (format_) {
    case Format::Csv:
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        // A null and an empty string both give an empty field.
        if (row[i]) csvField(*row[i], out);
      }
      break;
    case Format::Tsv:
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += '\t';
        if (row[i]) {
          tsvField(*row[i], out);
        } else {
          out += "\\N";
        }
      }
      break;
    case Format::Json:
      out += '{';
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        if (i < keys_.size()) out += keys_[i];
        if (row[i]) {
          // Values are written as JSON strings, numbers included; only a null goes unquoted.
          json::appendQuoted(out, *row[i]);
        } else {
          out += "null";
        }
      }
      out += '}';
      break;
  }
  out += '\n';
}

int runQuery(std::unique_ptr<live::Session> session, std::string sql, Format format, int outFd, int errFd) {
  TextResult text(format);
  std::string out;
  // The room above the limit lets the row that crosses it fit, up to 4 KB, without a reallocation.
  out.reserve(flushAt + 4096);
  // One statement at a time, each result in turn, as psql runs a file's.
  const std::vector<live::Piece> statements = live::splitStatements(session->engine(), sql);
  std::size_t next = 0;
  bool withColumns = false;
  // Needs a statement left at next; both callers check that first.
  auto runNext = [&] {
    withColumns = false;
    session->run(live::Statement{std::string(statements[next++].text), false, rowsABatch});
  };
  auto flush = [&] {
    if (out.empty() || base::writeAll(outFd, out)) {
      out.clear();
      return true;
    }
    // EIO stands in when a failed write left no errno.
    const int err = errno != 0 ? errno : EIO;
    base::writeAll(errFd, "quillon: write error: " + base::errnoText(err) + "\n");
    return false;
  };
  for (;;) {
    std::vector<live::Event> events = session->take();
    for (live::Event& event : events) {
      if (std::holds_alternative<live::Connected>(event)) {
        if (statements.empty()) return 0;
        runNext();
      } else if (auto* columns = std::get_if<live::Columns>(&event)) {
        withColumns = true;
        text.heading(columns->columns, out);
      } else if (auto* rows = std::get_if<live::Rows>(&event)) {
        for (const live::Row& row : rows->rows) {
          text.row(row, out);
          if (out.size() >= flushAt && !flush()) return 1;
        }
      } else if (auto* done = std::get_if<live::Done>(&event)) {
        if (!flush()) return 1;
        // Standard output holds rows only; what a statement without any did goes beside it.
        if (!withColumns && !done->tag.empty()) base::writeAll(errFd, done->tag + "\n");
        if (next == statements.size()) return 0;
        runNext();
      } else if (auto* failed = std::get_if<live::Failed>(&event)) {
        // Rows already received go out before the error, and the statements after the failed one
        // aren't run.
        if (!flush()) return 1;
        base::writeAll(errFd, "query: " + failed->message + "\n");
        return 1;
      }
    }
    // What run() or the last take() did may have ended already: take again first.
    if (!events.empty()) continue;
    const live::Wait wants = session->wants();
    const auto timeout = session->timeout();
    pollfd p{session->socket(), 0, 0};
    if (wants == live::Wait::Read || wants == live::Wait::ReadWrite) p.events |= POLLIN;
    if (wants == live::Wait::Write || wants == live::Wait::ReadWrite) p.events |= POLLOUT;
    // Without a descriptor to watch, poll gets a count of 0 and merely sleeps out the timeout.
    const bool watch = p.fd >= 0 && p.events != 0;
    // Polling here would block forever, with no descriptor and no time limit.
    if (!watch && !timeout) {
      base::writeAll(errFd, "query: the session waits for nothing\n");
      return 1;
    }
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    if (::poll(&p, watch ? 1 : 0, ms) < 0 && errno != EINTR) {
      base::writeAll(errFd, "query: poll: " + base::errnoText(errno) + "\n");
      return 1;
    }
    // After a timeout or an interrupting signal revents is still 0, so the session is told that
    // neither direction is ready. An error counts as both, a hangup as readable.
    session->ready(p.revents & (POLLIN | POLLHUP | POLLERR), p.revents & (POLLOUT | POLLERR));
  }
}

}  // namespace browser
