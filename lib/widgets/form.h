#pragma once
// A form of labelled input fields and buttons, and the line editor behind each field.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "widgets/widgets.h"

namespace widgets {

// The text of one input line, its cursor and its sideways scroll, apart from any drawing.
// Positions count units: grapheme clusters, or single code points when masked (a password
// shows one "*" per character typed, and the cursor steps over them one by one).
class LineEditor {
 public:
  explicit LineEditor(bool masked = false) : masked_(masked) {}
  void insert(char32_t c);             // at the cursor; control characters are ignored
  void insert(std::string_view utf8);  // each character in turn
  void left();
  void right();
  void home();
  void end();
  void backspace();  // removes the unit before the cursor
  void del();        // removes the unit under the cursor

  const std::string& text() const { return text_; }  // the value: the typed characters, never the stars
  bool masked() const { return masked_; }
  size_t length() const { return units_; }
  size_t cursor() const { return cursorUnit_; }
  void setCursor(size_t unit);  // clamped to length()
  size_t offset() const { return offsetUnit_; }  // the first unit shown

  // Adjusts the scroll so the cursor stays visible in an area of width cells, using the
  // room on the left when the text's end comes into view.
  void scrollTo(int width);
  // What scrollTo left on view: up to width cells of units from offset(), and the
  // cursor's cell counted from the area's left edge.
  std::vector<base::Grapheme> visible(int width) const;
  int cursorColumn() const;
  // Puts the cursor on the unit drawn at column (from the area's left edge), or after
  // the text when the column lies beyond it.
  void clickAt(int column);

 private:
  // The value is kept as its UTF-8 bytes with one bit a byte marking where units start,
  // so a long value costs little more than its bytes. The cursor and the scroll are kept
  // both as byte offsets (each at a unit's start or at the end) and as unit indices.
  void rebuild(size_t cursorByte, size_t offsetUnit);
  size_t appendRun(std::string_view utf8);  // at the end: only the last unit can change
  void appendAscii(std::string_view printable);  // after an ASCII character or none
  bool isStart(size_t byte) const { return (starts_[byte >> 6] >> (byte & 63)) & 1; }
  void markStart(size_t byte) { starts_[byte >> 6] |= uint64_t{1} << (byte & 63); }
  // The unit before the one at byte, and the one after it (or the end); a unit of one
  // byte, the common case, is answered without a search.
  size_t previousStart(size_t byte) const { return isStart(byte - 1) ? byte - 1 : searchBack(byte - 1); }
  size_t nextStart(size_t byte) const {
    return byte + 1 >= text_.size() ? text_.size() : isStart(byte + 1) ? byte + 1 : searchOn(byte + 1);
  }
  size_t searchBack(size_t byte) const;  // the last start at or before byte
  size_t searchOn(size_t byte) const;    // the first start at or after byte, or the end
  size_t unitIndex(size_t byte) const;   // units that start before byte
  size_t unitStart(size_t unit) const;   // the byte where it starts, or the end
  // A unit of one byte is a printable ASCII character.
  int unitWidth(size_t byte) const { return masked_ || nextStart(byte) == byte + 1 ? 1 : clusterWidth(byte); }
  int clusterWidth(size_t byte) const;
  base::Grapheme unitAt(size_t byte) const;

  bool masked_;
  std::string text_;
  std::vector<uint64_t> starts_;
  size_t units_ = 0;
  size_t cursor_ = 0, cursorUnit_ = 0;
  size_t offset_ = 0, offsetUnit_ = 0;
  // How the last unit was segmented so far, so that a character added at the end is
  // judged as segmenting that unit again with it would.
  int32_t tailState_ = 0;
  int lastBound_ = 0;  // the grapheme break class of the last character
};

// Colours of a form; the defaults are the toolkit's own.
struct FormTheme {
  Style background{15, -1};
  Style border{15, -1};
  Style title{15, -1};
  Style label{15, -1};
  Style field{15, 4};
  Style button{15, 4};
  Style buttonFocused{15, 4, true, true};
};

class InputField : public Element {
 public:
  InputField(std::string label, bool masked) : label_(std::move(label)), editor_(masked) {}
  const std::string& label() const { return label_; }
  const std::string& text() const { return editor_.text(); }
  LineEditor& editor() { return editor_; }
  const LineEditor& editor() const { return editor_; }

