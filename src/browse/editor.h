#pragma once
// The query editor's text: lines with a cursor, edits that can be undone and redone, and
// where the statement under the cursor begins and ends. Plain data, drawn by the model.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "live/live.h"

namespace browse {

class Editor {
 public:
  struct Pos {
    std::size_t line = 0, column = 0;  // column in bytes, at a character's start
    bool operator==(const Pos&) const = default;
  };

  const std::vector<std::string>& lines() const { return lines_; }
  Pos cursor() const { return cursor_; }
  std::string text() const;  // the lines joined with "\n"
  bool empty() const { return lines_.size() == 1 && lines_[0].empty(); }
  // The cursor's place as the footer shows it: 1-based line and character.
  std::size_t lineNumber() const { return cursor_.line + 1; }
  std::size_t columnNumber() const;

  // Edits; each is one step of undo, but for a run of characters typed one after
  // another, which is undone at once up to its last space or line break.
  void insert(std::string_view text);  // line breaks in text start new lines
  void backspace();
  void del();
  // The whole text replaced (a statement from the history): one step of undo.
  void replace(std::string_view text);
  bool undo();
  bool redo();

  // Moves; never an edit.
  void left();
  void right();
  void up();
  void down();
  void home();
  void end();
  void wordLeft();
  void wordRight();
  void moveTo(std::size_t offset);  // a byte offset in text()

  std::size_t offset(Pos pos) const;  // in text()
  Pos posOf(std::size_t offset) const;

 private:
  struct Edit {
    std::size_t at;  // offset in text()
    std::string removed, inserted;
    Pos before, after;
  };
  void apply(std::size_t at, std::size_t removeBytes, std::string_view insertText, bool typing);
  void erase(std::size_t from, std::size_t to, Pos before);
  std::string slice(std::size_t from, std::size_t to) const;
  void splice(std::size_t at, std::size_t removeBytes, std::string_view insertText);

  std::vector<std::string> lines_{std::string()};
  Pos cursor_;
  std::size_t goal_ = 0;  // the column up and down keep to, in characters
  std::vector<Edit> undo_, redo_;
  bool typing_ = false;  // the last edit was typed characters that the next may join
};

// Where a statement lies in the editor's text: [begin, end), its ';' not included.
struct Span {
  std::size_t begin = 0, end = 0;
  bool operator==(const Span&) const = default;
};
// The statement the cursor at offset is in, split as live::splitStatements splits (the
// server's rules for quotes, dollar quotes and comments), or the last one before it when
// it stands in the blank after a ';'; nothing (begin == end) when text holds none.
Span statementAt(std::string_view text, std::size_t offset, live::Engine engine);

}  // namespace browse
