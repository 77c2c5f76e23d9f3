// Host file decoding and encoding throughput, for an ordinary host file and for files of
// long strings up to 10 MB. Decoding is also measured for peak heap use against the input
// size (counter peak_heap_x: allocated bytes at the peak over input bytes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>

#include "database/database.h"

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void noteAlloc(std::size_t n) {
  std::size_t now = liveBytes.fetch_add(n, std::memory_order_relaxed) + n;
  std::size_t peak = peakBytes.load(std::memory_order_relaxed);
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

// Counting allocator: each block carries its size in front, so delete can subtract it.
// g++ sees the free() in the replaced delete once inlined and takes it for a mismatch.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
  if (!p) throw std::bad_alloc();
  *p = n;
  noteAlloc(n);
  return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* base = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  liveBytes.fetch_sub(*base, std::memory_order_relaxed);
  std::free(base);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
#pragma GCC diagnostic pop

namespace {

const database::HostDetails ordinary{"Xk3mP9qLw2Zr", "db-eu-west-1.example.internal",
                                     "inventory", "reporter"};

// Text of the given length: words of letters and digits with, every so often, an accented
// letter, a euro sign, a quotation mark, a line feed or a less-than sign.
std::string longText(std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pick(0, 199);
  static const char* const rare[] = {"\xC3\xA9", "\xE2\x82\xAC", "\"", "\n", "<"};
  std::string out;
  out.reserve(length + 4);
  while (out.size() < length) {
    int r = pick(rng);
    if (r < 5) {
      out += rare[r];
    } else if (r < 35) {
      out += ' ';
    } else {
      out += static_cast<char>('a' + r % 26);
    }
  }
  out.resize(length);
  // Keep the end on a character boundary.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

database::HostDetails longDetails(std::size_t fileBytes) {
  std::size_t each = fileBytes / 4;
  return {longText(each, 1), longText(each, 2), longText(each, 3), longText(each, 4)};
}

void decode(benchmark::State& state, const std::string& text) {
  std::size_t worstPeak = 0;
  for (auto _ : state) {
    std::size_t before = liveBytes.load();
    peakBytes.store(before);
    auto d = database::decodeHostDetails(text);
    benchmark::DoNotOptimize(d);
    if (!d) state.SkipWithError("decode failed");
    worstPeak = std::max(worstPeak, peakBytes.load() - before);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  // The input is already in memory; this is what decoding adds on top of it.
  state.counters["peak_heap_x"] =
      static_cast<double>(worstPeak) / static_cast<double>(text.size());
}

void encode(benchmark::State& state, const database::HostDetails& d) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = database::encodeHostDetails(d);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

void BM_DecodeOrdinary(benchmark::State& state) {
  decode(state, database::encodeHostDetails(ordinary));
}
BENCHMARK(BM_DecodeOrdinary);

void BM_EncodeOrdinary(benchmark::State& state) { encode(state, ordinary); }
BENCHMARK(BM_EncodeOrdinary);

// Sizes from 1 MB to 10 MB show whether time grows linearly with the input.
void BM_DecodeLongStrings(benchmark::State& state) {
  std::size_t size = static_cast<std::size_t>(state.range(0));
  decode(state, database::encodeHostDetails(longDetails(size)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeLongStrings)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_EncodeLongStrings(benchmark::State& state) {
  encode(state, longDetails(static_cast<std::size_t>(state.range(0))));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EncodeLongStrings)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
