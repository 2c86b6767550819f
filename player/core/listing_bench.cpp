// Listing a folder of recordings into the document's records: the first listing into a fresh
// document and the re-listing of a document that holds the records already, each beside the least
// a reader of those files does (open, read 512 bytes, fstat, close each), and sorting the records
// by each column.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "player/core/list_rules.h"
#include "player/core/listing_bench_util.h"

namespace quenbar::player {
namespace {

using namespace listtest;
constexpr int kFiles = 10000;

const fs::path& folder() {
  return folderOf(kFiles);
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

std::size_t heapInUse() {
  return mallinfo2().uordblks;
}

// The re-listing of a document that holds the folder's records from the listing before.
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

// The first listing of a folder: a fresh document made and filled, as at the player's start. The
// heap the document holds afterwards is counted per file.
void BM_FirstListing(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  FakeDocHost host;
  host.folder = folderOf(files).string();
  const std::string pattern = host.folder + "/*.wav";
  int count = 0;
  double heapPerFile = 0;
  for (auto _ : state) {
    const std::size_t before = heapInUse();
    auto doc = std::make_unique<CDictationDoc>(host);
    count = doc->LoadFolderFiles(pattern);
    benchmark::DoNotOptimize(count);
    state.PauseTiming();
    heapPerFile = static_cast<double>(heapInUse() - before) / std::max(count, 1);
    doc.reset();
    state.ResumeTiming();
  }
  if (count != files) state.SkipWithError("not every file was listed");
  state.counters["heap_bytes_per_file"] = heapPerFile;
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_FirstListing)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PlainReader(benchmark::State& state) {
  plainReaderBenchmark(state);
}
BENCHMARK(BM_PlainReader)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SortByColumn(benchmark::State& state) {
  Listed& l = listed();
  std::vector<const CSortData*> rows;
  for (int i = 0; i < l.count; ++i) rows.push_back(&l.doc.GetFileEntry(i));
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = rows;
    state.ResumeTiming();
    sortFileEntries(copy, static_cast<int>(state.range(0)), false, 0);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetLabel(std::to_string(l.count) + " records");
}
BENCHMARK(BM_SortByColumn)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenbar::player
