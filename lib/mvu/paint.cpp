#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>

#include <utf8proc.h>

#include "mvu/internal.h"

namespace mvu {
namespace {

// Length of the escape sequence at the start of s (s[0] is ESC): CSI (ESC [ ... final
// 0x40..0x7E), OSC (ESC ] ... BEL or ESC \), or ESC and one byte (ECMA-48).
size_t escapeLength(std::string_view s) {
  if (s.size() < 2) return s.size();
  if (s[1] == '[') {
    size_t i = 2;
    while (i < s.size() && !(s[i] >= 0x40 && s[i] <= 0x7e)) ++i;
    return std::min(i + 1, s.size());
  }
  if (s[1] == ']') {
    for (size_t i = 2; i < s.size(); ++i) {
      if (s[i] == '\a') return i + 1;
      if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') return i + 2;
    }
    return s.size();
  }
  return 2;
}

// Columns of cp as terminals draw it: the C library's table in a UTF-8 locale, which
// terminals follow (a spacing mark takes a cell there, where utf8proc gives it none);
// utf8proc's where the C library knows no width.
int lookUpColumns(utf8proc_int32_t cp) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr)) {
    const locale_t old = ::uselocale(utf8);
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    ::uselocale(old);
    if (w >= 0) return w;
  }
  return std::max(0, utf8proc_charwidth(cp));
}

// A locale switch costs more than the rest of a character's painting: each code point of
// the first plane is looked up once, then read from here (0: not looked up yet).
std::atomic<std::uint8_t> knownColumns[0x10000];

int columns(utf8proc_int32_t cp) {
  if (cp < 0 || cp >= 0x10000) return lookUpColumns(cp);
  auto& known = knownColumns[static_cast<size_t>(cp)];
  std::uint8_t k = known.load(std::memory_order_relaxed);
  if (k == 0) {
    k = static_cast<std::uint8_t>(lookUpColumns(cp) + 1);
    known.store(k, std::memory_order_relaxed);
  }
  return k - 1;
}

void appendCount(std::string& out, char final, int n) {
  out += "\x1b[";
  if (n != 1) out += std::to_string(n);
  out += final;
}

// Follows the colour sequences (SGR) of line: carry holds those in effect after it, given
// those in effect before it. A reset drops what came before.
void followStyle(std::string_view line, std::string& carry) {
  for (size_t i = 0; (i = line.find('\x1b', i)) != std::string_view::npos;) {
    size_t n = escapeLength(line.substr(i));
    std::string_view seq = line.substr(i, n);
    if (n >= 3 && seq[1] == '[' && seq.back() == 'm') {
      std::string_view params = seq.substr(2, n - 3);
      if (params.empty() || params == "0")
        carry.clear();
      else if (params.starts_with("0;"))
        carry.assign(seq);
      else
        carry.append(seq);
    }
    i += n;
  }
}

// Each line comes out whole on its own: a colour begun on an earlier line (an entry that
// runs over several lines) is set again at its start and reset at its end, so a line that
// is rewritten alone, or left standing, shows exactly as in a full paint. Appends the
// lines of frame from offset start on to out, the colours of carry in effect there, the
// first of them being line `first` of the frame. Stops before a line for which
// sameFrom(index, offset, carry) says that it and all after it are as painted before, and
// gives its index then; the frame's line count when it ran to the end.
template <class SameFrom>
size_t splitLines(std::string_view frame, int width, int height, size_t start, size_t first, std::string carry,
                  Split& out, const SameFrom& sameFrom) {
  for (;;) {
    const size_t index = first + out.lines.size();
    if (height > 0 && index == static_cast<size_t>(height)) return index;
    if (sameFrom(index, start, carry)) return index;
    size_t end = frame.find('\n', start);
    std::string_view line = frame.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string whole = carry;
    whole += fitWidth(line, width);
    followStyle(line, carry);
    if (!carry.empty()) whole += "\x1b[0m";
    out.lines.push_back(std::move(whole));
    out.ends.push_back(end == std::string_view::npos ? frame.size() : end);
    out.carries.push_back(carry);
    if (end == std::string_view::npos) return index + 1;
    start = end + 1;
  }
}

