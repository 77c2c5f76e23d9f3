#include "widgets/form.h"

#include <algorithm>

#include "base/text.h"
#include "widgets/internal.h"

namespace widgets {

// ---- LineEditor

void LineEditor::rebuild(size_t cursorCodePoint) {
  if (masked_) {
    starts_.resize(cps_.size());
    units_.clear();
    for (size_t i = 0; i < cps_.size(); ++i) {
      starts_[i] = i;
      units_.push_back(base::Grapheme{"*", 1});
    }
  } else {
    starts_ = base::graphemeStarts(cps_);
    units_.clear();
    for (size_t i = 0; i < starts_.size(); ++i) {
      size_t end = i + 1 < starts_.size() ? starts_[i + 1] : cps_.size();
      units_.push_back(base::makeGrapheme(std::u32string_view(cps_).substr(starts_[i], end - starts_[i])));
    }
  }
  auto it = std::lower_bound(starts_.begin(), starts_.end(), cursorCodePoint);
  cursor_ = static_cast<size_t>(it - starts_.begin());
  offset_ = std::min(offset_, cursor_);
}

void LineEditor::insert(char32_t c) {
  if (base::isControl(c) || (c >= 0xD800 && c <= 0xDFFF)) return;
  size_t pos = cursor_ < starts_.size() ? starts_[cursor_] : cps_.size();
  cps_.insert(pos, 1, c);
  if (pos + 1 == cps_.size()) {
    appendLast();
    return;
  }
  rebuild(pos + 1);
}

// A character added at the end can only join the last unit or start a new one, so only
// those are segmented again: typing or pasting a long value stays linear instead of
// segmenting the whole value on every key.
void LineEditor::appendLast() {
  const size_t last = cps_.size() - 1;
  if (masked_) {
    starts_.push_back(last);
    units_.push_back(base::Grapheme{"*", 1});
  } else {
    const size_t from = starts_.empty() ? 0 : starts_.back();
    if (!starts_.empty()) {
      starts_.pop_back();
      units_.pop_back();
    }
    const std::u32string tail = cps_.substr(from);
    const std::vector<size_t> tailStarts = base::graphemeStarts(tail);
    for (size_t i = 0; i < tailStarts.size(); ++i) {
      size_t end = i + 1 < tailStarts.size() ? tailStarts[i + 1] : tail.size();
      starts_.push_back(from + tailStarts[i]);
      units_.push_back(base::makeGrapheme(std::u32string_view(tail).substr(tailStarts[i], end - tailStarts[i])));
    }
  }
  cursor_ = units_.size();
  offset_ = std::min(offset_, cursor_);
}

void LineEditor::insert(std::string_view utf8) {
  for (char32_t c : base::codePoints(utf8)) insert(c);
}

void LineEditor::left() {
  if (cursor_ > 0) --cursor_;
}

void LineEditor::right() {
  if (cursor_ < units_.size()) ++cursor_;
}

void LineEditor::home() { cursor_ = 0; }

void LineEditor::end() { cursor_ = units_.size(); }

void LineEditor::backspace() {
  if (cursor_ == 0) return;
  size_t from = starts_[cursor_ - 1];
  size_t to = cursor_ < starts_.size() ? starts_[cursor_] : cps_.size();
  cps_.erase(from, to - from);
  rebuild(from);
}

void LineEditor::del() {
  if (cursor_ >= units_.size()) return;
  size_t from = starts_[cursor_];
  size_t to = cursor_ + 1 < starts_.size() ? starts_[cursor_ + 1] : cps_.size();
  cps_.erase(from, to - from);
  rebuild(from);
}

std::string LineEditor::text() const {
  std::string out;
  for (char32_t c : cps_) out += base::encodeUtf8(c);
  return out;
}

void LineEditor::setCursor(size_t unit) { cursor_ = std::min(unit, units_.size()); }

void LineEditor::scrollTo(int width) {
  if (width <= 0) return;
  const size_t n = units_.size();
  offset_ = std::min(offset_, cursor_);
  // The cursor needs its own cell: the unit under it, or one blank cell past the end.
  const int cursorCells = cursor_ < n ? unitWidth(cursor_) : 1;
  // The earliest offset that keeps the cursor on view, counted back from the cursor, so
  // that End on a very long value costs the width of the area, not the value's length.
  int before = 0;
  size_t lowest = cursor_;
  while (lowest > offset_ && before + unitWidth(lowest - 1) + cursorCells <= width) before += unitWidth(--lowest);
  offset_ = lowest;
  // Only whether the rest fits matters: stop counting once it cannot.
  int tail = before + (cursor_ == n ? 1 : 0);
  for (size_t i = cursor_; i < n && tail <= width; ++i) tail += unitWidth(i);
  while (offset_ > 0 && tail + unitWidth(offset_ - 1) <= width) {
    --offset_;
    tail += unitWidth(offset_);
  }
}

std::vector<base::Grapheme> LineEditor::visible(int width) const {
  std::vector<base::Grapheme> out;
  int used = 0;
  for (size_t i = offset_; i < units_.size(); ++i) {
    if (used + unitWidth(i) > width) break;
    used += unitWidth(i);
    out.push_back(units_[i]);
  }
  return out;
}

int LineEditor::cursorColumn() const {
  int col = 0;
  for (size_t i = offset_; i < cursor_ && i < units_.size(); ++i) col += unitWidth(i);
  return col;
}

void LineEditor::clickAt(int column) {
  int col = 0;
  for (size_t i = offset_; i < units_.size(); ++i) {
    int w = unitWidth(i);
    if (column < col + w) {
      cursor_ = i;
      return;
    }
    col += w;
  }
  cursor_ = units_.size();
}

// ---- InputField

void InputField::setLayout(int labelWidth, int fieldWidth, const FormTheme* theme, bool focused) {
  labelWidth_ = labelWidth;
  fieldWidth_ = fieldWidth;
  theme_ = theme;
  focused_ = focused;
}

void InputField::draw(Canvas& canvas, Rect area) {
  static const FormTheme fallback;
  const FormTheme& theme = theme_ ? *theme_ : fallback;
  row_ = entry_ = Rect{};
  if (area.width <= 0 || area.height <= 0) return;
  row_ = Rect{area.x, area.y, area.width, 1};
  canvas.put(area.x, area.y, base::fitWidth(label_, std::min(labelWidth_, area.width)), theme.label);
  int entryWidth = std::min(fieldWidth_, area.width - labelWidth_);
  if (entryWidth <= 0) return;
  entry_ = Rect{area.x + labelWidth_, area.y, entryWidth, 1};
  editor_.scrollTo(entryWidth);
  canvas.fill(entry_, theme.field);
  int x = entry_.x;
  for (const auto& g : editor_.visible(entryWidth)) {
    canvas.put(x, area.y, g.text, theme.field);
    x += g.width;
  }
  if (focused_) {
    int col = editor_.cursorColumn();
    if (col < entryWidth) canvas.showCursor(entry_.x + col, area.y);
  }
}

bool InputField::handleKey(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Rune: editor_.insert(key.rune); return true;
    case Key::Kind::Left: editor_.left(); return true;
    case Key::Kind::Right: editor_.right(); return true;
    case Key::Kind::Home: editor_.home(); return true;
    case Key::Kind::End: editor_.end(); return true;
    case Key::Kind::Backspace: editor_.backspace(); return true;
    case Key::Kind::Delete: editor_.del(); return true;
    default: return false;
  }
}

