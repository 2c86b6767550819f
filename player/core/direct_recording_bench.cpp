// The player's CPU per second of direct recording at the high quality: the recording worker on
// the simulated WAV-family recorder's live stream through devhost, this process's CPU time over
// the seconds of audio it recorded (devhost's own work is not counted). Target: under 2% of a core.
#include <benchmark/benchmark.h>

#include <ctime>

#include "platform/base/state_root.h"
#include "player/core/direct_recording.h"
#include "player/core/transfer_test_support.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
namespace fs = std::filesystem;

struct Road : SimulatedWavRecorder {
  Road()
      : SimulatedWavRecorder(freshDir(base::lastingDir() / "direct_recording_bench"),
                             {{"A/001.raw", devhost::testing::randomBytes(512 * 64, 5), makeRecord(1, 2)}}, false) {}
  static fs::path freshDir(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir / "Recording");
    return dir;
  }
};

class NoSink : public IRecordingSink {
public:
  void postLevel(double, bool) override {}
  void postTick(std::uint32_t) override {}
  void postError(int, int) override {}
  void postDeviceRescan() override {}
};

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void BM_DirectRecordingHighQuality(benchmark::State& state) {
  static Road road;
  if (!road.ok) {
    state.SkipWithError("devhost or the converter is not available");
    return;
  }
  constexpr std::uint32_t kBlocks = 24; // about two seconds of audio
  double cpu = 0, recorded = 0;
  int n = 0;
  for (auto _ : state) {
    const fs::path file = road.dir / "Recording" / ("KQ_R" + std::to_string(++n) + ".wav");
    NoSink sink;
    RecordingEnvironment env;
    env.device = &road.ctrl;
    env.resampling = road.converter.fn();
    CRecordWorker worker(env, sink);
    const double before = processCpuSeconds();
    if (worker.start(RECORDER_KIND_WAV, kRecQualityHq, file).source != kErrorSourceNone) {
      state.SkipWithError("the recording did not start");
      return;
    }
    // The waiting is coarse so that this thread's own wake-ups hardly count against the worker.
    while (worker.blocksWritten() < kBlocks && !worker.ended())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    worker.Stop();
    cpu += processCpuSeconds() - before;
    recorded += worker.blocksWritten() * blockMilliseconds(worker.mode().mode) / 1000.0;
    fs::remove(file);
  }
  state.counters["cpu_percent_of_core"] = recorded > 0 ? 100.0 * cpu / recorded : 0;
  state.counters["recorded_s"] = recorded;
}
BENCHMARK(BM_DirectRecordingHighQuality)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
