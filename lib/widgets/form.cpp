#include "widgets/form.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>

#include "base/text.h"
#include "widgets/internal.h"

namespace widgets {

// ---- LineEditor

namespace {

// The editor keeps only valid UTF-8 (it encodes every character it takes), so decoding
// needs no checks.
char32_t decodeAt(const std::string& text, size_t& i) {
  auto b = static_cast<unsigned char>(text[i++]);
  if (b < 0x80) return b;
  const int more = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  char32_t cp = b & (0x3Fu >> more);
  for (int k = 0; k < more; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3Fu);
  return cp;
}

bool printableAscii(char32_t c) { return c >= 0x20 && c < 0x7F; }

// Whether a unit ends between prev and c, two characters of a value, on the terms of
// base::graphemeStarts: a value holds no control character, which would stand alone.
bool breaksBetween(char32_t prev, char32_t c, utf8proc_int32_t* state) {
  return utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev), static_cast<utf8proc_int32_t>(c), state);
}

}  // namespace

size_t LineEditor::searchBack(size_t byte) const {
  // Unit 0 starts at byte 0, so a set bit is always found.
  size_t word = byte >> 6;
  uint64_t bits = starts_[word] & (~uint64_t{0} >> (63 - (byte & 63)));
  while (bits == 0) bits = starts_[--word];
  return word * 64 + 63 - static_cast<size_t>(std::countl_zero(bits));
}

size_t LineEditor::searchOn(size_t byte) const {
  size_t word = byte >> 6;
  uint64_t bits = starts_[word] & (~uint64_t{0} << (byte & 63));
  while (bits == 0) {
    if (++word >= starts_.size()) return text_.size();
    bits = starts_[word];
  }
  return std::min(text_.size(), word * 64 + static_cast<size_t>(std::countr_zero(bits)));
}

size_t LineEditor::unitIndex(size_t byte) const {
  size_t n = 0;
  const size_t whole = byte >> 6;
  for (size_t w = 0; w < whole && w < starts_.size(); ++w) n += static_cast<size_t>(std::popcount(starts_[w]));
  if ((byte & 63) != 0 && whole < starts_.size()) {
    n += static_cast<size_t>(std::popcount(starts_[whole] & ((uint64_t{1} << (byte & 63)) - 1)));
  }
  return n;
}

size_t LineEditor::unitStart(size_t unit) const {
  if (unit >= units_) return text_.size();
  for (size_t w = 0;; ++w) {
    uint64_t bits = starts_[w];
    const auto count = static_cast<size_t>(std::popcount(bits));
    if (unit >= count) {
      unit -= count;
      continue;
    }
    while (unit-- > 0) bits &= bits - 1;
    return w * 64 + static_cast<size_t>(std::countr_zero(bits));
  }
}

int LineEditor::clusterWidth(size_t byte) const {
  const size_t end = nextStart(byte);
  int width = 0;
  for (size_t i = byte; i < end;) width = std::max(width, base::charWidth(decodeAt(text_, i)));
  return width == 0 ? 1 : width;  // a lone mark stands on a space
}

base::Grapheme LineEditor::unitAt(size_t byte) const {
  if (masked_) return base::Grapheme{"*", 1};
  const size_t end = nextStart(byte);
  if (end == byte + 1) return base::Grapheme{text_.substr(byte, 1), 1};
  std::u32string cps;
  for (size_t i = byte; i < end;) cps += decodeAt(text_, i);
  return base::makeGrapheme(cps);
}

// Segments the whole value again after an edit inside it. The cursor goes to the first
// unit starting at or after cursorByte; the scroll keeps its unit index, as far as the
// cursor allows.
void LineEditor::rebuild(size_t cursorByte, size_t offsetUnit) {
  starts_.assign((text_.size() + 63) / 64, 0);
  units_ = 0;
  utf8proc_int32_t state = 0;
  char32_t prev = 0;
  size_t last = 0;
  for (size_t i = 0; i < text_.size();) {
    const size_t at = i;
    const char32_t c = decodeAt(text_, i);
    if (at == 0 || masked_ || breaksBetween(prev, c, &state)) {
      markStart(at);
      ++units_;
      last = at;
    }
    prev = c;
  }
  // The state a later character at the end is judged with: that of the last unit
  // segmented on its own.
  tailState_ = 0;
  if (!masked_ && !text_.empty()) {
    size_t i = last;
    char32_t p = decodeAt(text_, i);
    while (i < text_.size()) {
      const char32_t c = decodeAt(text_, i);
      breaksBetween(p, c, &tailState_);
      p = c;
    }
    lastBound_ = utf8proc_get_property(static_cast<utf8proc_int32_t>(p))->boundclass;
  }
  cursor_ = cursorByte >= text_.size() || isStart(cursorByte) ? std::min(cursorByte, text_.size())
                                                              : nextStart(cursorByte);
  cursorUnit_ = unitIndex(cursor_);
  offsetUnit_ = std::min(offsetUnit, cursorUnit_);
  offset_ = unitStart(offsetUnit_);
}

