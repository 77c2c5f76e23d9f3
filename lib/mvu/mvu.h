#pragma once
// A small inline model-update-view runtime: a model's frames are painted below the
// command line (no alternate screen), keys arrive as named messages, and commands ask
// for the end or for a one-shot timer. Nothing wakes the process while nothing changes.
#include <any>
#include <chrono>
#include <concepts>
#include <functional>
#include <optional>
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

// One line of a frame: its index (0: the first) and its text, with no line feed.
struct Line {
  size_t index = 0;
  std::string text;
};

// The loop behind run(): update is called for each message and returns its command,
// view returns the next frame text ("\n" between lines). viewLine, when given, is asked
// after an update of the message first: a line means that the frame view would give
// differs from the one it gave last in that line alone, which is then painted alone.
base::Status runLoop(const std::function<Cmd(const Msg&)>& update, const std::function<std::string()>& view,
                     const std::function<std::optional<Line>(const Msg&)>& viewLine, Cmd initial,
                     const Options& options);

template <class Model>
concept ViewsLines = requires(const Model& model, const Msg& msg) {
  { model.ViewLine(msg) } -> std::same_as<std::optional<Line>>;
};

// Runs a model until it quits: Init once, then Update for every message and View after
// each, and returns the model as the last Update left it. Model: Cmd Init() const;
// std::pair<Model, Cmd> Update(const Msg&) const; std::string View() const. A model whose
// messages often change one line (a countdown) may add std::optional<Line>
// ViewLine(const Msg&) const: asked after Update of the message, that line when it is
// all that differs from the frame View gave last, or nullopt; View is not called then.
// Errors: no terminal, raw mode refused, the output's size unreadable, standard input
// ended or not UTF-8; the terminal is restored either way.
template <class Model>
base::Result<Model> Run(Model model, const Options& options = {}) {
  Cmd initial = model.Init();
  std::function<std::optional<Line>(const Msg&)> viewLine;
  if constexpr (ViewsLines<Model>) viewLine = [&model](const Msg& msg) { return model.ViewLine(msg); };
  auto ran = runLoop(
      [&model](const Msg& msg) {
        auto [next, cmd] = model.Update(msg);
        model = std::move(next);
        return std::move(cmd);
      },
      [&model] { return model.View(); }, viewLine, std::move(initial), options);
  if (!ran) return std::unexpected(std::move(ran.error()));
  return model;
}

}  // namespace mvu
