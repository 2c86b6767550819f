// Tests of the speech-frame decoder: frame fields, silence runs and hostile frames.
#include "audio/tlv_dec/merlix2_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace quenbar::tlvdec {
namespace {

using Frame = std::array<std::uint8_t, kMerlix2FrameBytes>;

TEST(Merlix2Fields, SignPatterns) {
  struct Case {
    int row;
    int want[4];
  } cases[] = {{0, {1, 0, 1, 0}}, {63, {-1, 1, 1, -1}}, {16, {1, 0, -1, 0}}, {48, {-1, 0, 1, 0}}, {5, {0, 1, 0, 1}}};
  for (const auto& c : cases) {
    int got[4];
    merlix2SignPattern(c.row, got);
    EXPECT_TRUE(std::equal(got, got + 4, c.want)) << c.row;
  }
}

TEST(Merlix2Fields, LagsAndPulsePositions) {
  EXPECT_EQ(merlix2SecondLag(44, 31, 20), 38);
  // 22 - 5 is under the minimum lag 20, so the base is 20 and code 31 gives 19.
  EXPECT_EQ(merlix2SecondLag(22, 31, 20), 19);
  EXPECT_EQ(merlix2SecondLag(22, 3, 20), 23);
  // The largest codable lag; it must fit the 288-sample history.
  EXPECT_EQ(merlix2SecondLag(255, 30, 40), 280);
  int pos[4];
  merlix2FirstPulses(5, 0, 24, pos);
  EXPECT_EQ(pos[0], 20);
  EXPECT_EQ(pos[1], 14);
  // 4 * 15 = 60 lies past a 24-sample subframe.
  merlix2FirstPulses(15, 15, 24, pos); // past the subframe: dropped by the decoder
  EXPECT_GE(pos[0], 24);
}

TEST(Merlix2Decoder, SetUpChecksTheSubframeLength) {
  Merlix2Decoder d;
  struct Case {
    int n, result, length;
  } cases[] = {{36, 0, 36}, {64, 0, 64}, {24, 0, 24}, {30, -1, 36}, {20, -1, 36}, {68, -1, 36}};
  for (const auto& c : cases) {
    EXPECT_EQ(d.init(8000, c.n), c.result);
    EXPECT_EQ(d.subframeLength(), c.length);
  }
  struct Rate {
    int rate, minLag;
  } rates[] = {{16000, 40}, {14000, 40}, {12000, 30}, {11000, 30}, {10000, 25}, {8000, 20}, {7000, 20}, {6000, 15}};
  for (const auto& r : rates) {
    d.init(r.rate, 36);
    EXPECT_EQ(d.minimumLag(), r.minLag) << r.rate;
  }
}

TEST(Merlix2Decoder, SilenceRunGivesComfortNoiseThenResets) {
  Merlix2Decoder d;
  ASSERT_EQ(d.init(8000, 36), 0);
  std::vector<std::int16_t> out(kMerlix2MaxFrameSamples);
  // Bytes 1 and 2 give a count of 2.
  const Frame silence{0xF0, 0x00, 0x02, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.decodeFrame(silence, out), 72);
  EXPECT_EQ(d.decodeFrame(silence, out), 72);
  EXPECT_EQ(d.decodeFrame(silence, out), 0); // the end of the run
  // The latch is armed again: a new run reads its count.
  const Frame one{0xF0, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(d.decodeFrame(one, out), 72);
  EXPECT_EQ(d.decodeFrame(one, out), 0);
}

// Fixed seed: two fresh decoders fed the same frames must give identical samples. Silence frames
// can occur among the random bytes, and -1 results are clamped to 0 samples.
TEST(Merlix2Decoder, DecodingIsReproducibleAfterSetUp) {
  std::mt19937 rng(5);
  std::vector<Frame> frames(40);
  for (auto& f : frames)
    for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  auto run = [&] {
    Merlix2Decoder d;
    d.init(12000, 36);
    std::vector<std::int16_t> all, out(kMerlix2MaxFrameSamples);
    for (const auto& f : frames) {
      const int n = d.decodeFrame(f, out);
      all.insert(all.end(), out.begin(), out.begin() + std::max(n, 0));
    }
    return all;
  };
  const auto first = run();
  EXPECT_EQ(first, run());
  EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](std::int16_t v) { return v != 0; }));
}

TEST(Merlix2Decoder, HostileFramesStayInBounds) {
  std::mt19937 rng(11);
  std::vector<std::int16_t> out(kMerlix2MaxFrameSamples);
  for (int n : {24, 36, 64}) {
    Merlix2Decoder d;
    ASSERT_EQ(d.init(16000, n), 0);
    // The largest lags (T1 255, code 30 -> 280) and pulse positions beyond the subframe.
    const Frame extremes[] = {
        {0x7F, 0xFF, 0xFF, 0xFE, 0xF7, 0xFF, 0xFF, 0xFF, 0xFF}, // T1 255, code 30
        {0x00, 0x00, 0x1F, 0xE0, 0x3F, 0xFF, 0xFF, 0xC0, 0x00},
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& f : extremes)
      for (int i = 0; i < 10; ++i) ASSERT_EQ(d.decodeFrame(f, out), 2 * n);
    for (int i = 0; i < 3000; ++i) {
      Frame f;
      for (auto& b : f) b = static_cast<std::uint8_t>(rng());
      // Every 50th frame is forced to silence, so runs with random counts start and end; any other
      // result would be an error.
      if (i % 50 == 0) f[0] = 0xF0;
      const int got = d.decodeFrame(f, out);
      ASSERT_TRUE(got == 2 * n || got == 0);
    }
    // One sample short of a frame returns -1.
    EXPECT_EQ(d.decodeFrame(extremes[0], std::span(out).first(static_cast<std::size_t>(2 * n - 1))), -1);
  }
}

} // namespace
} // namespace quenbar::tlvdec
