// Log line formatting: a typical event, and one whose value needs quoting and escapes.
#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>

#include "logger/line.h"

namespace {

void BM_PlainTypical(benchmark::State& state) {
  const std::map<std::string, std::string> fields = {{"duplicate file", "db1.example.org"}};
  // Made once outside the loop, so reading the clock and building the stamp are not part of the
  // measured time.
  const auto stamp = logger::stampAt(std::time(nullptr), 0);
  for (auto _ : state) {
    auto line = logger::formatLine(logger::Level::Warn,
                                   "duplicate configuration file names not allowed", fields,
                                   stamp, logger::Form::Plain);
    // Keeps the compiler from dropping a result that nothing else uses.
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_PlainTypical);

// 1 KiB of mixed text: spaces, quotes, a tab, accented letters and a no-break space.
void BM_PlainLongQuotedValue(benchmark::State& state) {
  // The piece is 40 bytes in UTF-8 and is added whole, so the loop stops after 26 of them, at 1040
  // bytes, not at exactly 1024.
  std::string value;
  while (value.size() < 1024) value += "path with spaces \"quoted\"\tcafé\xc2\xa0日本 ";
  const std::map<std::string, std::string> fields = {{"filepath", value}};
  const auto stamp = logger::stampAt(std::time(nullptr), 0);
  for (auto _ : state) {
    auto line = logger::formatLine(logger::Level::Error, "unable to access directory", fields,
                                   stamp, logger::Form::Plain);
    benchmark::DoNotOptimize(line);
  }
  // Set after the loop, when the iteration count is final. Only the value's bytes count, not the
  // message or stamp: 10 iterations make 10,400 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(value.size()));
}
BENCHMARK(BM_PlainLongQuotedValue);

// The same kind of short event as the plain case, with one field, but formatted in the Terminal
// form, so the two can be set side by side.
void BM_TerminalTypical(benchmark::State& state) {
  const std::map<std::string, std::string> fields = {{"file", "db1"}};
  const auto stamp = logger::stampAt(std::time(nullptr), 3);
  for (auto _ : state) {
    auto line = logger::formatLine(logger::Level::Info, "created", fields, stamp,
                                   logger::Form::Terminal);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_TerminalTypical);

}  // namespace