  // The row holds the label in a column labelWidth cells wide, then the entry area of
  // min(fieldWidth, what is left) cells. Set by the form before drawing.
  void setLayout(int labelWidth, int fieldWidth, const FormTheme* theme, bool focused);
  void draw(Canvas& canvas, Rect area) override;
  bool handleKey(const Key& key) override;     // the editing keys
  bool handleText(std::string_view text) override;
  bool handleMouse(const Mouse& m) override;   // a click on the entry area moves the cursor
  Rect rowArea() const { return row_; }        // where it was last drawn
  Rect entryArea() const { return entry_; }

 private:
  std::string label_;
  LineEditor editor_;
  int labelWidth_ = 0, fieldWidth_ = 0;
  const FormTheme* theme_ = nullptr;
  bool focused_ = false;
  Rect row_, entry_;
};

class Button : public Element {
 public:
  Button(std::string label, std::function<void()> onActivate)
      : label_(std::move(label)), onActivate_(std::move(onActivate)) {}
  const std::string& label() const { return label_; }
  int width() const;  // the label with two cells of padding on each side
  void activate() { if (onActivate_) onActivate_(); }
  void setLook(const FormTheme* theme, bool focused) { theme_ = theme; focused_ = focused; }
  void draw(Canvas& canvas, Rect area) override;
  Rect area() const { return area_; }

 private:
  std::string label_;
  std::function<void()> onActivate_;
  const FormTheme* theme_ = nullptr;
  bool focused_ = false;
  Rect area_;
};

// A bordered form with its title in the top border: one row per field and one for the
// buttons, a blank row between rows. The focus runs over the fields, then the buttons.
// Keys: Tab and Enter in a field go to the next item, Shift-Tab to the previous, Escape
// to the first field, Enter on a button activates it, Up and Down do nothing; the rest
// go to the focused field. A left click focuses a field (cursor at the clicked
// character) or focuses and activates a button.
class Form : public Element {
 public:
  static constexpr int FieldWidth = 63;

  explicit Form(std::string title) : title_(std::move(title)) {}
  InputField& addInputField(std::string label);
  InputField& addPasswordField(std::string label);  // shows one "*" per character
  Button& addButton(std::string label, std::function<void()> onActivate);
  FormTheme& theme() { return theme_; }
  void setBackground(int colour);   // the form's background palette colour
  void setTitleColour(int colour);

  size_t fieldCount() const { return fields_.size(); }
  const InputField& field(size_t i) const { return *fields_[i]; }
  InputField& field(size_t i) { return *fields_[i]; }
  size_t buttonCount() const { return buttons_.size(); }
  const Button& button(size_t i) const { return *buttons_[i]; }
  size_t itemCount() const { return fields_.size() + buttons_.size(); }
  size_t focusIndex() const { return focus_; }  // fields first, then buttons
  void setFocusIndex(size_t i) { if (i < itemCount()) focus_ = i; }

  void draw(Canvas& canvas, Rect area) override;
  bool handleKey(const Key& key) override;
  bool handleText(std::string_view text) override;  // into the focused field
  bool handleMouse(const Mouse& m) override;

 private:
  void next() { if (itemCount() > 0) focus_ = (focus_ + 1) % itemCount(); }
  void previous() { if (itemCount() > 0) focus_ = (focus_ + itemCount() - 1) % itemCount(); }
  Button* focusedButton();

  std::string title_;
  FormTheme theme_;
  std::vector<std::unique_ptr<InputField>> fields_;
  std::vector<std::unique_ptr<Button>> buttons_;
  size_t focus_ = 0;
};

}  // namespace widgets
