#include "chooser/chooser.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <string_view>

#include "base/errors.h"
#include "base/text.h"
#include "term/term.h"

namespace chooser {

namespace {

// The lines of the page around the list: the title and two empty lines above it, an
// empty line, the countdown, an empty line and the help line below it.
constexpr std::int64_t fixedLines = 7;

// Appends text with every "::" turned into a line feed, scanning left to right across
// the pieces exactly as one replacement over the whole list text would.
class ColonBreaker {
 public:
  // pending: the text before out ended in an unpaired colon.
  explicit ColonBreaker(std::string& out, bool pending = false) : out_(out), pending_(pending) {}
  void add(std::string_view text) {
    for (char c : text) {
      if (c == ':') {
        if (pending_) out_ += '\n';
        pending_ = !pending_;
        continue;
      }
      if (pending_) out_ += ':';
      pending_ = false;
      out_ += c;
    }
  }
  void finish() {
    if (pending_) out_ += ':';
    pending_ = false;
  }

 private:
  std::string& out_;
  bool pending_;
};

void addEntry(ColonBreaker& list, std::string_view name, bool selected, std::string& scratch, std::string& entry) {
  entry.clear();
  // A file name is outside input: its controls must not reach the terminal raw.
  term::appendCheckbox(entry, base::visible(name, scratch), selected);
  list.add("::");
  list.add(entry);
}

std::int64_t entryCount(const Menu& m) {
  return m.entries ? static_cast<std::int64_t>(m.entries->names.size()) : 0;
}

std::int64_t listLines(const Menu& m) { return m.entries ? m.entries->lineOf(entryCount(m)) : 0; }

bool pageFits(const Menu& m) { return m.terminalRows <= 0 || fixedLines + listLines(m) <= m.terminalRows; }

std::int64_t windowLines(const Menu& m) { return std::max<std::int64_t>(1, m.terminalRows - fixedLines); }

// Moves the window so that the entry under the cursor is on screen, whole when it fits,
// and no room is left empty below the last entry.
void keepCursorVisible(Menu& m) {
  if (pageFits(m) || entryCount(m) == 0) {
    m.firstShown = 0;
    return;
  }
  const Entries& list = *m.entries;
  const std::int64_t count = entryCount(m);
  const std::int64_t avail = windowLines(m);
  // The first entry that starts on line lineValue or later (count + 1 when none does).
  auto index = [&](std::int64_t lineValue) {
    std::int64_t low = 0, high = count + 1;
    while (low < high) {
      std::int64_t mid = low + (high - low) / 2;
      if (list.lineOf(mid) < lineValue) {
        low = mid + 1;
      } else {
        high = mid;
      }
    }
    return low;
  };
  m.firstShown = std::clamp<std::int64_t>(m.firstShown, 0, m.cursor);
  // The earliest first entry that still shows all of the cursor's entry.
  std::int64_t lowest = index(list.lineOf(m.cursor + 1) - avail);
  m.firstShown = std::max(m.firstShown, std::min(lowest, m.cursor));
  // The earliest first entry whose window reaches the end of the list.
  std::int64_t filled = index(list.lineOf(count) - avail);
  m.firstShown = std::min(m.firstShown, filled);
}

std::string helpLine() {
  std::string out;
  const auto& style = term::subtleStyle();
  style.appendTo(out, "j/k, up/down: select");
  out += term::dot();
  style.appendTo(out, "enter: choose");
  out += term::dot();
  style.appendTo(out, "q, esc: quit");
  return out;
}

bool isKey(const mvu::Msg& msg, std::string_view a, std::string_view b = {}) {
  const auto* key = std::get_if<mvu::KeyMsg>(&msg);
  return key && (key->name == a || (!b.empty() && key->name == b));
}

bool isTick(const mvu::Msg& msg) {
  const auto* any = std::get_if<std::any>(&msg);
  return any && std::any_cast<Tick>(any) != nullptr;
}

// The message that reads the next part of a list still being read.
struct ReadMore {};

bool isReadMore(const mvu::Msg& msg) {
  const auto* any = std::get_if<std::any>(&msg);
  return any && std::any_cast<ReadMore>(any) != nullptr;
}

// At once, but behind the messages already waiting: a key goes first.
mvu::Cmd readSoon() {
  return mvu::Cmd::timer(mvu::Clock::duration::zero(), [](mvu::Clock::time_point) { return std::any(ReadMore{}); });
}

// Whether the names read so far give the frame the whole list would: the page is taller
// than the terminal and the window is full.
bool frameKnown(const Menu& m) {
  if (!m.entries || m.entries->whole()) return true;
  return !pageFits(m) && listLines(m) >= m.entries->lineOf(m.firstShown) + windowLines(m);
}

// Reads what the message needs before it is handled: a key or a countdown step may
// reach past the names read so far (the last one read, the end of the list), so they
// have the whole list; a size only what the next frame shows; a read message one read.
base::Status readFor(const mvu::Msg& msg, Menu& m) {
  if (!m.entries) return {};
  Entries& list = *m.entries;
  if (isReadMore(msg)) {
    list.readQueued = false;
    return list.readMore();
  }
  const bool size = std::holds_alternative<mvu::SizeMsg>(msg);
  while (!list.whole() && !(size && frameKnown(m)))
    if (auto read = list.readMore(); !read) return read;
  return {};
}

// A one-shot timer whose message is a Tick.
mvu::Cmd tick(std::chrono::milliseconds step) {
  return mvu::Cmd::timer(step, [](mvu::Clock::time_point) { return std::any(Tick{}); });
}

// The menu's reaction to its moving and choosing keys and to the countdown.
std::pair<Menu, mvu::Cmd> react(const mvu::Msg& msg, Menu m) {
  const std::int64_t count = entryCount(m);
  if (isKey(msg, "j", "down")) {
    if (m.cursor < count - 1) ++m.cursor;
    return {std::move(m), mvu::Cmd{}};
  }
  if (isKey(msg, "k", "up")) {
    if (m.cursor > 0) --m.cursor;
    return {std::move(m), mvu::Cmd{}};
  }
  if (isKey(msg, "l", "enter")) {
    // With no entry there is nothing to choose; the menu goes on. A choice key that
    // arrives before the menu has ended changes nothing: the first name stands.
    if (count == 0) return {std::move(m), mvu::Cmd{}};
    if (!m.chosen) m.chosen = std::string(m.entries->names[static_cast<size_t>(m.cursor)]);
    return {std::move(m), mvu::Cmd::quit()};
  }
  if (isTick(msg)) {
    if (m.secondsLeft > 0) {
      --m.secondsLeft;
      return {std::move(m), tick(m.step)};
    }
    m.leaving = true;
    return {std::move(m), mvu::Cmd::quit()};
  }
  return {std::move(m), mvu::Cmd{}};
}

// The list between the title's lines and the countdown's.
std::string listText(const Menu& m) {
  std::string page;
  const std::int64_t count = entryCount(m);
  page.reserve(pageFits(m) ? static_cast<size_t>(count) * 24 : 4096);
  std::string scratch, entry;
  if (pageFits(m)) {
    ColonBreaker list(page);
    for (std::int64_t i = 0; i < count; ++i)
      addEntry(list, m.entries->names[static_cast<size_t>(i)], i == m.cursor, scratch, entry);
    list.finish();
  } else {
    // A window of the entries from firstShown on, cut to the lines the terminal has left.
    const Entries& entries = *m.entries;
    const std::int64_t avail = windowLines(m);
    const std::int64_t start = entries.lineOf(m.firstShown);
    // An odd run of colons ending the entry above the window pairs with the window's
    // first separator, as it does in the whole list text.
    bool pending = false;
    if (m.firstShown > 0) {
      auto above = static_cast<size_t>(m.firstShown - 1);
      entry.clear();
      term::appendCheckbox(entry, base::visible(m.entries->names[above], scratch), m.firstShown - 1 == m.cursor);
      size_t colons = entry.size() - std::min(entry.size(), entry.find_last_not_of(':') + 1);
      pending = colons % 2 == 1;
    }
    std::string window;
    ColonBreaker list(window, pending);
    for (std::int64_t i = m.firstShown; i < count && entries.lineOf(i) - start < avail; ++i)
      addEntry(list, m.entries->names[static_cast<size_t>(i)], i == m.cursor, scratch, entry);
    list.finish();
    // The window text begins with a line feed; keep that and avail lines after it.
    size_t pos = 0;
    for (std::int64_t seen = 0; (pos = window.find('\n', pos)) != std::string::npos; ++pos) {
      if (++seen == avail + 1) {
        window.resize(pos);
        // A cut inside the entry under the cursor would leave its colour running on
        // into the countdown line.
        size_t escape = window.rfind('\x1b');
        if (escape != std::string::npos && window.compare(escape, 4, "\x1b[0m") != 0) window += "\x1b[0m";
        break;
      }
    }
    page += window;
  }
  return page;
}

std::string countdownLine(const Menu& m) {
  return "menu exits in " + term::colorFg(std::to_string(m.secondsLeft), "79") + " seconds";
}

// The menu page, as it shows until the menu ends.
std::string menuPage(const Menu& m) {
  std::string page;
  if (m.entries) {
    auto& shown = m.entries->shown;
    const size_t count = m.entries->names.size();
    if (shown.cursor != m.cursor || shown.firstShown != m.firstShown || shown.rows != m.terminalRows ||
        shown.count != count) {
      shown.text = listText(m);
      shown.cursor = m.cursor;
      shown.firstShown = m.firstShown;
      shown.rows = m.terminalRows;
      shown.count = count;
      shown.lines = static_cast<size_t>(std::ranges::count(shown.text, '\n'));
    }
    page.reserve(m.title.size() + shown.text.size() + 256);
    page += m.title;
    page += "\n\n";
    page += shown.text;
  } else {
    page += m.title;
    page += "\n\n";
  }
  page += "\n\n";
  page += countdownLine(m);
  page += "\n\n";
  page += helpLine();
  return page;
}

}  // namespace

base::Status Entries::readMore() {
  if (!more) return {};
  const size_t from = names.size(), bytesFrom = names.bytes().size();
  auto read = more(names);
  index(from, bytesFrom);
  if (!read || !*read) {
    more = nullptr;
    names.shrink();
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

void Entries::index(size_t from, size_t bytesFrom) {
  const size_t count = names.size();
  std::int64_t line = static_cast<std::int64_t>(from);
  if (firstLine.empty()) {
    // The names lie one after another in one text, so one search tells whether any of
    // the new ones holds "::" (a match across two names only costs the whole index);
    // almost always none does, and entry i starts on line i.
    if (names.bytes().find("::", bytesFrom) == std::string_view::npos) return;
    firstLine.reserve(count + 1);
    for (size_t i = 0; i < from; ++i) firstLine.push_back(static_cast<std::int64_t>(i));
  } else {
    line = firstLine.back();
    firstLine.pop_back();
  }
  // Count the line feeds the "::" replacement makes, scanning left to right as one
  // replacement over the whole list text would. Each separator makes one (its first
  // colon may pair with an odd colon ending the name before, then its second one is
  // left over before the "[ ] " that follows), and a name counts from a clean start.
  for (size_t i = from; i < count; ++i) {
    firstLine.push_back(line);
    ++line;
    bool pending = false;
    for (char c : names[i]) {
      if (c != ':') {
        pending = false;
      } else if (pending) {
        ++line;
        pending = false;
      } else {
        pending = true;
      }
    }
  }
  firstLine.push_back(line);
}

Menu MakeMenu(std::string title, base::NameList names, MoreNames more, std::chrono::milliseconds step) {
  auto list = std::make_shared<Entries>();
  list->names = std::move(names);
  list->index(0, 0);
  list->more = std::move(more);
  Menu m;
  m.title = std::move(title);
  m.entries = std::move(list);
  m.step = step;
  return m;
}

Menu MakeMenu(std::string title, base::NameList names, std::chrono::milliseconds step) {
  return MakeMenu(std::move(title), std::move(names), nullptr, step);
}

mvu::Cmd Menu::Init() const { return tick(step); }

std::pair<Menu, mvu::Cmd> Menu::Update(const mvu::Msg& msg) const {
  Menu m = *this;
  // The height only shapes the window of a page taller than the terminal.
  if (const auto* size = std::get_if<mvu::SizeMsg>(&msg)) m.terminalRows = size->height;
  if (auto read = readFor(msg, m); !read) {
    // The message is dropped: the list it would have acted on cannot be had whole.
    m.failure = std::move(read.error());
    return {std::move(m), mvu::Cmd::quit()};
  }
  if (isKey(msg, "q", "esc") || isKey(msg, "ctrl+c")) {
    m.leaving = true;
    return {std::move(m), mvu::Cmd::quit()};
  }
  auto next = react(msg, std::move(m));
  keepCursorVisible(next.first);
  // Only a size or a read message leaves the list short, and neither has a command.
  if (Entries* list = next.first.entries.get(); list && !list->whole() && !list->readQueued && !next.second) {
    list->readQueued = true;
    next.second = readSoon();
  }
  return next;
}

std::string Menu::View() const {
  if (leaving) return "leaving program...";
  return menuPage(*this);
}

std::optional<mvu::Line> Menu::ViewLine(const mvu::Msg& msg) const {
  if (leaving || !entries || !isTick(msg)) return std::nullopt;
  const auto& shown = entries->shown;
  if (shown.cursor != cursor || shown.firstShown != firstShown || shown.rows != terminalRows ||
      shown.count != entries->names.size())
    return std::nullopt;
  // The title, two line feeds, the list, two more: the countdown's line follows.
  const size_t index = static_cast<size_t>(std::ranges::count(title, '\n')) + 2 + shown.lines + 2;
  return mvu::Line{index, countdownLine(*this)};
}

base::Result<std::optional<std::string>> Choose(std::string title, base::NameList names, MoreNames more,
                                                std::chrono::milliseconds step) {
  auto ended = mvu::Run(MakeMenu(std::move(title), std::move(names), std::move(more), step));
  if (!ended) return std::unexpected(std::move(ended.error()));
  if (ended->failure) return std::unexpected(std::move(*ended->failure));
  return std::move(ended->chosen);
}

base::Result<std::optional<std::string>> Choose(std::string title, base::NameList names,
                                                std::chrono::milliseconds step) {
  return Choose(std::move(title), std::move(names), nullptr, step);
}

}  // namespace chooser