bool InputField::handleMouse(const Mouse& m) {
  if (!m.leftClick || !row_.contains(m.x, m.y)) return false;
  if (entry_.contains(m.x, m.y)) editor_.clickAt(m.x - entry_.x);
  return true;
}

// ---- Button

int Button::width() const { return base::displayWidth(label_) + 4; }

void Button::draw(Canvas& canvas, Rect area) {
  static const FormTheme fallback;
  const FormTheme& theme = theme_ ? *theme_ : fallback;
  area_ = Rect{};
  if (area.width <= 0 || area.height <= 0) return;
  area_ = Rect{area.x, area.y, std::min(width(), area.width), 1};
  Style style = focused_ ? theme.buttonFocused : theme.button;
  canvas.fill(area_, style);
  if (area_.width > 2) canvas.put(area_.x + 2, area_.y, base::fitWidth(label_, area_.width - 2), style);
}

// ---- Form

InputField& Form::addInputField(std::string label) {
  fields_.push_back(std::make_unique<InputField>(std::move(label), false));
  return *fields_.back();
}

InputField& Form::addPasswordField(std::string label) {
  fields_.push_back(std::make_unique<InputField>(std::move(label), true));
  return *fields_.back();
}

Button& Form::addButton(std::string label, std::function<void()> onActivate) {
  buttons_.push_back(std::make_unique<Button>(std::move(label), std::move(onActivate)));
  return *buttons_.back();
}

