// Throughput of key reads and writes on a fresh user hive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/keys/key.h"

namespace {
using namespace quenbar::keys;

// Points the state root at a fresh folder for the whole run.
struct FreshRoot {
  // mkdtemp replaces the trailing XXXXXX in place, so the folder's real name is read back from
  // tmpl's buffer. If it fails, dir stays empty and QUENBAR_ROOT keeps whatever value it had.
  FreshRoot() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quenbar-bench-XXXXXX").string();
    if (char* d = ::mkdtemp(tmpl.data())) {
      dir = d;
      ::setenv("QUENBAR_ROOT", d, 1);
    }
  }
  // Closes the hives before their folder is removed, so no hive file is still open when it goes.
  // Errors of the removal are dropped into ec.
  ~FreshRoot() {
    closeHives();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
};
// A global, so the root is set before any benchmark body makes its first call on a hive.
FreshRoot gRoot;

void BM_ReadDword(benchmark::State& state) {
  Key k;
  createKey(Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download\\AnotherSetting", Access::Write, k);
  k.setDword("Volume", 7);
  std::uint32_t v = 0;
  for (auto _ : state) {
    // Reads "volume" though "Volume" was written, so each iteration also goes through the lookup
    // that ignores case.
    benchmark::DoNotOptimize(k.readDword("volume", v));
  }
}
BENCHMARK(BM_ReadDword);

void BM_ReadString(benchmark::State& state) {
  Key k;
  createKey(Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download\\InstallSetting", Access::Write, k);
  k.setString("DownloadPath", "/home/user/Documents/Vossdel/Message");
  std::string s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(k.readString("DownloadPath", s));
  }
}
BENCHMARK(BM_ReadString);

void BM_OpenKey(benchmark::State& state) {
  Key k;
  createKey(Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download\\ListViewSetting", Access::Write, k);
  for (auto _ : state) {
    Key o;
    benchmark::DoNotOptimize(
        openKey(Hive::CurrentUser, "Software\\Quenbar\\Vossdel\\Download\\ListViewSetting", Access::Read, o));
  }
}
BENCHMARK(BM_OpenKey);

void BM_WriteDword(benchmark::State& state) {
  Key k;
  createKey(Hive::CurrentUser, "Software\\Quenbar\\Bench", Access::Write, k);
  std::uint32_t i = 0;
  for (auto _ : state) {
    ++i;
    // i % 64 cycles through 64 names. After the first 64 iterations, each write replaces an
    // existing value instead of adding one.
    benchmark::DoNotOptimize(k.setDword("Column" + std::to_string(i % 64) + "Width", i));
  }
}
BENCHMARK(BM_WriteDword);

void BM_WriteDwordThreads(benchmark::State& state) {
  Key k;
  createKey(Hive::CurrentUser, "Software\\Quenbar\\BenchThreads", Access::Write, k);
  std::uint32_t i = 0;
  // Each of the four threads writes its own names (t0_, t1_, ...) into the one shared key. The
  // threads contend on the hive but never on one value.
  std::string prefix = "t" + std::to_string(state.thread_index()) + "_";
  for (auto _ : state) {
    ++i;
    benchmark::DoNotOptimize(k.setDword(prefix + std::to_string(i % 64), i));
  }
}
BENCHMARK(BM_WriteDwordThreads)->Threads(4);

} // namespace
