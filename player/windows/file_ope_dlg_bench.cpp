// How long the transfer dialog stays up after the last of many short recordings is on the disk:
// the real dialog over the real engine, the simulated WAV-family recorder served by devhost. Runs
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise (xcb under an X server).
#include <benchmark/benchmark.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/base/own_state_root.h"
#include "platform/base/state_root.h"
#include "platform/qt/japanese_ui.h"
#include "platform/qt/qt_test_app.h"
#include "platform/text/message_box.h"
#include "player/core/transfer_test_support.h"
#include "player/windows/file_ope_dlg.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kShortBlocks = 59; // 5 s of high quality

// devhost serving `count` short recordings in folder A.
struct Recorder : SimulatedWavRecorder {
  explicit Recorder(int count)
      : SimulatedWavRecorder(base::lastingDir() / ("dialog_bench_" + std::to_string(count)), [&] {
          std::vector<WavRecording> recordings;
          for (int n = 1; n <= count; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "A/%04d.raw", n);
            recordings.push_back({name, devhost::testing::randomBytes(kShortBlocks * 512, static_cast<unsigned>(n)),
                                  makeRecord(static_cast<std::uint16_t>(n), 2)});
          }
          return recordings;
        }()) {}
};

// The time from the worker's end (every file durable) to DoModal's return is the measured time;
// the whole transfer and the window's longest pause during it are counters beside it.
void BM_TransferDialogGoneAfterTheLastFile(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Recorder r(count);
  if (!r.ok) return state.SkipWithError("devhost or the recorder libraries are not at hand");
  double whole = 0;
  double longestPause = 0;
  for (auto _ : state) {
    const fs::path download = r.dir / "Message";
    fs::remove_all(download);
    fs::create_directories(download / "FolderA");
    const TransferEnvironment env = r.environment(download);
    CDownloadDlg dialog({RECORDER_KIND_WAV, kRequestA, 1, ""}, env);
    if (!dialog.Initialize()) return state.SkipWithError("no dialog");
    Clock::time_point lastFileOnDisk{};
    FileOpeJob job = dialog.m_pfnWorker;
    dialog.m_pfnWorker = [&](IProgressSink& sink, const std::atomic<bool>& cancel) {
      const int result = job(sink, cancel);
      lastFileOnDisk = Clock::now();
      return result;
    };
    // The window's longest pause while the transfer runs: a timer due every 10 ms notes its gaps.
    QTimer tick;
    Clock::time_point lastTick = Clock::now();
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      longestPause = std::max(longestPause, std::chrono::duration<double>(now - lastTick).count());
      lastTick = now;
    });
    tick.start(10);
    const auto start = Clock::now();
    if (dialog.DoModal() != kOpeDone) return state.SkipWithError("the transfer failed");
    const auto gone = Clock::now();
    tick.stop();
    if (dialog.m_Engine.m_Written.size() != static_cast<std::size_t>(count))
      return state.SkipWithError("not every recording was written");
    state.SetIterationTime(std::chrono::duration<double>(gone - lastFileOnDisk).count());
    whole += std::chrono::duration<double>(gone - start).count();
  }
  state.counters["transfer_s"] = whole / static_cast<double>(state.iterations());
  state.counters["longest_window_pause_ms"] = longestPause * 1000;
}
BENCHMARK(BM_TransferDialogGoneAfterTheLastFile)
    ->Arg(720)
    ->Arg(1440)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
  base::OwnStateRoot root;
  if (!root.made()) return 2;
  qt::testing::testApp();
  qt::applyJapaneseUi();
  text::ScriptedMessageBoxes boxes;
  text::setMessageBoxRunner(&boxes);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  text::setMessageBoxRunner(nullptr);
  return 0;
}
