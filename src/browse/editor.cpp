// The query editor's text and the statements in it.
#include "browse/editor.h"

#include <algorithm>

#include "base/text.h"
#include "live/split.h"

namespace browse {
namespace {

// Keeps the query text as lines and a cursor, and makes each edit a cut and an insertion at a byte
// offset. The public edits work out a range; splice, the one place that changes lines_, applies it
// and puts the cursor after the inserted text. Undo and redo run the same splice with the record's
// two texts swapped. Offsets count a line break as one byte, and offset and posOf convert them
// from and to line and column. Columns are in bytes, while goal_ and the column shown count
// characters.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
// Bytes from 0x80 up count as word bytes, so a word move passes over a multi-byte character whole.
bool wordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
std::size_t characters(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuation(c); }));
}
// The byte where character n of s starts (s.size() past its end).
std::size_t byteOfCharacter(std::string_view s, std::size_t n) {
  // n counts down at each lead byte: in "héllo", n = 2 passes h and é and returns 3, since é takes
  // two bytes.
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (continuation(s[i])) continue;
    if (n-- == 0) return i;
  }
  return s.size();
}

}  // namespace

std::string Editor::text() const {
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines_[i];
  }
  return out;
}

std::size_t Editor::columnNumber() const {
  return characters(std::string_view(lines_[cursor_.line]).substr(0, cursor_.column)) + 1;
}

std::size_t Editor::offset(Pos pos) const {
  std::size_t at = 0;
  for (std::size_t i = 0; i < pos.line && i < lines_.size(); ++i) at += lines_[i].size() + 1;
  return at + pos.column;
}

Editor::Pos Editor::posOf(std::size_t offset) const {
  Pos pos;
  while (pos.line + 1 < lines_.size() && offset > lines_[pos.line].size()) {
    offset -= lines_[pos.line].size() + 1;
    ++pos.line;
  }
  pos.column = std::min(offset, lines_[pos.line].size());
  return pos;
}

// Removes removeBytes at `at` and puts insertText there, line by line: the cost is that
// of the lines touched and, for a line break, of moving the lines after it.
void Editor::splice(std::size_t at, std::size_t removeBytes, std::string_view insertText) {
  // Both ends are found before anything changes, and the tail is copied before the resize, which
  // would cut it off when both are on one line.
  const Pos from = posOf(at), to = posOf(at + removeBytes);
  std::string tail = lines_[to.line].substr(to.column);
  lines_[from.line].resize(from.column);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
               lines_.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
  std::vector<std::string> added;
  std::size_t line = from.line;
  std::string_view rest = insertText;
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    if (added.empty()) lines_[line] += rest.substr(0, nl);
    else added.back() += rest.substr(0, nl);
    added.emplace_back();
  }
  if (added.empty()) {
    lines_[line] += rest;
    cursor_ = {line, lines_[line].size()};
    lines_[line] += tail;
  } else {
    added.back() += rest;
    const std::size_t column = added.back().size();
    added.back() += tail;
    const std::size_t last = line + added.size();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(line) + 1,
                  std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    cursor_ = {last, column};
  }
  goal_ = columnNumber() - 1;
}

void Editor::apply(std::size_t at, std::size_t removeBytes, std::string_view insertText, bool typing) {
  const Pos before = cursor_;
  // Typing looks at no more of the buffer than the line it is on.
  std::string removed = removeBytes > 0 ? slice(at, at + removeBytes) : std::string();
  splice(at, removeBytes, insertText);
  redo_.clear();
  // The character joins the last edit if that was a pure insertion ending just where this one
  // starts, and not in a space. So "select 1" makes two records, "select " and "1".
  const bool joins = typing && typing_ && !undo_.empty() && undo_.back().removed.empty() &&
                     !undo_.back().inserted.empty() &&
                     undo_.back().at + undo_.back().inserted.size() == at &&
                     !space(undo_.back().inserted.back());
  if (joins) {
    undo_.back().inserted += insertText;
    undo_.back().after = cursor_;
  } else {
    undo_.push_back({at, std::move(removed), std::string(insertText), before, cursor_});
  }
  typing_ = typing;
}

void Editor::insert(std::string_view text) {
  if (text.empty()) return;
  // A character typed is one rune: joins the run before it.
  const bool typing = base::decodeUtf8(text).length == text.size() && text != "\n";
  apply(offset(cursor_), 0, text, typing);
}

std::string Editor::slice(std::size_t from, std::size_t to) const {
  const Pos a = posOf(from), b = posOf(to);
  if (a.line == b.line) return lines_[a.line].substr(a.column, b.column - a.column);
  std::string out = lines_[a.line].substr(a.column);
  for (std::size_t i = a.line + 1; i < b.line; ++i) out += "\n" + lines_[i];
  return out + "\n" + lines_[b.line].substr(0, b.column);
}

void Editor::erase(std::size_t from, std::size_t to, Pos before) {
  std::string removed = slice(from, to);
  splice(from, to - from, "");
  redo_.clear();
  undo_.push_back({from, std::move(removed), "", before, cursor_});
  typing_ = false;
}

