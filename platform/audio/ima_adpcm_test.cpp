// Tests of the IMA ADPCM block codec: the reference arithmetic, the block layout and the quality.
#include "platform/audio/ima_adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace quenbar::audio {
namespace {

TEST(ImaAdpcm, DecodesTheReferenceArithmetic) {
  // Step 7 with code 7: 0 + 7 + 3 + 1 = 11, index 8; then code 0 at step 16: +2, index 7;
  // then code 0xF at step 14 (index 7): -(1 + 14 + 7 + 3) = -25.
  const std::vector<std::uint8_t> block = {0x00, 0x00, 0x00, 0x00, 0x07, 0x0F};
  // The 6-byte block holds (6 - 4) * 2 + 1 = 5 samples: the header's sample, then two per code
  // byte.
  std::int16_t out[5] = {};
  ASSERT_EQ(decodeImaBlock(block, out), 5u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 11);
  EXPECT_EQ(out[2], 13);
  EXPECT_EQ(out[3], -12);
}

TEST(ImaAdpcm, DecoderBoundsItsInputAndOutput) {
  const std::vector<std::uint8_t> bad = {0x34, 0x12, 200, 0, 0x77}; // step index 200 is taken as 0
  std::int16_t out[3] = {};
  ASSERT_EQ(decodeImaBlock(bad, out), 3u);
  EXPECT_EQ(out[0], 0x1234);
  // Index 200 becomes 0, so the low nibble 7 at step 7 adds 7 + 3 + 1 = 11, as in the test above.
  EXPECT_EQ(out[1], 0x1234 + 11);
  std::int16_t one[1];
  // A one-sample out gets only the header's sample; no code byte is read.
  EXPECT_EQ(decodeImaBlock(bad, one), 1u);
  EXPECT_EQ(decodeImaBlock(std::span(bad.data(), 3), out), 0u);
  // Saturation at the top of the range.
  const std::vector<std::uint8_t> loud = {0xFF, 0x7F, 88, 0, 0x77};
  ASSERT_EQ(decodeImaBlock(loud, out), 3u);
  // At index 88 the step is 32767, so code 7 overshoots and the predictor clamps; the index stays
  // clamped at 88 for the high nibble too.
  EXPECT_EQ(out[1], 32767);
  EXPECT_EQ(out[2], 32767);
}

TEST(ImaAdpcm, BlockLayoutAndSizes) {
  for (std::size_t align : {256u, 512u}) {
    // 256 bytes give 505 samples and 512 give 1017.
    const std::size_t spb = (align - 4) * 2 + 1;
    std::vector<std::int16_t> pcm(spb);
    for (std::size_t i = 0; i < spb; ++i) pcm[i] = static_cast<std::int16_t>(1000 * std::sin(i * 0.05));
    pcm[0] = -1234;
    std::vector<std::uint8_t> block(align);
    int step = 17;
    ASSERT_TRUE(encodeImaBlock(pcm, block, step));
    EXPECT_EQ(static_cast<std::int16_t>(block[0] | block[1] << 8), -1234);
    EXPECT_EQ(block[2], 17);
    EXPECT_EQ(block[3], 0);
    std::vector<std::int16_t> out(spb + 10);
    // The block, not the larger out, limits the count.
    EXPECT_EQ(decodeImaBlock(block, out), spb);

    std::vector<std::int16_t> tooMany(spb + 1);
    EXPECT_FALSE(encodeImaBlock(tooMany, block, step));
  }
  std::vector<std::uint8_t> tiny(3);
  int step = 0;
  EXPECT_FALSE(encodeImaBlock({}, tiny, step));
}

TEST(ImaAdpcm, RoundTripKeepsTheSignal) {
  // Several blocks of a sum of tones; the step index carries over between blocks.
  const std::size_t spb = 505;
  std::vector<std::int16_t> pcm(spb * 8);
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] =
        static_cast<std::int16_t>(6000 * std::sin(i * 0.031) + 3000 * std::sin(i * 0.173) + 800 * std::sin(i * 0.9));
  std::vector<std::int16_t> decoded;
  int step = 0;
  for (std::size_t b = 0; b < 8; ++b) {
    std::uint8_t block[256];
    // Each subspan is exactly one block, and step carries the index from one block into the next.
    ASSERT_TRUE(encodeImaBlock(std::span(pcm).subspan(b * spb, spb), block, step));
    std::int16_t out[505];
    ASSERT_EQ(decodeImaBlock(block, out), spb);
    decoded.insert(decoded.end(), out, out + spb);
  }
  double sig = 0, err = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    sig += double(pcm[i]) * pcm[i];
    err += double(pcm[i] - decoded[i]) * (pcm[i] - decoded[i]);
  }
  EXPECT_GT(10 * std::log10(sig / err), 25.0);
}

TEST(ImaAdpcm, ShortInputIsPaddedWithSilence) {
  std::vector<std::int16_t> pcm(100, 5000);
  std::uint8_t block[256];
  int step = 0;
  ASSERT_TRUE(encodeImaBlock(pcm, block, step));
  std::int16_t out[505];
  ASSERT_EQ(decodeImaBlock(block, out), 505u);
  // Sample 0 goes into the header, and at index 0 the step 7 gives 7 >> 3 = 0, so each later 5000
  // encodes as code 0 with no change; out[99] comes back as exactly 5000 and the tolerance is
  // slack.
  EXPECT_NEAR(out[99], 5000, 600);
  // Samples 100 to 504 are padding zeros, giving the predictor 405 codes to fall back toward
  // silence.
  EXPECT_NEAR(out[504], 0, 64);
}

} // namespace
} // namespace quenbar::audio