// The bytes of line outside its escape sequences.
size_t shownBytes(std::string_view line) {
  size_t shown = 0;
  for (size_t i = 0; i < line.size();) {
    size_t escape = line.find('\x1b', i);
    if (escape == std::string_view::npos) return shown + line.size() - i;
    shown += escape - i;
    i = escape + escapeLength(line.substr(escape));
  }
  return shown;
}

}  // namespace

std::string fitWidth(std::string_view line, int width) {
  // A UTF-8 line never takes more columns than it shows bytes: most lines are cut
  // nowhere without a look at a single character's width.
  if (width <= 0 || line.size() <= static_cast<size_t>(width) || shownBytes(line) <= static_cast<size_t>(width))
    return std::string(line);
  std::string out;
  out.reserve(line.size());
  int used = 0;
  size_t i = 0;
  while (i < line.size()) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b) {
      size_t n = escapeLength(line.substr(i));
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    size_t n = 1;
    int cols = 1;
    if (c < 0x20 || c == 0x7f) {
      cols = 0;
    } else if (c >= 0x80) {
      utf8proc_int32_t cp = 0;
      utf8proc_ssize_t got = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                                              static_cast<utf8proc_ssize_t>(line.size() - i), &cp);
      if (got > 0) {
        n = static_cast<size_t>(got);
        cols = columns(cp);
      }
    }
    if (used + cols <= width) {
      out.append(line.substr(i, n));
      used += cols;
    }
    i += n;
  }
  return out;
}

void Painter::setSize(int width, int height) {
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  redraw_ = true;
}

std::string Painter::paint(std::string_view frame) {
  // The lines the previous frame has whole in common with this one at its start, and
  // those after the last change, are not cut and styled again: a countdown step changes
  // one line of forty.
  const bool changes = painted_ && !redraw_;
  size_t keep = 0, tail = 0;
  if (changes) {
    // The common start, then the common end short of it, in blocks that shrink near the
    // difference: byte by byte it costs more than the rest.
    const size_t limit = std::min(frame.size(), frame_.size());
    size_t same = 0;
    for (size_t block : {size_t{1024}, size_t{64}, size_t{1}}) {
      while (same + block <= limit && std::memcmp(frame.data() + same, frame_.data() + same, block) == 0) same += block;
    }
    if (same == frame.size() && same == frame_.size()) return {};
    while (keep < split_.ends.size() && split_.ends[keep] < same) ++keep;
    const char* newEnd = frame.data() + frame.size();
    const char* oldEnd = frame_.data() + frame_.size();
    for (size_t block : {size_t{1024}, size_t{64}, size_t{1}}) {
      while (tail + block <= limit - same && std::memcmp(newEnd - tail - block, oldEnd - tail - block, block) == 0)
        tail += block;
    }
  }
  const size_t n = split_.lines.size();
  const size_t start = keep > 0 ? split_.ends[keep - 1] + 1 : 0;
  // The lines from keep on are cut anew into fresh_ up to one that starts, at the same
  // index and with the same colours, text that is the same to the end: from there on the
  // old lines stand.
  fresh_.lines.clear();
  fresh_.ends.clear();
  fresh_.carries.clear();
  bool stand = false;  // the old lines from `reused` on stand
  const size_t reused = splitLines(
      frame, width_, height_, start, keep, keep > 0 ? split_.carries[keep - 1] : std::string(), fresh_,
      [&](size_t index, size_t at, const std::string& carry) {
        if (!changes || index >= n || frame.size() - at > tail) return false;
        const size_t oldAt = index > 0 ? split_.ends[index - 1] + 1 : 0;
        stand = frame_.size() - oldAt == frame.size() - at &&
                carry == (index > 0 ? split_.carries[index - 1] : std::string());
        return stand;
      });
  const size_t total = stand ? n : reused;
  auto next = [&](size_t i) -> const std::string& { return i < keep || i >= reused ? split_.lines[i] : fresh_.lines[i - keep]; };

  std::string out;
  const int oldCount = static_cast<int>(n), count = static_cast<int>(total);
  if (!changes) {
    if (painted_) {
      // After a resize the old lines may have moved or wrapped: go to the frame's top as
      // far as the screen allows and clear everything below it.
      int up = oldCount - 1;
      if (height_ > 0) up = std::min(up, height_ - 1);
      if (up > 0) appendCount(out, 'A', up);
      out += "\r\x1b[J";
    }
    for (size_t i = 0; i < total; ++i) {
      if (i > 0) out += "\r\n";
      out += next(i);
    }
    out += '\r';
    painted_ = true;
    redraw_ = false;
  } else {
    // Rewrite only the lines that changed. The cursor starts at the old frame's last row.
    const bool shrinks = total < n;
    int cur = oldCount - 1;
    auto moveTo = [&](int row) {
      if (row < cur) {
        appendCount(out, 'A', cur - row);
        cur = row;
        return;
      }
      int existing = std::min(row, oldCount - 1) - cur;
      if (existing > 0) {
        appendCount(out, 'B', existing);
        cur += existing;
      }
      for (; cur < row; ++cur) out += "\r\n";  // rows past the old frame
    };
    bool any = total != n;
    for (size_t i = keep; i < reused && i < total; ++i) any = any || next(i) != split_.lines[i];
    for (size_t i = keep; any && i < total; ++i) {
      bool last = i + 1 == total;
      bool changed = i >= n || (i < reused && next(i) != split_.lines[i]) || (last && shrinks);
      if (!changed) continue;
      moveTo(static_cast<int>(i));
      // Clear before writing: clearing after a line that fills the width would erase its
      // last character, since the cursor waits on that column. The last line of a shorter
      // frame clears everything below it too.
      out += (last && shrinks) ? "\r\x1b[J" : "\r\x1b[K";
      out += next(i);
    }
    if (any) {
      moveTo(count - 1);
      out += '\r';
    }
  }
  // The new lines take the place of the old from keep on; those that stand keep theirs,
  // their ends moved by the change in length.
  if (stand) {
    for (size_t i = keep; i < reused; ++i) {
      std::swap(split_.lines[i], fresh_.lines[i - keep]);
      split_.ends[i] = fresh_.ends[i - keep];
      std::swap(split_.carries[i], fresh_.carries[i - keep]);
    }
    for (size_t i = reused; i < n; ++i) split_.ends[i] = split_.ends[i] - frame_.size() + frame.size();
  } else {
    split_.lines.resize(keep);
    split_.ends.resize(keep);
    split_.carries.resize(keep);
    std::move(fresh_.lines.begin(), fresh_.lines.end(), std::back_inserter(split_.lines));
    split_.ends.insert(split_.ends.end(), fresh_.ends.begin(), fresh_.ends.end());
    std::move(fresh_.carries.begin(), fresh_.carries.end(), std::back_inserter(split_.carries));
  }
  frame_.assign(frame);
  return out;
}

