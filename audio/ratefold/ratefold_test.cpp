// Tests of the Ratefold exports: the whole chain from encoded tone to converted PCM.
#include "audio/ratefold/ratefold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "sim/recorder_audio/adpcm3_encoder.h"

namespace {

// Cycles per sample of a signal, from its rising zero crossings (interpolated).
double cyclesPerSample(const std::vector<int16_t>& s, std::size_t skip) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = skip + 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      const double t = double(i - 1) + double(-s[i - 1]) / (double(s[i]) - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) / (last - first) : 0;
}

TEST(RatefoldChain, EncodedToneComesOutAtTheConvertedRate) {
  struct Case {
    int type, l, m;
  } cases[] = {{RESAMPLE_ADPCM_SP, 83, 78},
               {RESAMPLE_ADPCM_LP, 43, 21},
               {RESAMPLE_ADPCM_HQ, 103, 73},
               {RESAMPLE_ADPCM_LP2, 32, 23}};
  for (const auto& c : cases) {
    // A tone at 8% of the recording rate, below the cut-off of every pair.
    const double f = 0.08;
    std::vector<int16_t> pcm(20 * 1349);
    for (std::size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * f * i)));
    const auto blocks = quenbar::sim::encodeAdpcm3(pcm);

    ResampleParams p{};
    p.init = 1;
    p.type = static_cast<uint8_t>(c.type);
    std::vector<int16_t> out(RESAMPLING_MAX_OUTPUT), all;
    for (std::size_t off = 0; off < blocks.size(); off += 512) {
      do {
        ASSERT_EQ(Resampling(blocks.data() + off, out.data(), &p), 0);
        all.insert(all.end(), out.begin(), out.begin() + p.out_count);
      } while (p.pending);
    }
    ASSERT_EQ(Resampling(nullptr, out.data(), &p), 0);
    all.insert(all.end(), out.begin(), out.begin() + p.out_count);
    EXPECT_EQ(p.finished, 1);

    // Every input sample reaches the output: L/M of them, give or take a group.
    EXPECT_NEAR(double(all.size()), pcm.size() * double(c.l) / c.m, c.l) << c.type;
    const double want = f * c.m / c.l;
    EXPECT_NEAR(cyclesPerSample(all, 200) / want, 1.0, 0.01) << c.type;
  }
}

TEST(RatefoldExports, RefusesMissingArgumentsAndCallsOutsideAStream) {
  ResampleParams p{};
  std::vector<int16_t> out(RESAMPLING_MAX_OUTPUT);
  EXPECT_EQ(Resampling(nullptr, out.data(), nullptr), -1);
  p.init = 1;
  EXPECT_EQ(Resampling(nullptr, nullptr, &p), -1);
  EXPECT_EQ(p.out_count, 0);
  PcmResampleParams pp{};
  EXPECT_EQ(ResamplingPCM2PCM(nullptr, nullptr, nullptr), -1);
  pp.in_count = 5;
  EXPECT_EQ(ResamplingPCM2PCM(out.data(), out.data() + 1000, &pp), -1); // no set-up
}

} // namespace
