// Listing a folder of 10,000 recordings into the document's records, and sorting those records by
// each column.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "player/core/list_rules.h"
#include "player/core/pc_listing_test_util.h"

namespace quenbar::player {
namespace {

using namespace listtest;
constexpr int kFiles = 10000;

const fs::path& folder() {
  static const fs::path dir = [] {
    fs::path d = fs::path(std::getenv("QUENBAR_ROOT")) / "listing";
    fs::create_directories(d);
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "KQ_A%05d.wav", i);
      writeSuiteWave(d / name, 512 * static_cast<std::size_t>(1 + i % 97), 20 + i % 7, 1 + i % 12, 1 + i % 28, i % 24,
                     i % 60, i % 3);
    }
    return d;
  }();
  return dir;
}

struct Listed {
  FakeDocHost host;
  CDictationDoc doc{host};
  int count = 0;
};

Listed& listed() {
  static Listed* l = [] {
    auto* x = new Listed;
    x->host.folder = folder().string();
    x->count = x->doc.LoadFolderFiles(x->host.folder + "/*.wav");
    return x;
  }();
  return *l;
}

void BM_ListFolder(benchmark::State& state) {
  FakeDocHost host;
  host.folder = folder().string();
  CDictationDoc doc(host);
  int count = 0;
  for (auto _ : state) {
    count = doc.LoadFolderFiles(host.folder + "/*.wav");
    benchmark::DoNotOptimize(count);
  }
  if (count != kFiles) state.SkipWithError("not every file was listed");
  state.counters["files"] = count;
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state) {
  Listed& l = listed();
  std::vector<const CSortData*> rows;
  for (int i = 0; i < l.count; ++i) rows.push_back(&l.doc.GetFileEntry(i));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = rows;
    state.ResumeTiming();
    SortFileEntries(copy, static_cast<int>(state.range(0)), false, 0);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(std::to_string(l.count) + " records");
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenbar::player
