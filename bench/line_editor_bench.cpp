// Typing (or pasting) a value of N characters into a form field, one key at a time at the
// end: the editor's own work, which must grow in proportion to N, not to its square.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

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

// A paste of N characters at the end, taken at once as the form takes a block of input:
// ASCII letters (argument 0), or Greek ones of two bytes each (argument 1).
void PasteAtEnd(benchmark::State& state) {
  const auto n = state.range(0);
  std::string text;
  for (int64_t i = 0; i < n; ++i) {
    if (state.range(1) == 0)
      text += static_cast<char>('a' + i % 26);
    else
      base::appendUtf8(text, static_cast<std::uint32_t>(0x3B1 + i % 25));
  }
  for (auto _ : state) {
    widgets::LineEditor editor;
    for (size_t at = 0; at < text.size(); at += 4096) editor.insert(std::string_view(text).substr(at, 4096));
    benchmark::DoNotOptimize(editor.length());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(PasteAtEnd)->Args({100000, 0})->Args({100000, 1});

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
