// Listing a folder of 10,000 recordings into the document's records, beside the least a reader of
// those files does (open, read 512 bytes, fstat, close each), and sorting the records by each
// column.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The floor the listing is measured against: each ".wav" of the folder opened, its first 512
// bytes read, its status asked, closed.
void BM_PlainReader(benchmark::State& state) {
  const fs::path& dir = folder();
  int count = 0;
  for (auto _ : state) {
    count = 0;
    DIR* d = opendir(dir.c_str());
    if (!d) return state.SkipWithError("the folder does not open");
    while (const dirent* e = readdir(d)) {
      const std::size_t n = std::strlen(e->d_name);
      if (n < 4 || std::strcmp(e->d_name + n - 4, ".wav") != 0) continue;
      char path[4096];
      std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), e->d_name);
      const int fd = open(path, O_RDONLY);
      if (fd < 0) continue;
      char buf[512];
      struct stat st;
      benchmark::DoNotOptimize(read(fd, buf, sizeof buf));
      benchmark::DoNotOptimize(fstat(fd, &st));
      close(fd);
      ++count;
    }
    closedir(d);
  }
  if (count != kFiles) state.SkipWithError("not every file was read");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_PlainReader)->Unit(benchmark::kMillisecond);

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