// left finds the start of the character before, or the end of the line above, and the cursor is
// then put back. At the start of the text begin equals at, so nothing is recorded.
void Editor::backspace() {
  const Pos here = cursor_;
  const std::size_t at = offset(cursor_);
  left();
  const std::size_t begin = offset(cursor_);
  cursor_ = here;
  if (begin < at) erase(begin, at, here);
}

void Editor::del() {
  const Pos here = cursor_;
  const std::size_t at = offset(cursor_);
  right();
  const std::size_t end = offset(cursor_);
  cursor_ = here;
  if (end > at) erase(at, end, here);
}

void Editor::replace(std::string_view text) {
  std::string all = this->text();
  if (all == text) return;  // nothing to undo
  const Pos before = cursor_;
  splice(0, all.size(), text);
  redo_.clear();
  undo_.push_back({0, std::move(all), std::string(text), before, cursor_});
  typing_ = false;
}

bool Editor::undo() {
  if (undo_.empty()) return false;
  Edit e = std::move(undo_.back());
  undo_.pop_back();
  // The text is now as this edit left it, so inserted lies at e.at and can be swapped for removed.
  // splice leaves the cursor after the restored text, hence the two lines that follow.
  splice(e.at, e.inserted.size(), e.removed);
  cursor_ = e.before;
  goal_ = columnNumber() - 1;
  redo_.push_back(std::move(e));
  typing_ = false;
  return true;
}

bool Editor::redo() {
  if (redo_.empty()) return false;
  Edit e = std::move(redo_.back());
  redo_.pop_back();
  splice(e.at, e.removed.size(), e.inserted);
  cursor_ = e.after;
  goal_ = columnNumber() - 1;
  undo_.push_back(std::move(e));
  typing_ = false;
  return true;
}

void Editor::left() {
  typing_ = false;
  if (cursor_.column == 0) {
    if (cursor_.line == 0) return;
    --cursor_.line;
    cursor_.column = lines_[cursor_.line].size();
  } else {
    const auto& l = lines_[cursor_.line];
    do --cursor_.column;
    while (cursor_.column > 0 && continuation(l[cursor_.column]));
  }
  goal_ = columnNumber() - 1;
}

void Editor::right() {
  typing_ = false;
  const auto& l = lines_[cursor_.line];
  if (cursor_.column >= l.size()) {
    if (cursor_.line + 1 >= lines_.size()) return;
    ++cursor_.line;
    cursor_.column = 0;
  } else {
    do ++cursor_.column;
    while (cursor_.column < l.size() && continuation(l[cursor_.column]));
  }
  goal_ = columnNumber() - 1;
}

void Editor::up() {
  typing_ = false;
  if (cursor_.line == 0) return;
  --cursor_.line;
  // goal_ is left alone, so a short line in between does not lose the column: from the end of
  // "abcdef" down to "x" and up again lands on column 6.
  cursor_.column = byteOfCharacter(lines_[cursor_.line], goal_);
}

void Editor::down() {
  typing_ = false;
  if (cursor_.line + 1 >= lines_.size()) return;
  ++cursor_.line;
  cursor_.column = byteOfCharacter(lines_[cursor_.line], goal_);
}

void Editor::home() {
  typing_ = false;
  cursor_.column = 0;
  goal_ = 0;
}

void Editor::end() {
  typing_ = false;
  cursor_.column = lines_[cursor_.line].size();
  goal_ = columnNumber() - 1;
}

// As a shell's word moves: over the non-word characters, then over the word.
void Editor::wordLeft() {
  const auto& l = lines_[cursor_.line];
  // At a line's start this is a plain left, on to the line above; otherwise the move stays in the
  // line.
  if (cursor_.column == 0) return left();
  std::size_t c = cursor_.column;
  while (c > 0 && !wordByte(l[c - 1])) --c;
  while (c > 0 && wordByte(l[c - 1])) --c;
  cursor_.column = c;
  typing_ = false;
  goal_ = columnNumber() - 1;
}

void Editor::wordRight() {
  const auto& l = lines_[cursor_.line];
  if (cursor_.column >= l.size()) return right();
  std::size_t c = cursor_.column;
  while (c < l.size() && !wordByte(l[c])) ++c;
  while (c < l.size() && wordByte(l[c])) ++c;
  cursor_.column = c;
  typing_ = false;
  goal_ = columnNumber() - 1;
}

void Editor::moveTo(std::size_t offset) {
  typing_ = false;
  cursor_ = posOf(offset);
  goal_ = columnNumber() - 1;
}

// The shared splitter cuts the text as the server's lexer would; the cursor belongs to
// the last statement that starts at or before it.
Span statementAt(std::string_view text, std::size_t offset, live::Engine engine) {
  const auto pieces = live::splitStatements(engine, text);
  if (pieces.empty()) return {offset, offset};
  // Starting at the first piece covers a cursor in the blank before it. In "select 1; select 2"
  // offset 9 comes before the second piece, at 10, so the first is given, [0, 8).
  const live::Piece* here = &pieces.front();
  for (const auto& p : pieces)
    if (p.offset <= offset) here = &p;
  return {here->offset, here->offset + here->text.size()};
}

}  // namespace browse
