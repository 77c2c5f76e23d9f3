#pragma once
// The inline chooser menu: a list of names with a cursor and a 60-second countdown. It
// ends with the name chosen, or with none after q, esc, ctrl+c or the countdown.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "base/name_list.h"
#include "mvu/mvu.h"

namespace chooser {

// The time between two countdown steps: one second in the program; tests and the
// stand-alone menu set a shorter one to run the whole countdown quickly.
constexpr std::chrono::milliseconds CountdownStep{1000};

// The message of one countdown step.
struct Tick {};

// The entries, fixed while the menu runs, with where each one starts among the list's
// lines (a "::" inside a name breaks it over two lines).
struct Entries {
  base::NameList names;
  // names.size() + 1 values, the last being the line count; left empty when no name
  // holds "::", as entry i then starts on line i.
  std::vector<std::int64_t> firstLine;
  std::int64_t lineOf(std::int64_t entry) const {
    return firstLine.empty() ? entry : firstLine[static_cast<size_t>(entry)];
  }
};

// The menu's model. Copies share the entries.
struct Menu {
  std::string title;
  std::shared_ptr<const Entries> entries;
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

  mvu::Cmd Init() const;
  std::pair<Menu, mvu::Cmd> Update(const mvu::Msg& msg) const;
  std::string View() const;
};

// The menu before its first message: 60 seconds left, the cursor on the first entry.
Menu MakeMenu(std::string title, base::NameList names, std::chrono::milliseconds step = CountdownStep);

// Runs the menu on standard output until it ends and gives the name chosen, if any.
// Errors when the runtime cannot start or fails.
base::Result<std::optional<std::string>> Choose(std::string title, base::NameList names,
                                                std::chrono::milliseconds step = CountdownStep);

}  // namespace chooser