std::optional<std::pair<size_t, size_t>> Painter::lineSpan(size_t index) const {
  if (!painted_ || redraw_ || index >= split_.lines.size()) return std::nullopt;
  return std::pair{index > 0 ? split_.ends[index - 1] + 1 : 0, split_.ends[index]};
}

std::optional<std::string> Painter::paintLine(size_t index, std::string_view line) {
  const auto span = lineSpan(index);
  if (!span || line.find('\n') != std::string_view::npos) return std::nullopt;
  // Cut and styled as splitLines does it; the lines below stand as they are only when
  // the colours in effect after this one stay the same.
  std::string carry = index > 0 ? split_.carries[index - 1] : std::string();
  std::string whole = carry;
  whole += fitWidth(line, width_);
  followStyle(line, carry);
  if (!carry.empty()) whole += "\x1b[0m";
  if (carry != split_.carries[index]) return std::nullopt;

  std::string out;
  if (whole != split_.lines[index]) {
    // As paint() moves for one changed line: up from the last row, clear, write, back.
    const size_t last = split_.lines.size() - 1;
    if (index < last) appendCount(out, 'A', static_cast<int>(last - index));
    out += "\r\x1b[K";
    out += whole;
    if (index < last) appendCount(out, 'B', static_cast<int>(last - index));
    out += '\r';
    split_.lines[index] = std::move(whole);
  }
  const auto [start, end] = *span;
  frame_.replace(start, end - start, line);
  for (size_t i = index; i < split_.ends.size(); ++i) split_.ends[i] = split_.ends[i] - (end - start) + line.size();
  return out;
}

}  // namespace mvu
