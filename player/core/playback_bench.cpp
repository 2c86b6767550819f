// Playback of a one-hour recording: the time from the play command to the first samples at the
// output (from the start and from the middle), and the CPU share of playing at 1x on the null
// device's real-time clock.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/play_ctrl.h"

namespace {

namespace fs = std::filesystem;
using namespace quenbar::player;

// The benchmarks drive no window, so timer requests from the control are dropped.
struct NoTimers : ITimerHost {
  void setWindowTimer(int, unsigned) override {}
  void killWindowTimer(int) override {}
};

// One minute of speech-like sound, its blocks repeated to an hour (every block stands alone).
fs::path hourFile() {
  // Built once per process on the first call and shared by both benchmarks and main; the directory
  // name carries the process id so that concurrent runs never write the same files.
  static const fs::path path = [] {
    fs::path dir = fs::temp_directory_path() / ("quenbar-playback-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path minute = dir / "minute.wav", hour = dir / "hour.wav";
    const auto* q = adpcmQualityFor(kQualityHigh);
    auto rec = quenbar::player::adpcmtest::makeRecord(kQualityHigh);
    quenbar::player::adpcmtest::writeWave(minute, &rec, kQualityHigh, RecordFamily::Wav,
                          quenbar::player::adpcmtest::speechLike(60 * q->samplesPerSec, q->samplesPerSec), q->sourceBufferSize);
    auto b = quenbar::player::adpcmtest::readBytes(minute);
    // head holds everything up to and including the data chunk's 8-byte id and size, and data
    // holds the minute's blocks that follow it.
    std::vector<std::uint8_t> head(b.begin(), b.begin() + kWaveDataOffset + 8);
    std::vector<std::uint8_t> data(b.begin() + kWaveDataOffset + 8, b.end());
    const std::uint64_t size = data.size() * 60;
    // Both size fields are written little-endian: the data chunk's size at kWaveDataOffset + 4,
    // and the RIFF size at 4. The RIFF size counts the file less its first 8 bytes, so
    // kWaveDataOffset + 8 + size less 8 gives kWaveDataOffset + size.
    for (int k = 0; k < 4; ++k) {
      head[kWaveDataOffset + 4 + k] = static_cast<std::uint8_t>(size >> (8 * k));
      head[4 + k] = static_cast<std::uint8_t>((kWaveDataOffset + size) >> (8 * k));
    }
    std::ofstream out(hour, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // Sixty copies of the one-minute data make up the hour that the header now states.
    for (int i = 0; i < 60; ++i)
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return hour;
  }();
  return path;
}

// Only Play is timed. Each iteration builds a fresh control, so the output is opened anew, and the
// argument is a percentage of the length: 50 on an hour of about 3,600,000 ms seeks to about
// 1,800,000 ms first.
void PlayToFirstSamples(benchmark::State& state) {
  const auto file = hourFile();
  NoTimers timers;
  // Kind 17 with the folder left at its default of 255 is a selection that Play accepts, as the
  // control's tests show.
  PlayAppState app{file.parent_path().string(), file.filename().string(), 17};
  for (auto _ : state) {
    state.PauseTiming();
    // The last argument turns the feeder thread off; reading framesQueued afterwards keeps the
    // effect of Play observable.
    CPlayCtrl ctrl(app, timers, nullptr, quenbar::audio::openWaveOutput, false);
    ctrl.LoadFileInfo();
    ctrl.Seek(kSeekTo, static_cast<std::uint32_t>(ctrl.GetLength() * state.range(0) / 100));
    state.ResumeTiming();
    ctrl.Play(false);
    benchmark::DoNotOptimize(ctrl.device().output()->framesQueued());
  }
  state.SetLabel(state.range(0) ? "from the middle" : "from the start");
}
BENCHMARK(PlayToFirstSamples)->Arg(0)->Arg(50)->Unit(benchmark::kMillisecond);

// CPU time of the whole process while the feeder plays for two seconds of real time.
void CpuShareAtRealTime(benchmark::State& state) {
  const auto file = hourFile();
  NoTimers timers;
  PlayAppState app{file.parent_path().string(), file.filename().string(), 17};
  double share = 0;
  for (auto _ : state) {
    // Here the feeder thread runs, so playback goes on by itself while the main thread sleeps.
    CPlayCtrl ctrl(app, timers, nullptr, quenbar::audio::openWaveOutput, true);
    ctrl.LoadFileInfo();
    timespec c0{}, c1{};
    // Process CPU time counts every thread, so the share covers the feeder as well as the sleeping
    // main thread; 100 means one core busy for the whole wall time.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
    const auto w0 = std::chrono::steady_clock::now();
    ctrl.Play(false);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
    // Seconds and nanoseconds are subtracted separately, so a negative nanosecond part is absorbed
    // once both are summed as a double.
    const double cpu = (c1.tv_sec - c0.tv_sec) + (c1.tv_nsec - c0.tv_nsec) / 1e9;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    share = cpu / wall * 100;
    ctrl.Stop(nullptr);
  }
  // With a single iteration, the counter holds that run's share.
  state.counters["cpu_percent_of_one_core"] = share;
}
BENCHMARK(CpuShareAtRealTime)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// A custom main, so that the benchmark directory is removed once every benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload of remove_all reports a failure here instead of throwing.
  fs::remove_all(hourFile().parent_path(), ec);
  return 0;
}
