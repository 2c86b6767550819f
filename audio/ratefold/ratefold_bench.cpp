// Throughput of decoding plus conversion per block type: blocks per second on one core and the
// ratio to real time at the type's recording rate; and one hour of high-quality recording
// converted, beside ffmpeg's resampler on the same hour of PCM (when ffmpeg is installed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/ratefold/polyphase_filter.h"
#include "audio/ratefold/resampler.h"
#include "audio/tlv_dec/tlv_dec.h"
#include "sim/recorder_audio/adpcm3_encoder.h"

namespace {

using quenbar::ratefold::Resampler;

struct BenchType {
  int type;
  double recordingRate; // input samples per second
  int samplesPerBlock;
};

// Recording rates: the WAV rate of the player's modes times M / L; the speech rates as set up.
constexpr BenchType kTypes[] = {
    {RESAMPLE_ADPCM_SP, 11025.0 * 78 / 83, 1349},
    {RESAMPLE_ADPCM_LP, 8000.0 * 21 / 43, 1349},
    {RESAMPLE_ADPCM_HQ, 22050.0 * 73 / 103, 1349},
    {RESAMPLE_ADPCM_LP2, 8000.0 * 23 / 32, 1349},
    {RESAMPLE_SPEECH_12K, 12000, 4032},
    {RESAMPLE_SPEECH_8K, 8000, 7168},
    {RESAMPLE_SPEECH_16K, 16000, 2688},
    {RESAMPLE_ADPCM_SHORT_11_8, 8000, 1328},
    {RESAMPLE_ADPCM_SHORT_11_12, 12000, 1328},
    {RESAMPLE_ADPCM_SHORT_COPY, 11000, 1328},
};

std::vector<std::uint8_t> toneBlocks(bool shortForm) {
  std::vector<std::int16_t> pcm(16 * 1349);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * 0.05 * i)));
  return quenbar::sim::encodeAdpcm3(pcm,
                                      shortForm ? quenbar::proto::AdpcmForm::Short : quenbar::proto::AdpcmForm::Long);
}

void BM_DecodeAndConvert(benchmark::State& state) {
  const BenchType& t = kTypes[state.range(0)];
  const bool shortForm = t.type >= RESAMPLE_ADPCM_SHORT_11_8;
  const auto blocks = toneBlocks(shortForm);
  // Speech types get frames that decode (not the end frame).
  std::vector<std::uint8_t> speech(512, 0x35);
  const std::size_t nBlocks = blocks.size() / 512;
  Resampler resampler;
  ResampleParams params{};
  params.init = 1;
  params.type = static_cast<std::uint8_t>(t.type);
  std::vector<std::int16_t> out(RESAMPLING_MAX_OUTPUT);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint8_t* block = (t.type >= RESAMPLE_SPEECH_12K && t.type <= RESAMPLE_SPEECH_16K)
                                    ? speech.data()
                                    : blocks.data() + 512 * (i++ % nBlocks);
    do {
      resampler.process(block, out, params);
      benchmark::DoNotOptimize(out.data());
    } while (params.pending);
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * t.samplesPerBlock / t.recordingRate, benchmark::Counter::kIsRate);
  state.SetLabel("type " + std::to_string(t.type));
}
BENCHMARK(BM_DecodeAndConvert)->DenseRange(0, 9);

