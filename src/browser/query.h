#pragma once
// quillon query: one statement's results written on standard output for other programs,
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

// Runs sql on session (a freshly opened one) and writes its results to outFd, its tags
// (a statement without rows: "UPDATE 3") and errors to errFd, "query: " before an error.
// Returns the exit status: 0, or 1 for a failed connection or statement, or a failed
// write ("quillon: write error: ..." on errFd, the statement then cancelled).
int runQuery(std::unique_ptr<live::Session> session, std::string sql, Format format, int outFd, int errFd);

}  // namespace browser
