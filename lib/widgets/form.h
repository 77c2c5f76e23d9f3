#pragma once
// A form of labelled input fields and buttons, and the line editor behind each field.
#include <cstddef>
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

  std::string text() const;  // the value: the typed characters, never the stars
  bool masked() const { return masked_; }
  size_t length() const { return units_.size(); }
  size_t cursor() const { return cursor_; }
  void setCursor(size_t unit);  // clamped to length()
  size_t offset() const { return offset_; }  // the first unit shown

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
  void rebuild(size_t cursorCodePoint);
  void appendLast();  // units after one code point was added at the end
  int unitWidth(size_t i) const { return masked_ ? 1 : units_[i].width; }

  bool masked_;
  std::u32string cps_;
  std::vector<size_t> starts_;   // code point index where each unit starts
  std::vector<base::Grapheme> units_;  // parallel to starts_
  size_t cursor_ = 0;
  size_t offset_ = 0;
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
  std::string text() const { return editor_.text(); }
  LineEditor& editor() { return editor_; }
  const LineEditor& editor() const { return editor_; }

  // The row holds the label in a column labelWidth cells wide, then the entry area of
  // min(fieldWidth, what is left) cells. Set by the form before drawing.
  void setLayout(int labelWidth, int fieldWidth, const FormTheme* theme, bool focused);
  void draw(Canvas& canvas, Rect area) override;
  bool handleKey(const Key& key) override;     // the editing keys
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
