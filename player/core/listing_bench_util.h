// What the listing benchmarks share: folders of listed files made once per size and read once
// before they are measured, and the plain reader every listing figure is set beside.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "player/core/pc_listing_test_util.h"

namespace quenbar::player::listtest {

inline const std::filesystem::path& folderOf(int files) {
  static std::map<int, std::filesystem::path> made;
  auto [at, added] = made.try_emplace(files);
  if (added) {
    at->second = makeListingFolder(std::filesystem::path(std::getenv("QUENBAR_ROOT")), files);
    // Read once, so that every figure is of files that were read before, not of files just written.
    plainReadFolder(at->second);
  }
  return at->second;
}

// The floor the listing is measured against: each ".wav" of the folder opened, its first 512
// bytes read, its status asked, closed.
inline void plainReaderBenchmark(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const std::filesystem::path& dir = folderOf(files);
  int count = 0;
  for (auto _ : state) {
    count = plainReadFolder(dir);
    benchmark::DoNotOptimize(count);
  }
  if (count != files) state.SkipWithError("not every file was read");
  state.SetItemsProcessed(state.iterations() * count);
}

} // namespace quenbar::player::listtest
