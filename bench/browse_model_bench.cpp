// The live screen's model: the catalog's answer of 10 and of 10,000 tables taken in, one
// frame drawn at 140x40 with a tree of 10 and of 10,000
// tables and a page of rows in view, one of a table of 4 and of 400 columns, a key typed
// into the tree's filter, and a cursor
// moved through 100,000 rows with the pages answered at once (the rows held at most
// are reported as a counter).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "browse/model.h"

namespace {

// A canvas that keeps nothing: the frame's own work, not a terminal's.
class NullCanvas : public widgets::Canvas {
 public:
  int width() const override { return 140; }
  int height() const override { return 40; }
  int put(int, int, std::string_view text, widgets::Style) override {
    bytes += text.size();
    return static_cast<int>(text.size());
  }
  void fill(widgets::Rect, widgets::Style) override {}
  void showCursor(int, int) override {}
  std::size_t bytes = 0;
};

std::vector<live::Relation> tables(std::int64_t count) {
  std::vector<live::Relation> out;
  for (std::int64_t i = 0; i < count; ++i)
    out.push_back({i % 2 ? "app" : "public", "table_" + std::to_string(i),
                   live::RelationKind::Table, i * 10, {}});
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) {
    return a.schema != b.schema ? a.schema < b.schema : a.name < b.name;
  });
  return out;
}

const std::vector<live::Column> kColumns = {
    {"id", "integer"}, {"label", "text"}, {"n", "integer"}, {"created", "timestamptz"}};

std::vector<live::Row> rows(std::int64_t from, std::int64_t to) {
  std::vector<live::Row> out;
  for (auto i = from; i < to; ++i)
    out.push_back({std::to_string(i), "row " + std::to_string(i),
                   i % 7 ? live::Cell(std::to_string(i % 1000)) : std::nullopt,
                   "2026-12-21 23:00:00+00"});
  return out;
}

browse::Model connected(std::int64_t count) {
  browse::Model m({"bench", "u@h:5432/db", live::Engine::Postgres, false});
  m.update(browse::ResizeMsg{140, 40});
  m.update(browse::ConnectedMsg{{"15", false}});
  m.update(browse::TreeMsg{tables(count), {}});
  return m;
}

// Opens the tree's first table and answers every page the model asks for.
void answer(browse::Model& m, std::vector<browse::Request> asked) {
  while (!asked.empty()) {
    auto r = asked.front();
    asked.erase(asked.begin());
    auto* page = std::get_if<browse::LoadPage>(&r);
    if (page == nullptr) continue;
    auto more = m.update(browse::PageMsg{page->relation, page->offset, kColumns,
                                         rows(page->offset, page->offset + page->limit), {}});
    asked.insert(asked.end(), more.begin(), more.end());
  }
}

// The catalog's answer taken in: the names lower-cased for the filter, the tree's lines.
void TreeArrives(benchmark::State& state) {
  const auto relations = tables(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    browse::Model m({"bench", "u@h:5432/db", live::Engine::Postgres, false});
    m.update(browse::ResizeMsg{140, 40});
    m.update(browse::ConnectedMsg{{"15", false}});
    auto copy = relations;
    state.ResumeTiming();
    benchmark::DoNotOptimize(m.update(browse::TreeMsg{std::move(copy), {}}));
  }
}

void Frame(benchmark::State& state) {
  auto m = connected(state.range(0));
  answer(m, m.update(browse::KeyMsg{{widgets::Key::Kind::Enter}}));
  NullCanvas canvas;
  for (auto _ : state) {
    m.draw(canvas);
    benchmark::DoNotOptimize(canvas.bytes);
  }
}

// A table of range(0) columns, the cursor on its middle one.
void WideFrame(benchmark::State& state) {
  auto m = connected(10);
  std::vector<live::Column> columns;
  live::Row row;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    columns.push_back({"column_" + std::to_string(i), "text"});
    row.push_back("value " + std::to_string(i));
  }
  auto asked = m.update(browse::KeyMsg{{widgets::Key::Kind::Enter}});
  auto page = std::get<browse::LoadPage>(asked.front());
  m.update(browse::PageMsg{page.relation, 0, columns, std::vector<live::Row>(40, row), {}});
  for (std::int64_t i = 0; i < state.range(0) / 2; ++i)
    m.update(browse::KeyMsg{{widgets::Key::Kind::Right}});
  NullCanvas canvas;
  for (auto _ : state) {
    m.draw(canvas);
    benchmark::DoNotOptimize(canvas.bytes);
  }
}

void FilterKey(benchmark::State& state) {
  auto m = connected(state.range(0));
  m.update(browse::KeyMsg{{widgets::Key::Kind::Rune, U'/'}});
  bool typed = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.update(
        typed ? browse::KeyMsg{{widgets::Key::Kind::Backspace}}
              : browse::KeyMsg{{widgets::Key::Kind::Rune, U'9'}}));
    typed = !typed;
  }
}

void Scroll(benchmark::State& state) {
  std::size_t most = 0;
  for (auto _ : state) {
    auto m = connected(10);
    answer(m, m.update(browse::KeyMsg{{widgets::Key::Kind::Enter}}));
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      answer(m, m.update(browse::KeyMsg{{widgets::Key::Kind::Down}}));
      most = std::max(most, m.rowsHeld());
    }
  }
  state.counters["rows_held_most"] = static_cast<double>(most);
}

}  // namespace

BENCHMARK(TreeArrives)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Frame)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(WideFrame)->Arg(4)->Arg(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterKey)->Arg(10)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(Scroll)->Arg(100000)->Unit(benchmark::kMillisecond);
