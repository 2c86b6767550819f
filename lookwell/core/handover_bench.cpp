// From a recorder's arrival to the player's window: devhost plugs in a simulated WAV-family
// recorder, its device-change broadcast reaches the detector, whose watcher polls BKUSB, finds the
// arrival and starts the player's row; the time ends when the started player's window is in the
// window directory. Once with the simulated player, once with the suite's player vsl (offscreen).
// In milliseconds per arrival (target: under one second).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/detector_harness.h"
#include "lookwell/core/testing/registry.h"
#include "platform/base/state_root.h"
#include "platform/os/process.h"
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

// A program of the build's bin folder (benchmarks run from their own folder beside it).
fs::path buildProgram(const char* name) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / name;
}

enum class Player { kSimulated, kSuite };

void ArrivalToPlayerWindow(benchmark::State& state, Player which) {
  fs::path programs = base::lastingDir() / (which == Player::kSuite ? "Vossdel suite" : "Vossdel");
  if (which == Player::kSuite) {
    // The player's installation first (its start checks it), then its program under the row's name.
    if (!os::runTool({buildProgram("quenbar-install").string()}, true)) {
      state.SkipWithError("quenbar-install failed");
      return;
    }
    std::error_code ec;
    fs::create_directories(programs, ec);
    fs::remove(programs / "VSL.exe", ec);
    fs::create_symlink(buildProgram("vsl"), programs / "VSL.exe", ec);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  } else {
    installOutsideApp(programs, "VSL.exe");
  }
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
                            std::chrono::seconds(20))) {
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
BENCHMARK_CAPTURE(ArrivalToPlayerWindow, simulated_player, Player::kSimulated)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(ArrivalToPlayerWindow, vsl, Player::kSuite)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace quenbar::lookwell
