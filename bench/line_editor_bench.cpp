// Typing (or pasting) a value of N characters into a form field, one key at a time at the
// end: the editor's own work, which must grow in proportion to N, not to its square.
#include <benchmark/benchmark.h>

#include "widgets/form.h"

namespace {

void TypeAtEnd(benchmark::State& state) {
  const auto n = state.range(0);
  for (auto _ : state) {
    widgets::LineEditor editor;
    for (int64_t i = 0; i < n; ++i) editor.insert(static_cast<char32_t>(U'a' + i % 26));
    benchmark::DoNotOptimize(editor.length());
  }
  state.SetComplexityN(n);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(TypeAtEnd)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);

// Home, then End, on a value of N characters, with the area scrolled to follow the cursor
// each time as a redraw does: the same time whatever N is.
void JumpHomeAndEnd(benchmark::State& state) {
  const auto n = state.range(0);
  widgets::LineEditor editor;
  for (int64_t i = 0; i < n; ++i) editor.insert(static_cast<char32_t>(U'a' + i % 26));
  for (auto _ : state) {
    editor.home();
    editor.scrollTo(63);
    editor.end();
    editor.scrollTo(63);
    benchmark::DoNotOptimize(editor.offset());
  }
  state.SetComplexityN(n);
}
BENCHMARK(JumpHomeAndEnd)->Arg(1 << 10)->Arg(1 << 14)->Arg(100000)->Complexity(benchmark::o1);

}  // namespace
