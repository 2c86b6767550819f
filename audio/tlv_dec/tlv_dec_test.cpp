// Tests of the tlv_dec exports: type and bits dispatch and the results the converter relies on.
#include "audio/tlv_dec/tlv_dec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "sim/recorder_audio/adpcm3_encoder.h"

namespace {

TEST(TlvDecExports, DispatchByTypeAndBits) {
  std::array<std::uint8_t, 512> block{};
  // 99 is a sentinel: a -1 result must leave every element at 99.
  std::vector<int16_t> out(TLV_DEC_MAX_SAMPLES, 99);
  struct Case {
    int32_t type, bits, result;
  } cases[] = {
      {DECODE_ADPCM_BLOCK, 16, 1349},
      {DECODE_ADPCM_BLOCK, 8, 1349},
      {DECODE_ADPCM_BLOCK_SHORT, 16, 1328},
      {DECODE_ADPCM_BLOCK, 12, -1},
      {DECODE_ADPCM_BLOCK_SHORT, 0, -1},
      {3, 16, -1},
      {-1, 16, -1},
      {1000, 8, -1},
  };
  for (const auto& c : cases) {
    std::fill(out.begin(), out.end(), 99);
    EXPECT_EQ(tlv_dec(block.data(), out.data(), c.type, c.bits), c.result) << c.type << "/" << c.bits;
    if (c.result < 0) {
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t v) { return v == 99; }));
    }
  }
  EXPECT_EQ(tlv_dec_adpcm_init(), 0);
  EXPECT_EQ(tlv_dec(nullptr, out.data(), DECODE_ADPCM_BLOCK, 16), -1);
}

TEST(TlvDecExports, DecodesWhatTheEncoderWrote) {
  std::vector<int16_t> pcm(1349);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i % 200) * 100 - 10000);
  quenbar::sim::Adpcm3Encoder encoder;
  const auto block = encoder.encodeBlock(pcm);
  std::vector<int16_t> out(TLV_DEC_MAX_SAMPLES);
  // ADPCM is stateless across calls here, so the block decodes without an init call.
  ASSERT_EQ(tlv_dec(block.data(), out.data(), DECODE_ADPCM_BLOCK, 16), 1349);
  int close = 0;
  for (std::size_t i = 0; i < pcm.size(); ++i) close += std::abs(out[i] - pcm[i]) < 3000;
  // More than 1200 of the 1349 samples must lie within 3000 of the input.
  EXPECT_GT(close, 1200);
}

TEST(TlvDecExports, SpeechFrameLengthFollowsTheSubframeLength) {
  struct Case {
    int32_t length, result, frame;
  } cases[] = {{36, 0, 72}, {64, 0, 128}, {24, 0, 48}, {30, -1, 72}, {68, -1, 72}, {20, -1, 72}, {0, -1, 72}};
  std::array<std::uint8_t, 9> frame{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
  std::vector<int16_t> out(TLV_DEC_MAX_SAMPLES);
  for (const auto& c : cases) {
    EXPECT_EQ(tlv_dec_merlix2_init(8000, c.length), c.result) << c.length;
    EXPECT_EQ(tlv_dec(frame.data(), out.data(), DECODE_SPEECH_FRAME, 16), c.frame) << c.length;
  }
}

TEST(TlvDecExports, SpeechAtEightBitsIsShiftedDown) {
  const std::array<std::uint8_t, 9> frame{0x5A, 0x13, 0xC4, 0x77, 0x21, 0x9E, 0x3B, 0xD0, 0x66};
  // Four frames from a fresh set-up at the given width.
  auto run = [&](int32_t bits) {
    // Each run re-inits, so the 16-bit and 8-bit runs decode identical streams.
    EXPECT_EQ(tlv_dec_merlix2_init(12000, 36), 0);
    std::vector<int16_t> all, out(TLV_DEC_MAX_SAMPLES);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(tlv_dec(frame.data(), out.data(), DECODE_SPEECH_FRAME, bits), 72);
      all.insert(all.end(), out.begin(), out.begin() + 72);
    }
    return all;
  };
  const auto wide = run(16), narrow = run(8);
  // Guards the comparison: samples below -256 show the shift applied to negatives as well.
  ASSERT_TRUE(std::any_of(wide.begin(), wide.end(), [](int16_t v) { return v < -256; }));
  for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(narrow[i], wide[i] >> 8) << i;
  EXPECT_EQ(run(12), wide); // any other width keeps the 16-bit samples
}

} // namespace
