// Throughput of decoding plus conversion per block type: blocks per second on one core and the
// ratio to real time at the type's recording rate.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "audio/ratefold/resampler.h"
#include "audio/tlv_dec/adpcm3_encoder.h"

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
  return quenbar::tlvdec::encodeAdpcm3(pcm, shortForm ? quenbar::tlvdec::AdpcmForm::Short
                                                      : quenbar::tlvdec::AdpcmForm::Long);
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

} // namespace
