// From a recorder's arrival to the player's window: devhost plugs in a simulated WAV-family
// recorder, its device-change broadcast reaches the detector, whose watcher polls BKUSB, finds the
// arrival and starts the player's row; the time ends when the started player's window is in the
// window directory. In milliseconds per arrival (target: under one second).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/win/messages.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
namespace fs = std::filesystem;

bool playerWindow(win::WindowHandle* found = nullptr) {
  auto windows = win::findWindowsByClass(proto::kPlayerWindowClass);
  if (windows.empty()) return false;
  if (found) *found = windows.back().handle;
  return true;
}

void ArrivalToPlayerWindow(benchmark::State& state) {
  fs::path programs = base::lastingDir() / "Vossdel";
  installOutsideApp(programs, "VSL.exe");
  setMachineString(kKeyPlayer, "Path", programs.string());
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  setenv("QUENBAR_SIM_APP_SECONDS", "60", 1);

  devhost::testing::DevhostProcess host({"--no-speech", "--log=" + (base::lastingDir() / "devhost.log").string()});
  if (!host.waitForLine("ready")) {
    state.SkipWithError("devhost did not start");
    return;
  }
  DetectorHarness detector;
  RegisterInstalledApps(detector.app);
  detector.devices->Init(detector.app.m_nInstalledApps, detector.Window());
  WatcherState& wav = detector.devices->State(DeviceManager::kStateBKPC);

  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    host.signal(SIGUSR1);
    if (!detector.pumpUntil([] { return playerWindow(); }, std::chrono::seconds(10))) {
      state.SkipWithError("the player's window did not appear");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());

    // Close the player first (while it runs its families are not polled), then unplug the recorder,
    // and let the detector see both before the next arrival.
    win::WindowHandle player = win::kNoWindow;
    playerWindow(&player);
    win::postMessage(player, win::WM_CLOSE, 0, 0);
    if (!detector.pumpUntil([&] { return !playerWindow() && detector.devices->RunningApps() == 0; },
                            std::chrono::seconds(10))) {
      state.SkipWithError("the player did not end");
      return;
    }
    host.signal(SIGUSR2);
    if (!detector.pumpUntil([&] { return wav.connected == 0; }, std::chrono::seconds(10))) {
      state.SkipWithError("the recorder's removal was not seen");
      return;
    }
  }
  host.stop();
}
BENCHMARK(ArrivalToPlayerWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace quenbar::lookwell
