#pragma once
// The inline chooser menu of the load command: a list of host file names with a cursor,
// a 60-second countdown, and a one-slot queue that receives the chosen name.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "mvu/mvu.h"

namespace cmd {

// Room for one name: filled at most once by the menu, read by the load command after
// the menu has ended.
class ResultQueue {
 public:
  bool tryPush(std::string name);  // false when the slot is already full
  std::optional<std::string> tryPop();

 private:
  std::mutex mu_;
  std::optional<std::string> slot_;
};

// One step of the countdown.
struct tickMsg {};

// The entries, fixed while the menu runs, with where each one starts among the list's
// lines (a "::" inside a name breaks it over two lines).
struct hostChoices {
  std::vector<std::string> names;
  std::vector<std::int64_t> firstLine;  // names.size() + 1 values; the last is the line count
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

  mvu::Cmd Init() const;
  std::pair<host, mvu::Cmd> Update(const mvu::Msg& msg) const;
  std::string View() const;
};

// The initial model: tic 60, choice 0, not quitting.
host makeHost(std::string title, std::vector<std::string> choices, ResultQueue* file);
std::pair<host, mvu::Cmd> choicesUpdate(const mvu::Msg& msg, host m);
std::string choicesView(const host& m);
mvu::Cmd tick();  // a one-shot timer of one second whose message is a tickMsg

// Runs the menu on standard output until it ends; a choice is left on queue. Errors when
// the runtime cannot start or fails.
base::Status runChooser(std::string title, std::vector<std::string> choices, ResultQueue& queue);

}  // namespace cmd
