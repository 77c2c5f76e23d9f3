#pragma once
// quillon query: a statement's results written on standard output for other programs,
// without a screen. Rows are written as they arrive and dropped, so memory stays bounded
// whatever the result's size.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "live/live.h"

namespace browser {

enum class Format { Csv, Tsv, Json };

// "csv", "tsv" or "json"; nullopt for any other word.
std::optional<Format> formatFromName(std::string_view name);

// A result as text. CSV is what psql --csv writes: a heading line of the names, fields
// quoted when they hold a comma, a double quote (doubled inside), CR or LF, or are
// exactly "\.", lines ended by LF, NULL and "" both empty. TSV is the text format of
// COPY: tab between fields, LF after each line, "\" written as \\, tab, LF and CR as \t,
// \n and \r, NULL as \N; a heading line of the names, escaped the same way. JSON lines:
// no heading, one object a row with the names as keys in the result's order, each value
// a string as the server sent it or null, a byte outside UTF-8 as \ufffd.
class TextResult {
 public:
  explicit TextResult(Format format) : format_(format) {}
  // A new result's heading, appended to out.
  void heading(const std::vector<live::Column>& columns, std::string& out);
  void row(const live::Row& row, std::string& out) const;

 private:
  Format format_;
  std::vector<std::string> keys_;  // JSON lines: each name quoted, with its colon
};

// Runs the statements of sql (splitStatements) on session (a freshly opened one), one
// after another, and writes each one's results to outFd, its tag (a statement without
// rows: "UPDATE 3") and an error to errFd, "query: " before an error, which ends the run.
// Returns the exit status: 0, or 1 for a failed connection or statement, or a failed
// write ("quillon: write error: ..." on errFd; the connection's end then stops the server).
int runQuery(std::unique_ptr<live::Session> session, std::string sql, Format format, int outFd, int errFd);

}  // namespace browser
