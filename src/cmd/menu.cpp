#include "cmd/menu.h"

#include <algorithm>
#include <any>
#include <chrono>
#include <string_view>

#include "base/base.h"
#include "term/term.h"

namespace cmd {

bool ResultQueue::tryPush(std::string name) {
  if (slot_) return false;
  slot_ = std::move(name);
  return true;
}

std::optional<std::string> ResultQueue::tryPop() {
  std::optional<std::string> out = std::move(slot_);
  slot_.reset();
  return out;
}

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

std::int64_t entryCount(const host& m) {
  return m.choices ? static_cast<std::int64_t>(m.choices->names.size()) : 0;
}

std::int64_t listLines(const host& m) { return m.choices ? m.choices->lineOf(entryCount(m)) : 0; }

bool pageFits(const host& m) { return m.rows <= 0 || fixedLines + listLines(m) <= m.rows; }

std::int64_t windowLines(const host& m) { return std::max<std::int64_t>(1, m.rows - fixedLines); }

// Moves the window so that the entry under the cursor is on screen, whole when it fits,
// and no room is left empty below the last entry.
void keepCursorVisible(host& m) {
  if (pageFits(m) || entryCount(m) == 0) {
    m.top = 0;
    return;
  }
  const hostChoices& list = *m.choices;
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
  m.top = std::clamp<std::int64_t>(m.top, 0, m.choice);
  // The earliest top that still shows all of the cursor's entry.
  std::int64_t lowest = index(list.lineOf(m.choice + 1) - avail);
  m.top = std::max(m.top, std::min(lowest, m.choice));
  // The earliest top whose window reaches the end of the list.
  std::int64_t filled = index(list.lineOf(count) - avail);
  m.top = std::min(m.top, filled);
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
  return any && std::any_cast<tickMsg>(any) != nullptr;
}

}  // namespace

host makeHost(std::string title, base::NameList choices, ResultQueue* file,
              std::chrono::milliseconds step) {
  auto list = std::make_shared<hostChoices>();
  list->names = std::move(choices);
  // The names lie one after another in one text, so one search tells whether any of
  // them holds "::" (a match across two names only costs the whole index); almost
  // always none does, and entry i starts on line i.
  const std::string_view all = list->names.bytes();
  if (all.find("::") != std::string_view::npos) {
    // Count the line feeds the "::" replacement makes, scanning left to right as one
    // replacement over the whole list text would. Each separator makes one (its first
    // colon may pair with an odd colon ending the name before, then its second one is
    // left over before the "[ ] " that follows), and a name counts from a clean start.
    const size_t count = list->names.size();
    list->firstLine.reserve(count + 1);
    std::int64_t line = 0;
    for (size_t i = 0; i < count; ++i) {
      list->firstLine.push_back(line);
      ++line;
      bool pending = false;
      for (char c : list->names[i]) {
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
    list->firstLine.push_back(line);
  }
  host m;
  m.t = std::move(title);
  m.choices = std::move(list);
  m.File = file;
  m.step = step;
  return m;
}

mvu::Cmd tick(std::chrono::milliseconds step) {
  return mvu::Cmd::timer(step, [](mvu::Clock::time_point) { return std::any(tickMsg{}); });
}

mvu::Cmd host::Init() const { return tick(step); }

std::pair<host, mvu::Cmd> host::Update(const mvu::Msg& msg) const {
  host m = *this;
  if (isKey(msg, "q", "esc") || isKey(msg, "ctrl+c")) {
    m.Quitting = true;
    return {std::move(m), mvu::Cmd::quit()};
  }
  // The height only shapes the window of a page taller than the terminal.
  if (const auto* size = std::get_if<mvu::SizeMsg>(&msg)) m.rows = size->height;
  auto next = choicesUpdate(msg, std::move(m));
  keepCursorVisible(next.first);
  return next;
}

std::pair<host, mvu::Cmd> choicesUpdate(const mvu::Msg& msg, host m) {
  const std::int64_t count = entryCount(m);
  if (isKey(msg, "j", "down")) {
    if (m.choice < count - 1) ++m.choice;
    return {std::move(m), mvu::Cmd{}};
  }
  if (isKey(msg, "k", "up")) {
    if (m.choice > 0) --m.choice;
    return {std::move(m), mvu::Cmd{}};
  }
  if (isKey(msg, "l", "enter")) {
    // With no entry there is nothing to choose; the menu goes on. A second choice finds
    // the slot full and is dropped: the first name stands.
    if (count == 0) return {std::move(m), mvu::Cmd{}};
    if (m.File) m.File->tryPush(std::string(m.choices->names[static_cast<size_t>(m.choice)]));
    return {std::move(m), mvu::Cmd::quit()};
  }
  if (isTick(msg)) {
    if (m.tic > 0) {
      --m.tic;
      return {std::move(m), tick(m.step)};
    }
    m.Quitting = true;
    return {std::move(m), mvu::Cmd::quit()};
  }
  return {std::move(m), mvu::Cmd{}};
}

std::string choicesView(const host& m) {
  std::string page;
  const std::int64_t count = entryCount(m);
  page.reserve(m.t.size() + 256 + (pageFits(m) ? static_cast<size_t>(count) * 24 : 4096));
  page += m.t;
  page += "\n\n";
  std::string scratch, entry;
  if (pageFits(m)) {
    ColonBreaker list(page);
    for (std::int64_t i = 0; i < count; ++i)
      addEntry(list, m.choices->names[static_cast<size_t>(i)], i == m.choice, scratch, entry);
    list.finish();
  } else {
    // A window of the entries from top on, cut to the lines the terminal has left.
    const hostChoices& choices = *m.choices;
    const std::int64_t avail = windowLines(m);
    const std::int64_t start = choices.lineOf(m.top);
    // An odd run of colons ending the entry above the window pairs with the window's
    // first separator, as it does in the whole list text.
    bool pending = false;
    if (m.top > 0) {
      auto above = static_cast<size_t>(m.top - 1);
      entry.clear();
      term::appendCheckbox(entry, base::visible(m.choices->names[above], scratch), m.top - 1 == m.choice);
      size_t colons = entry.size() - std::min(entry.size(), entry.find_last_not_of(':') + 1);
      pending = colons % 2 == 1;
    }
    std::string window;
    ColonBreaker list(window, pending);
    for (std::int64_t i = m.top; i < count && choices.lineOf(i) - start < avail; ++i)
      addEntry(list, m.choices->names[static_cast<size_t>(i)], i == m.choice, scratch, entry);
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
  page += "\n\nmenu exits in ";
  page += term::colorFg(std::to_string(m.tic), "79");
  page += " seconds\n\n";
  page += helpLine();
  return page;
}

std::string host::View() const {
  if (Quitting) return "leaving program...";
  return choicesView(*this);
}

base::Status runChooser(std::string title, base::NameList choices, ResultQueue& queue,
                        std::chrono::milliseconds step) {
  return mvu::Run(makeHost(std::move(title), std::move(choices), &queue, step));
}

}  // namespace cmd
