#pragma once
// The inline chooser menu: a list of names with a cursor and a 60-second countdown. It
// ends with the name chosen, or with none after q, esc, ctrl+c or the countdown.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/name_list.h"
#include "mvu/mvu.h"

namespace chooser {

// The time between two countdown steps: one second in the program; tests and the
// stand-alone menu set a shorter one to run the whole countdown quickly.
constexpr std::chrono::milliseconds CountdownStep{1000};

// The message of one countdown step.
struct Tick {};

// Reads the next names of the list onto the end of names and says whether more may
// follow (false: the list is whole). An error ends the menu.
using MoreNames = std::function<base::Result<bool>(base::NameList& names)>;

// The entries, with where each one starts among the list's lines (a "::" inside a name
// breaks it over two lines). A list still being read grows while the menu runs; a frame
// shows only what has been read, and only once it is the frame the whole list gives.
struct Entries {
  base::NameList names;
  // names.size() + 1 values, the last being the line count; left empty while no name
  // holds "::", as entry i then starts on line i.
  std::vector<std::int64_t> firstLine;
  // Where the rest of the list comes from; empty once the list is whole.
  MoreNames more;
  bool readQueued = false;  // a message to read more is on its way
  // The list part of the last page built, and what it was built for: a countdown step
  // changes none of it, so it is not built again.
  struct Shown {
    std::int64_t cursor = -1, firstShown = -1, rows = -1;
    size_t count = 0;
    std::string text;
    size_t lines = 0;  // line feeds in text
  } shown;
  std::int64_t lineOf(std::int64_t entry) const {
    return firstLine.empty() ? entry : firstLine[static_cast<size_t>(entry)];
  }
  bool whole() const { return !more; }
  // One read more, with the names it brings indexed.
  base::Status readMore();
  // Indexes the names from entry `from` on, whose bytes start at `bytesFrom`.
  void index(size_t from, size_t bytesFrom);
};

// The menu's model. Copies share the entries.
struct Menu {
  std::string title;
  std::shared_ptr<Entries> entries;
  std::int64_t cursor = 0;  // the entry under the cursor
  std::int64_t secondsLeft = 60;
  // Set by the first choice key and kept by any later one: the first name stands.
  std::optional<std::string> chosen;
  // Set by q, esc, ctrl+c and the end of the countdown: the frame turns into the leaving
  // text (a name chosen before, in the same read, still stands).
  bool leaving = false;
  // Only for a page taller than the terminal: the terminal's height (0: unknown) and the
  // first entry of the window of entries shown.
  std::int64_t terminalRows = 0;
  std::int64_t firstShown = 0;
  std::chrono::milliseconds step = CountdownStep;  // between two countdown steps
  // The rest of the list could not be read: the menu ends with this.
  std::optional<base::Error> failure;

  mvu::Cmd Init() const;
  std::pair<Menu, mvu::Cmd> Update(const mvu::Msg& msg) const;
  std::string View() const;
  // The countdown line alone after a countdown step that leaves the rest of the page as
  // View built it last; nullopt otherwise.
  std::optional<mvu::Line> ViewLine(const mvu::Msg& msg) const;
};

// The menu before its first message: 60 seconds left, the cursor on the first entry.
// Given `more`, the names are the first of the list: the rest is read while the menu
// runs (between messages, and all of it before a key or a countdown step is handled).
Menu MakeMenu(std::string title, base::NameList names, std::chrono::milliseconds step = CountdownStep);
Menu MakeMenu(std::string title, base::NameList names, MoreNames more, std::chrono::milliseconds step = CountdownStep);

// Runs the menu on standard output until it ends and gives the name chosen, if any.
// Errors when the runtime cannot start or fails, or when `more` fails.
base::Result<std::optional<std::string>> Choose(std::string title, base::NameList names,
                                                std::chrono::milliseconds step = CountdownStep);
base::Result<std::optional<std::string>> Choose(std::string title, base::NameList names, MoreNames more,
                                                std::chrono::milliseconds step = CountdownStep);

}  // namespace chooser