// The filter alone, per compiled form, over one high-quality block's 18 groups: outputs per second.
void BM_FilterHighQuality(benchmark::State& state) {
  const auto kernels = quenbar::ratefold::polyphaseKernels();
  if (static_cast<std::size_t>(state.range(0)) >= kernels.size()) {
    state.SkipWithError("form not supported here");
    return;
  }
  const auto& kernel = kernels[static_cast<std::size_t>(state.range(0))];
  const quenbar::ratefold::PolyphaseFilter filter(*quenbar::ratefold::findFilterTable(103, 73), 73);
  std::vector<double> x(16 + 18 * 73 + 16);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::round(9000 * std::sin(0.05 * static_cast<double>(i)));
  std::vector<std::int16_t> out(18 * 103);
  for (auto _ : state) {
    int phase = 0;
    filter.run(x.data(), 16, 18, phase, out.data(), &kernel);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["outputs/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 18 * 103, benchmark::Counter::kIsRate);
  state.SetLabel(kernel.name);
}
BENCHMARK(BM_FilterHighQuality)->DenseRange(0, 2);

// One hour at the high-quality recording rate (22050 x 73 / 103 Hz), in whole blocks.
constexpr int kHourBlocks = static_cast<int>(3600.0 * 22050 * 73 / 103 / 1349 + 1);

// An hour of distinct blocks: a tone that glides and swells, over a little noise, so that codes and
// steps vary as in speech or music.
const std::vector<std::uint8_t>& hourOfBlocks() {
  static const std::vector<std::uint8_t> blocks = [] {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(kHourBlocks) * 1349);
    std::uint32_t noise = 1;
    double phase = 0;
    for (std::size_t i = 0; i < pcm.size(); ++i) {
      const double t = static_cast<double>(i) / 15628.0;
      phase += 2 * std::numbers::pi * (300 + 200 * std::sin(0.7 * t)) / 15628.0;
      noise = noise * 1664525u + 1013904223u;
      const double v = 9000 * (0.6 + 0.4 * std::sin(3.1 * t)) * std::sin(phase) + (static_cast<int>(noise >> 22) - 512);
      pcm[i] = static_cast<std::int16_t>(std::lround(v));
    }
    return quenbar::sim::encodeAdpcm3(pcm, quenbar::proto::AdpcmForm::Long);
  }();
  return blocks;
}

void BM_HourOfHighQuality(benchmark::State& state) {
  const auto& blocks = hourOfBlocks();
  Resampler resampler;
  std::vector<std::int16_t> out(RESAMPLING_MAX_OUTPUT);
  std::size_t samples = 0;
  for (auto _ : state) {
    ResampleParams params{};
    params.init = 1;
    params.type = RESAMPLE_ADPCM_HQ;
    samples = 0;
    for (int b = 0; b < kHourBlocks; ++b) {
      do {
        resampler.process(blocks.data() + 512 * static_cast<std::size_t>(b), out, params);
        benchmark::DoNotOptimize(out.data());
        samples += static_cast<std::size_t>(params.out_count);
      } while (params.pending);
    }
    resampler.process(nullptr, out, params);
    samples += static_cast<std::size_t>(params.out_count);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 3600, benchmark::Counter::kIsRate);
  state.SetLabel(std::to_string(samples) + " samples at 22050 Hz");
}
BENCHMARK(BM_HourOfHighQuality)->Unit(benchmark::kMillisecond)->MinTime(2);

// ffmpeg's resampler (its default aresample) from the recording rate to 22050 Hz over the same hour,
// decoded; only the program's run is timed, not the writing of its input. Argument 0 runs the same
// pipeline without the resampler: the difference is the resampler's own time.
void BM_FfmpegHourOfPcm(benchmark::State& state) {
  const auto& blocks = hourOfBlocks();
  const auto dir = std::filesystem::temp_directory_path();
  const auto input = dir / ("ratefold_bench_" + std::to_string(::getpid()) + ".s16");
  {
    std::FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) {
      state.SkipWithError("cannot write the PCM file");
      return;
    }
    std::vector<std::int16_t> pcm(TLV_DEC_MAX_SAMPLES);
    for (int b = 0; b < kHourBlocks; ++b) {
      const int n = tlv_dec(blocks.data() + 512 * static_cast<std::size_t>(b), pcm.data(), DECODE_ADPCM_BLOCK, 16);
      std::fwrite(pcm.data(), sizeof(std::int16_t), static_cast<std::size_t>(n), f);
    }
    std::fclose(f);
  }
  const std::string command = "ffmpeg -nostdin -loglevel error -f s16le -ar 15628 -ac 1 -i " + input.string() +
                              (state.range(0) != 0 ? " -af aresample=22050" : "") + " -f s16le -y /dev/null";
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const auto end = std::chrono::steady_clock::now();
    if (rc != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
  }
  std::filesystem::remove(input);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 3600, benchmark::Counter::kIsRate);
}

// Registered only where the program is installed; nothing else in the suite needs it.
const bool kFfmpegRegistered = [] {
  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) return false;
  benchmark::RegisterBenchmark("BM_FfmpegHourOfPcm", BM_FfmpegHourOfPcm)
      ->Arg(1)
      ->Arg(0)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->MinTime(2);
  return true;
}();

} // namespace