void Form::setBackground(int colour) {
  for (Style* s : {&theme_.background, &theme_.border, &theme_.title, &theme_.label}) s->bg = colour;
}

void Form::setTitleColour(int colour) { theme_.title.fg = colour; }

Button* Form::focusedButton() {
  if (focus_ < fields_.size() || focus_ >= itemCount()) return nullptr;
  return buttons_[focus_ - fields_.size()].get();
}

void Form::draw(Canvas& canvas, Rect area) {
  canvas.fill(area, theme_.background);
  if (area.width < 2 || area.height < 2) {
    for (auto& f : fields_) f->draw(canvas, Rect{});
    for (auto& b : buttons_) b->draw(canvas, Rect{});
    return;
  }
  int right = area.x + area.width - 1;
  int bottom = area.y + area.height - 1;
  std::string horizontal;
  for (int i = 0; i < area.width - 2; ++i) horizontal += "\u2500";
  canvas.put(area.x, area.y, "\u250c" + horizontal + "\u2510", theme_.border);
  canvas.put(area.x, bottom, "\u2514" + horizontal + "\u2518", theme_.border);
  for (int y = area.y + 1; y < bottom; ++y) {
    canvas.put(area.x, y, "\u2502", theme_.border);
    canvas.put(right, y, "\u2502", theme_.border);
  }
  canvas.put(area.x + 1, area.y, base::fitWidth(title_, area.width - 2), theme_.title);

  // One cell of padding inside the border on every side.
  int x0 = area.x + 2;
  int contentWidth = std::max(0, right - 1 - x0);
  int labelWidth = 0;
  for (const auto& f : fields_) labelWidth = std::max(labelWidth, base::displayWidth(f->label()));
  labelWidth += 1;
  auto rowArea = [&](size_t row, int x, int width) {
    int y = area.y + 2 + 2 * static_cast<int>(row);
    if (y >= bottom) return Rect{};
    return Rect{x, y, width, 1};
  };
  for (size_t i = 0; i < fields_.size(); ++i) {
    fields_[i]->setLayout(labelWidth, FieldWidth, &theme_, focus_ == i);
    fields_[i]->draw(canvas, rowArea(i, x0, contentWidth));
  }
  int bx = x0;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    Button& b = *buttons_[i];
    b.setLook(&theme_, focus_ == fields_.size() + i);
    b.draw(canvas, rowArea(fields_.size(), bx, std::min(b.width(), x0 + contentWidth - bx)));
    bx += b.width() + 2;
  }
}

bool Form::handleKey(const Key& key) {
  bool inField = focus_ < fields_.size();
  switch (key.kind) {
    case Key::Kind::Tab: next(); return true;
    case Key::Kind::BackTab: previous(); return true;
    case Key::Kind::Escape: focus_ = 0; return true;
    case Key::Kind::Up:
    case Key::Kind::Down: return true;
    case Key::Kind::Enter:
      if (inField) {
        next();
      } else if (Button* b = focusedButton()) {
        b->activate();
      }
      return true;
    default:
      return inField && fields_[focus_]->handleKey(key);
  }
}

bool Form::handleMouse(const Mouse& m) {
  if (!m.leftClick) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i]->rowArea().contains(m.x, m.y)) {
      focus_ = i;
      fields_[i]->handleMouse(m);
      return true;
    }
  }
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->area().contains(m.x, m.y)) {
      focus_ = fields_.size() + i;
      buttons_[i]->activate();
      return true;
    }
  }
  return false;
}

}  // namespace widgets
