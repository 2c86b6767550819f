// Tests of the analysis-by-synthesis encoder against the block decoder.
#include "audio/tlv_dec/adpcm3.h"
#include "sim/recorder_audio/adpcm3_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quenbar::sim {
namespace {

using namespace proto;
using tlvdec::decodeAdpcm3Block;

// Builds a sine of the given frequency, in cycles per sample, and peak amplitude, rounded to
// 16-bit samples. With amplitudes up to 30000 the rounded values stay inside the int16 range.
std::vector<std::int16_t> tone(std::size_t n, double cyclesPerSample, double amplitude) {
  std::vector<std::int16_t> pcm(n);
  for (std::size_t i = 0; i < n; ++i)
    pcm[i] = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * cyclesPerSample * i)));
  return pcm;
}

// Decodes each whole block in turn at 16 bits and appends the count of samples each block reports;
// a trailing part shorter than a block is skipped.
std::vector<std::int16_t> decodeAll(const std::vector<std::uint8_t>& blocks, AdpcmForm form) {
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> buf(kAdpcmLongCodes);
  for (std::size_t off = 0; off + kAdpcmBlockBytes <= blocks.size(); off += kAdpcmBlockBytes) {
    const int n = decodeAdpcm3Block(
        std::span<const std::uint8_t, kAdpcmBlockBytes>(blocks.data() + off, kAdpcmBlockBytes), form, 16, buf);
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  return out;
}

// Returns the signal-to-noise ratio in dB of got against ref, over ref's length, so got must be at
// least as long. Noise is floored at 1, so an exact round trip gives a finite value instead of
// dividing by zero.
double snrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < ref.size(); ++i) {
    signal += double(ref[i]) * ref[i];
    noise += (double(ref[i]) - got[i]) * (double(ref[i]) - got[i]);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(Adpcm3Encoder, TonesSurviveTheRoundTripAcrossBlocks) {
  struct Case {
    AdpcmForm form;
    double cyclesPerSample;
    double amplitude;
  } cases[] = {
      {AdpcmForm::Long, 0.02, 12000},  {AdpcmForm::Long, 0.1, 8000},   {AdpcmForm::Short, 0.05, 20000},
      {AdpcmForm::Short, 0.01, 30000}, {AdpcmForm::Long, 0.003, 2000},
  };
  for (const auto& c : cases) {
    // Five whole blocks' worth of samples, so the encoder adds no padded block and the byte count
    // is exactly five blocks.
    const auto pcm = tone(5 * static_cast<std::size_t>(adpcmCodeCount(c.form)), c.cyclesPerSample, c.amplitude);
    const auto blocks = encodeAdpcm3(pcm, c.form);
    ASSERT_EQ(blocks.size(), 5 * kAdpcmBlockBytes);
    const auto back = decodeAll(blocks, c.form);
    ASSERT_EQ(back.size(), pcm.size());
    // The 15 dB floor must hold across block boundaries, where the step and the last samples carry
    // over through each header.
    EXPECT_GT(snrDb(pcm, back), 15.0) << c.cyclesPerSample << " " << c.amplitude;
  }
}

TEST(Adpcm3Encoder, ShortInputIsPaddedAndStateCarriesOver) {
  Adpcm3Encoder encoder;
  const auto pcm = tone(100, 0.05, 10000);
  // 100 samples fill only the start of the block; the rest of it is encoded from silence.
  const AdpcmBlockBytes first = encoder.encodeBlock(pcm);
  const Adpcm3State after = encoder.state();
  const AdpcmBlockBytes second = encoder.encodeBlock({});
  // The second block's header must hold the state the encoder had after the first block.
  const Adpcm3State header = readAdpcm3Header(second);
  EXPECT_EQ(header.step, after.step);
  EXPECT_EQ(header.x1, after.x1);
  EXPECT_EQ(header.x2, after.x2);

  std::vector<std::int16_t> out(kAdpcmLongCodes);
  ASSERT_EQ(decodeAdpcm3Block(first, AdpcmForm::Long, 16, out), kAdpcmLongCodes);
  // By sample 1200 the decoder has had over a thousand silent samples to settle.
  for (std::size_t i = 1200; i < out.size(); ++i) EXPECT_NEAR(out[i], 0, 64) << i; // settled on silence
  // An empty recording encodes to no blocks at all.
  EXPECT_TRUE(encodeAdpcm3({}).empty());
}

} // namespace
} // namespace quenbar::sim
