// The installer with many ids on its command line: all added in one change of the driver's settings,
// against one change per id (how it used to add them).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "programs/devhost/usb_ids_setting.h"
#include "programs/fendrix/driver_installer.h"

namespace quenbar::fendrix {
namespace {

// Makes `count` distinct ids whose product is never 0: the vendor is 0x1000 plus i / 0x1000 and
// the product is 1 plus i % 0x1000, so i = 4097 gives 0x1001:0x0002.
std::vector<usb::UsbId> manyIds(int count) {
  std::vector<usb::UsbId> ids;
  for (int i = 0; i < count; ++i)
    ids.push_back({static_cast<std::uint16_t>(0x1000 + i / 0x1000), static_cast<std::uint16_t>(1 + i % 0x1000)});
  return ids;
}

// The folder is made here because writeAccessRules only makes the system's folder and needs any
// other to exist.
std::filesystem::path rulesFolder() {
  const auto dir = base::lastingDir() / "rules.d";
  std::filesystem::create_directories(dir);
  return dir;
}

// Empties the stored list so that each iteration adds every id again instead of finding them
// already there.
void clearIds() {
  keys::setMachineWritable(true);
  keys::Key key;
  if (keys::createKey(keys::Hive::LocalMachine, devhost::kTmxUsbParametersKey, keys::Access::Write, key) ==
      keys::kErrorSuccess)
    key.setString(devhost::kUsbIdsValue, "");
  keys::setMachineWritable(false);
}

void BM_InstallIdsInOneChange(benchmark::State& state) {
  const auto ids = manyIds(static_cast<int>(state.range(0)));
  const auto rules = rulesFolder();
  for (auto _ : state) {
    // The clearing is kept out of the timing, so only the install is measured.
    state.PauseTiming();
    clearIds();
    state.ResumeTiming();
    if (!installDriverSettings(ids, rules).ok) state.SkipWithError("install failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InstallIdsInOneChange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InstallIdsOneChangeEach(benchmark::State& state) {
  const auto ids = manyIds(static_cast<int>(state.range(0)));
  const auto rules = rulesFolder();
  for (auto _ : state) {
    state.PauseTiming();
    clearIds();
    state.ResumeTiming();
    // The lock is held over the adds and the read, so the rule is written from the list those adds
    // left.
    devhost::UsbIdsLock lock;
    for (const usb::UsbId& id : ids) devhost::addUsbId(id);
    std::vector<usb::UsbId> all;
    devhost::readUsbIds(all);
    if (!writeAccessRules(all, rules).ok) state.SkipWithError("install failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_InstallIdsOneChangeEach)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quenbar::fendrix