namespace {

// The UTF-8 bytes of c, a code point of at most U+10FFFF, into out; how many.
size_t encodeInto(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  std::string bytes;
  base::appendUtf8(bytes, static_cast<std::uint32_t>(c));
  bytes.copy(out, bytes.size());
  return bytes.size();
}

}  // namespace

void LineEditor::insert(char32_t c) {
  if (!printableAscii(c) && (base::isControl(c) || (c >= 0xD800 && c <= 0xDFFF))) return;
  char bytes[4];
  const size_t n = encodeInto(c, bytes);
  if (cursor_ == text_.size()) {
    if (n == 1 && (masked_ || text_.empty() || static_cast<unsigned char>(text_.back()) < 0x80))
      appendAscii(std::string_view(bytes, 1));
    else
      appendRun(std::string_view(bytes, n));
    return;
  }
  text_.insert(cursor_, bytes, n);
  rebuild(cursor_ + n, offsetUnit_);
}

// A character added at the end can only join the last unit or start a new one, so only
// that is judged: typing or pasting a long value stays linear. Takes the characters at
// the start of utf8 up to the first that is no whole character or is a control
// character; returns the bytes taken.
size_t LineEditor::appendRun(std::string_view utf8) {
  const size_t at = text_.size();
  starts_.resize((at + utf8.size() + 63) / 64, 0);
  char32_t prev = 0;
  bool prevAscii = false;
  if (at > 0) {
    size_t i = at - 1;
    while ((static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
    prev = decodeAt(text_, i);
    prevAscii = prev < 0x80;
  }
  size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    size_t length = 1;
    int bound = UTF8PROC_BOUNDCLASS_OTHER;
    if (b >= 0x80) {
      const auto next = i + 1 < utf8.size() ? static_cast<unsigned char>(utf8[i + 1]) : 0u;
      if (b >= 0xC2 && b <= 0xDF && (next & 0xC0) == 0x80) {
        c = ((b & 0x1Fu) << 6) | (next & 0x3Fu);  // two bytes so made are always valid
        length = 2;
      } else {
        const base::Utf8Char d = base::decodeUtf8(utf8.substr(i));
        if (d.length == 0) break;  // surrogates included
        c = static_cast<char32_t>(d.cp);
        length = d.length;
      }
      // base::isControl, from the properties looked up once.
      const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
      if (property->category == UTF8PROC_CATEGORY_CC) break;
      bound = property->boundclass;
    } else if (!printableAscii(c)) {
      break;
    }
    const size_t pos = at + i;
    bool starts = true;
    if (!masked_) {
      // Between two printable ASCII characters a unit always ends, and so it does
      // between any two of the class most letters, digits and signs have: no rule
      // joins them.
      const bool ascii = b < 0x80 && prevAscii;
      if (pos > 0 && !ascii && (bound != UTF8PROC_BOUNDCLASS_OTHER || lastBound_ != UTF8PROC_BOUNDCLASS_OTHER))
        starts = breaksBetween(prev, c, &tailState_);
      lastBound_ = bound;
    }
    if (starts) {
      markStart(pos);
      ++units_;
      tailState_ = 0;  // the new unit is segmented from its own start
    } else if (offset_ == pos) {
      offset_ = pos + length;  // the scroll keeps its unit: one past the end stays there
    }
    prev = c;
    prevAscii = b < 0x80;
    i += length;
  }
  text_.append(utf8.substr(0, i));
  cursor_ = text_.size();
  cursorUnit_ = units_;
  return i;
}

// Each printable ASCII character after another (or first) is a unit of its own, so a run
// of them added at the end is taken at once.
void LineEditor::appendAscii(std::string_view printable) {
  const size_t at = text_.size();
  text_.append(printable);
  starts_.resize((text_.size() + 63) / 64, 0);
  for (size_t i = at; i < text_.size();) {
    const size_t bit = i & 63, n = std::min<size_t>(64 - bit, text_.size() - i);
    starts_[i >> 6] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
    i += n;
  }
  units_ += printable.size();
  cursor_ = text_.size();
  cursorUnit_ = units_;
  tailState_ = 0;
  lastBound_ = UTF8PROC_BOUNDCLASS_OTHER;
}

void LineEditor::insert(std::string_view utf8) {
  while (!utf8.empty()) {
    if (cursor_ == text_.size()) {
      if (masked_ || text_.empty() || static_cast<unsigned char>(text_.back()) < 0x80) {
        size_t n = 0;
        while (n < utf8.size() && printableAscii(static_cast<unsigned char>(utf8[n]))) ++n;
        if (n > 0) {
          appendAscii(utf8.substr(0, n));
          utf8.remove_prefix(n);
          continue;
        }
      }
      if (const size_t n = appendRun(utf8); n > 0) {
        utf8.remove_prefix(n);
        continue;
      }
    }
    // One character in the middle, or what the run stopped at: a control character (left
    // out) or a byte that starts none (a replacement).
    const base::Utf8Char c = base::decodeUtf8(utf8);
    insert(c.length == 0 ? U'\uFFFD' : static_cast<char32_t>(c.cp));
    utf8.remove_prefix(c.length == 0 ? 1 : c.length);
  }
}

void LineEditor::left() {
  if (cursor_ == 0) return;
  cursor_ = previousStart(cursor_);
  --cursorUnit_;
}

void LineEditor::right() {
  if (cursor_ == text_.size()) return;
  cursor_ = nextStart(cursor_);
  ++cursorUnit_;
}

void LineEditor::home() { cursor_ = cursorUnit_ = 0; }

void LineEditor::end() {
  cursor_ = text_.size();
  cursorUnit_ = units_;
}

void LineEditor::backspace() {
  if (cursor_ == 0) return;
  const size_t from = previousStart(cursor_);
  text_.erase(from, cursor_ - from);
  rebuild(from, offsetUnit_);
}

void LineEditor::del() {
  if (cursor_ >= text_.size()) return;
  text_.erase(cursor_, nextStart(cursor_) - cursor_);
  rebuild(cursor_, offsetUnit_);
}

void LineEditor::setCursor(size_t unit) {
  cursorUnit_ = std::min(unit, units_);
  cursor_ = unitStart(cursorUnit_);
}

void LineEditor::scrollTo(int width) {
  if (width <= 0) return;
  const size_t n = text_.size();
  if (offset_ > cursor_) {
    offset_ = cursor_;
    offsetUnit_ = cursorUnit_;
  }
  // The cursor needs its own cell: the unit under it, or one blank cell past the end.
  const int cursorCells = cursor_ < n ? unitWidth(cursor_) : 1;
  // The earliest offset that keeps the cursor on view, counted back from the cursor, so
  // that End on a very long value costs the width of the area, not the value's length.
  int before = 0;
  size_t lowest = cursor_, lowestUnit = cursorUnit_;
  while (lowest > offset_) {
    const size_t p = previousStart(lowest);
    const int w = unitWidth(p);
    if (before + w + cursorCells > width) break;
    before += w;
    lowest = p;
    --lowestUnit;
  }
  offset_ = lowest;
  offsetUnit_ = lowestUnit;
  // Only whether the rest fits matters: stop counting once it cannot.
  int tail = before + (cursor_ == n ? 1 : 0);
  for (size_t i = cursor_; i < n && tail <= width; i = nextStart(i)) tail += unitWidth(i);
  while (offset_ > 0) {
    const size_t p = previousStart(offset_);
    const int w = unitWidth(p);
    if (tail + w > width) break;
    offset_ = p;
    --offsetUnit_;
    tail += w;
  }
}

std::vector<base::Grapheme> LineEditor::visible(int width) const {
  std::vector<base::Grapheme> out;
  int used = 0;
  for (size_t i = offset_; i < text_.size(); i = nextStart(i)) {
    const int w = unitWidth(i);
    if (used + w > width) break;
    used += w;
    out.push_back(unitAt(i));
  }
  return out;
}

int LineEditor::cursorColumn() const {
  int col = 0;
  for (size_t i = offset_; i < cursor_ && i < text_.size(); i = nextStart(i)) col += unitWidth(i);
  return col;
}

void LineEditor::clickAt(int column) {
  int col = 0;
  size_t unit = offsetUnit_;
  for (size_t i = offset_; i < text_.size(); i = nextStart(i), ++unit) {
    const int w = unitWidth(i);
    if (column < col + w) {
      cursor_ = i;
      cursorUnit_ = unit;
      return;
    }
    col += w;
  }
  end();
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

bool InputField::handleText(std::string_view text) {
  editor_.insert(text);
  return true;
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

bool Form::handleText(std::string_view text) {
  return focus_ < fields_.size() && fields_[focus_]->handleText(text);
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
