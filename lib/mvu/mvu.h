#pragma once
// A small inline model-update-view runtime: a model's frames are painted below the
// command line (no alternate screen), keys arrive as named messages, and commands ask
// for the end or for a one-shot timer. Nothing wakes the process while nothing changes.
#include <any>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/errors.h"

namespace mvu {

using Clock = std::chrono::steady_clock;

// One read from standard input, named: "j", "jj", "alt+j", "up", "enter", "ctrl+c", or
// "" for a special key that has no name.
struct KeyMsg {
  std::string name;
};

// The size of standard output, at start and after every resize; at start 0 by 0 when it
// is no terminal.
struct SizeMsg {
  int width = 0;
  int height = 0;
};

// Key and size messages, or a message a command produced (a timer's).
using Msg = std::variant<KeyMsg, SizeMsg, std::any>;

class Cmd {
 public:
  enum class Kind { None, Quit, Timer };
  Cmd() = default;  // no command
  // Ends the program once the runtime reaches it among the other messages.
  static Cmd quit();
  // Waits once for `after`, then makes a message from the moment it expired.
  static Cmd timer(Clock::duration after, std::function<std::any(Clock::time_point)> make);

  Kind kind() const { return kind_; }
  Clock::duration after() const { return after_; }
  const std::function<std::any(Clock::time_point)>& make() const { return make_; }
  explicit operator bool() const { return kind_ != Kind::None; }

 private:
  Kind kind_ = Kind::None;
  Clock::duration after_{};
  std::function<std::any(Clock::time_point)> make_;
};

// The key name of the bytes of one read (raw mode: ESC [ A is "up", 13 "enter" ...).
std::string keyName(std::string_view bytes);

// Which streams the program uses; tests pass others.
struct Options {
  int input = 0;
  int output = 1;
  int error = 2;
};

// The loop behind run(): update is called for each message and returns its command,
// view returns the next frame text ("\n" between lines).
base::Status runLoop(const std::function<Cmd(const Msg&)>& update, const std::function<std::string()>& view,
                     Cmd initial, const Options& options);

// Runs a model until it quits: Init once, then Update for every message and View after
// each, and returns the model as the last Update left it. Model: Cmd Init() const;
// std::pair<Model, Cmd> Update(const Msg&) const; std::string View() const. Errors: no
// terminal, raw mode refused, the output's size unreadable, standard input ended or not
// UTF-8; the terminal is restored either way.
template <class Model>
base::Result<Model> Run(Model model, const Options& options = {}) {
  Cmd initial = model.Init();
  auto ran = runLoop(
      [&model](const Msg& msg) {
        auto [next, cmd] = model.Update(msg);
        model = std::move(next);
        return std::move(cmd);
      },
      [&model] { return model.View(); }, std::move(initial), options);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return model;
}

}  // namespace mvu
