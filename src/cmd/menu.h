#pragma once
// The inline chooser menu of the load command: a list of host file names with a cursor,
// a 60-second countdown, and a one-slot queue that receives the chosen name.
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

namespace cmd {

// Room for one name: filled at most once by the menu, read by the load command after
// the menu has ended. Both happen on the main thread (the runtime calls Update there), so
// nothing guards it.
class ResultQueue {
 public:
  bool tryPush(std::string name);  // false when the slot is already full
  std::optional<std::string> tryPop();

 private:
  std::optional<std::string> slot_;
};

// The time between two countdown steps: one second in the program; tests and the
// stand-alone menu set a shorter one to run the whole countdown quickly.
constexpr std::chrono::milliseconds countdownStep{1000};

// One step of the countdown.
struct tickMsg {};

// The entries, fixed while the menu runs, with where each one starts among the list's
// lines (a "::" inside a name breaks it over two lines).
struct hostChoices {
  base::NameList names;
  // names.size() + 1 values, the last being the line count; left empty when no name
  // holds "::", as entry i then starts on line i.
  std::vector<std::int64_t> firstLine;
  std::int64_t lineOf(std::int64_t entry) const {
    return firstLine.empty() ? entry : firstLine[static_cast<size_t>(entry)];
  }
};

// The menu's model. Copies share the entries.
struct host {
  std::int64_t tic = 60;
  std::string t;
  std::shared_ptr<const hostChoices> choices;
  std::int64_t choice = 0;
  bool Quitting = false;
  ResultQueue* File = nullptr;
  // Only for a page taller than the terminal: the terminal's height (0: unknown) and the
  // first entry of the window of entries shown.
  std::int64_t rows = 0;
  std::int64_t top = 0;
  std::chrono::milliseconds step = countdownStep;  // between two countdown steps

  mvu::Cmd Init() const;
  std::pair<host, mvu::Cmd> Update(const mvu::Msg& msg) const;
  std::string View() const;
};

// The initial model: tic 60, choice 0, not quitting.
host makeHost(std::string title, base::NameList choices, ResultQueue* file,
              std::chrono::milliseconds step = countdownStep);
std::pair<host, mvu::Cmd> choicesUpdate(const mvu::Msg& msg, host m);
std::string choicesView(const host& m);
mvu::Cmd tick(std::chrono::milliseconds step);  // a one-shot timer whose message is a tickMsg

// Runs the menu on standard output until it ends; a choice is left on queue. Errors when
// the runtime cannot start or fails.
base::Status runChooser(std::string title, base::NameList choices, ResultQueue& queue,
                        std::chrono::milliseconds step = countdownStep);

}  // namespace cmd
