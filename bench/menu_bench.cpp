// The chooser menu's own work per frame: building the model over the host names, one
// Update for a cursor move, and View, for 10, 1,000 and 100,000 entries in 40 rows.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chooser/chooser.h"
#include "term/term.h"

namespace {

std::vector<std::string> names(int64_t count) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) out.push_back("host-" + std::to_string(i) + ".example.org");
  return out;
}

const char* const title = "choose db to load, \"l\" or enter will load your choice";

void MakeMenu(benchmark::State& state) {
  auto list = names(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    base::NameList copy(list);
    state.ResumeTiming();
    benchmark::DoNotOptimize(chooser::MakeMenu(title, std::move(copy)));
    state.PauseTiming();
    copy = {};  // the names' release is not the menu's work either
    state.ResumeTiming();
  }
}

chooser::Menu sized(int64_t count) {
  term::initColoursAt(term::ColourLevel::Palette256);
  chooser::Menu m = chooser::MakeMenu(title, names(count));
  return m.Update(mvu::Msg{mvu::SizeMsg{120, 40}}).first;
}

void CursorMove(benchmark::State& state) {
  chooser::Menu m = sized(state.range(0));
  const mvu::Msg down{mvu::KeyMsg{"j"}}, up{mvu::KeyMsg{"k"}};
  bool goingDown = true;
  for (auto _ : state) {
    m = m.Update(goingDown ? down : up).first;
    goingDown = !goingDown;
    benchmark::DoNotOptimize(m.View());
  }
}

void View(benchmark::State& state) {
  chooser::Menu m = sized(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(m.View());
}

}  // namespace

BENCHMARK(MakeMenu)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CursorMove)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(View)->Arg(10)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
