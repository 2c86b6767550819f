// Encoding throughput of the ADPCM WAV writer in MB of PCM per second, and of ffmpeg's
// adpcm_ima_wav encoder on the same PCM when ffmpeg is installed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio/adpcm_stream.h"
#include "platform/os/process.h"
#include "player/core/adpcm_wave.h"

namespace quenbar::player {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 22050;
// Two minutes of mono audio at 22050 Hz: 2,646,000 samples, or 5,292,000 PCM bytes per pass.
constexpr std::size_t kSeconds = 120;

const std::vector<std::int16_t>& pcm() {
  static const std::vector<std::int16_t> samples = [] {
    std::vector<std::int16_t> s(kRate * kSeconds);
    for (std::size_t i = 0; i < s.size(); ++i) {
      double t = double(i) / kRate;
      // The envelope stays between 0.1 and 1.0 and the three tones peak at 8900 together, so the
      // cast never leaves the int16 range.
      s[i] = static_cast<std::int16_t>(
          (0.55 + 0.45 * std::sin(23.2 * t)) *
          (5200 * std::sin(1131 * t) + 2600 * std::sin(4524 * t) + 1100 * std::sin(11938 * t)));
    }
    return s;
  }();
  return samples;
}

fs::path benchDir() {
  // Static, so every benchmark shares one directory made by mkdtemp, and main removes it at the
  // end.
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "adpcm-bench-XXXXXX").string();
    return fs::path(::mkdtemp(tmpl.data()));
  }();
  return dir;
}

void BM_CodecStream(benchmark::State& state) {
  const auto& s = pcm();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  // One byte per sample is twice what 4-bit IMA ADPCM needs, which leaves room for the block
  // headers.
  std::vector<std::uint8_t> out(s.size());
  for (auto _ : state) {
    // The stream is opened inside the loop, so its setup is timed with each pass.
    auto stream = quenbar::audio::ImaAdpcmEncodeStream::open(quenbar::audio::pcmMono16(kRate),
                                                             quenbar::audio::imaAdpcmMono(kRate, 512));
    auto r = stream->convert(std::span(bytes, s.size() * 2), out, quenbar::audio::kConvertEnd);
    benchmark::DoNotOptimize(r);
  }
  // The throughput counts the PCM bytes going in, not the ADPCM coming out.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 2));
}
BENCHMARK(BM_CodecStream)->Unit(benchmark::kMillisecond);

// The whole writer into a file, in calls of the high-quality source buffer size.
void BM_WaveWriter(benchmark::State& state) {
  const auto& s = pcm();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto path = benchDir() / "writer.wav";
  for (auto _ : state) {
    // CreateAdpcmWaveFile fails when the path is taken, so each pass first removes the previous
    // pass's file.
    fs::remove(path);
    AdpcmWaveWriter w;
    w.SetPcmSourceFormat(nullptr, kQualityHigh, RecordFamily::Wav);
    w.CreateAdpcmWaveFile(path, nullptr, kQualityHigh, RecordFamily::Wav);
    w.OpenAdpcmStream();
    w.PrepareAdpcmBuffers();
    const std::size_t call = w.sourceBufferSize();
    for (std::size_t pos = 0; pos < s.size() * 2; pos += call)
      w.ConvertAndWriteAdpcm(std::min(call, s.size() * 2 - pos), bytes + pos, false);
    // Zero bytes with isLast converts whatever is still pending and pads the final block.
    w.ConvertAndWriteAdpcm(0, nullptr, true);
    w.CloseAdpcmWaveFile();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size() * 2));
}
BENCHMARK(BM_WaveWriter)->Unit(benchmark::kMillisecond);

// ffmpeg as a program on the same PCM, repeated ten times so that its start-up weighs little.
constexpr int kFfmpegRepeats = 10;

void BM_FfmpegImaWav(benchmark::State& state) {
  auto raw = benchDir() / "in.raw";
  // The input is written once, as ten copies of the PCM, and later runs in the same directory
  // reuse it.
  if (!fs::exists(raw)) {
    const auto& s = pcm();
    std::ofstream file(raw, std::ios::binary);
    for (int i = 0; i < kFfmpegRepeats; ++i) file.write(reinterpret_cast<const char*>(s.data()), s.size() * 2);
  }
  auto out = benchDir() / "ffmpeg.wav";
  // When ffmpeg cannot be run, the benchmark is skipped rather than timing a failure.
  if (!quenbar::os::runTool({"ffmpeg", "-version"})) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  for (auto _ : state) {
    if (!quenbar::os::runTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "s16le", "-ar",
                               std::to_string(kRate), "-ac", "1", "-i", raw.string(), "-c:a", "adpcm_ima_wav",
                               out.string()})) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm().size() * 2 * kFfmpegRepeats));
}
// Real time is measured because the work happens in a child process, which the thread's CPU time
// would miss.
BENCHMARK(BM_FfmpegImaWav)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

} // namespace quenbar::player

using namespace quenbar::player;

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing after the results are printed.
  fs::remove_all(benchDir(), ec);
  return 0;
}
