// Tests of the 3-bit ADPCM arithmetic and block decoding.
#include "audio/tlv_dec/adpcm3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

namespace quenbar::tlvdec {
namespace {

using Block = std::array<std::uint8_t, kAdpcmBlockBytes>;

void setWord(Block& b, std::size_t i, unsigned w) {
  b[2 * i] = static_cast<std::uint8_t>(w & 0xFF);
  b[2 * i + 1] = static_cast<std::uint8_t>(w >> 8);
}

// Expected samples of a code sequence, through the same step as the decoder.
std::vector<std::int16_t> expected(Adpcm3State s, const std::vector<unsigned>& codes) {
  std::vector<std::int16_t> out;
  for (unsigned c : codes) out.push_back(adpcm3Scale(adpcm3Next(s, c), 16));
  return out;
}

std::vector<std::int16_t> decode(const Block& b, AdpcmForm form, int bits = 16) {
  std::vector<std::int16_t> out(kAdpcmLongCodes, 0x5A5A);
  const int n = decodeAdpcm3Block(b, form, bits, out);
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  return out;
}

TEST(Adpcm3Block, AllZeroBlockDecodesToFullNegativeScale) {
  Block zero{};
  const auto out = decode(zero, AdpcmForm::Long);
  ASSERT_EQ(out.size(), 1349u);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == -32768; }));
  const auto out8 = decode(zero, AdpcmForm::Long, 8);
  EXPECT_TRUE(std::all_of(out8.begin(), out8.end(), [](std::int16_t v) { return v == -128; }));

  // Step 0 from the header is used as it is for the first code, then rises to 2 and stays.
  Adpcm3State s{};
  EXPECT_EQ(adpcm3Next(s, 0), 0);
  EXPECT_EQ(s.step, 2);
  adpcm3Next(s, 0);
  EXPECT_EQ(s.step, 2);
}

TEST(Adpcm3Step, AdaptationRules) {
  struct Case {
    std::int16_t step;
    unsigned code;
    std::int16_t next;
  } cases[] = {
      {3, 4, 3},         // negative magnitude 0 keeps a step of 3
      {3, 0, 2},         // code 0 lets it shrink
      {3, 1, 3},         // magnitude 1 is not code 0
      {8, 0, 7},         // 8 + 1 - 2
      {8, 2, 10},        // 8 + 2
      {8, 3, 14},        // 8 + 2 + 4
      {8, 7, 14},        // the sign does not matter
      {0, 5, 2},         // below 2 becomes 2
      {16383, 3, 16383}, // above 16383 becomes 16383
      {16383, 0, 14335}, // 16383 + 2047 - 4095
  };
  for (const auto& c : cases) {
    Adpcm3State s{c.step, 8192, 8192};
    adpcm3Next(s, c.code);
    EXPECT_EQ(s.step, c.next) << "step " << c.step << " code " << c.code;
  }
}

TEST(Adpcm3Step, PredictionWrapsToSixteenBitsBeforeTheClamp) {
  struct Case {
    std::int16_t step, x1, x2;
    unsigned code;
    std::int16_t x;
  } cases[] = {
      {4, 16383, 0, 0, 16383},     // 32766 + 1 = 32767: clamped high
      {8, 16383, 0, 0, 0},         // 32766 + 2 wraps negative: clamped to 0
      {16383, 16383, 0, 3, 0},     // 32766 + 28669 wraps
      {16383, 0, 16383, 7, 16383}, // -16383 - 28670 wraps positive
      {16, 100, 90, 0, 114},       // 2 x 100 - 90 + 4
      {16, 100, 90, 4, 106},       // d = q - h = -4
  };
  for (const auto& c : cases) {
    Adpcm3State s{c.step, c.x1, c.x2};
    EXPECT_EQ(adpcm3Next(s, c.code), c.x) << "step " << c.step << " x1 " << c.x1 << " code " << c.code;
    EXPECT_EQ(s.x1, c.x);
    EXPECT_EQ(s.x2, c.x1);
  }
}

TEST(Adpcm3Step, DifferenceOfEveryCode) {
  // Step 13: q = 3, h = 6, a = 13; the sign bit gives q - h and subtracts the rest.
  constexpr int kWant[8] = {3, 9, 16, 22, -3, -9, -16, -22};
  for (unsigned code = 0; code < 8; ++code) {
    Adpcm3State s{13, 5000, 5000};
    EXPECT_EQ(adpcm3Next(s, code), 5000 + kWant[code]) << "code " << code;
  }
  // Output scaling at both widths, at the ends and the midpoint.
  struct Case {
    std::int16_t x, at16, at8;
  } scales[] = {{0, -32768, -128}, {16383, 32764, 127}, {8192, 0, 0}, {8191, -4, -1}, {8256, 256, 1}};
  for (const auto& c : scales) {
    EXPECT_EQ(adpcm3Scale(c.x, 16), c.at16) << c.x;
    EXPECT_EQ(adpcm3Scale(c.x, 8), c.at8) << c.x;
  }
}

TEST(Adpcm3Block, HeaderFieldsAreSplitAcrossWords) {
  Block b{};
  const Adpcm3State h{0x2ABC, 0x1234, 0x3FED};
  writeAdpcm3Header(b, h);
  const Adpcm3State r = readAdpcm3Header(b);
  EXPECT_EQ(r.step, h.step);
  EXPECT_EQ(r.x1, h.x1);
  EXPECT_EQ(r.x2, h.x2);
  // x1's two low bits sit at the top of word 0, x2's four low bits at the top of word 1.
  EXPECT_EQ(b[1] >> 6, 0x1234 & 3);
  EXPECT_EQ(b[3] >> 4, 0x3FED & 0xF);
  EXPECT_EQ(b[5] & 0xFC, 0); // word 2 bits 10-15 unused
}

TEST(Adpcm3Block, CodesStraddlingWordsTakeLowBitsFromTheOlderWord) {
  struct Case {
    unsigned word3, word4, word5;
    std::size_t index; // code of interest
    unsigned code;
  } cases[] = {
      {0x8000, 0, 0, 5, 1},                             // bit 15 of word 3 is code 5's low bit
      {0, 0x0003, 0, 5, 6},                             // bits 0-1 of word 4 are its high bits
      {0x8000, 0x0003, 0, 5, 7}, {0, 0xC000, 0, 10, 3}, // code 10: bits 14-15 of word 4 low, bit 0 of word 5 high
      {0, 0, 0x0001, 10, 4},     {0x7000, 0, 0, 4, 7},  // code 4 lies inside word 3
  };
  for (const auto& c : cases) {
    Block b{};
    const Adpcm3State h{64, 8192, 8192};
    writeAdpcm3Header(b, h);
    setWord(b, 3, c.word3);
    setWord(b, 4, c.word4);
    setWord(b, 5, c.word5);
    std::vector<unsigned> codes(c.index + 2, 0);
    codes[c.index] = c.code;
    const auto want = expected(h, codes);
    const auto got = decode(b, AdpcmForm::Long);
    ASSERT_GE(got.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << "code " << c.index;
  }
}

TEST(Adpcm3Block, FormsReadExactlyTheirCodeBits) {
  std::mt19937 rng(7);
  Block b;
  for (auto& v : b) v = static_cast<std::uint8_t>(rng());
  const auto shortOut = decode(b, AdpcmForm::Short);
  const auto longOut = decode(b, AdpcmForm::Long);
  ASSERT_EQ(shortOut.size(), 1328u);
  ASSERT_EQ(longOut.size(), 1349u);
  EXPECT_TRUE(std::equal(shortOut.begin(), shortOut.end(), longOut.begin()));

  Block tail = b;
  for (std::size_t i = 504; i < 512; ++i) tail[i] ^= 0xFF;
  EXPECT_EQ(decode(tail, AdpcmForm::Short), shortOut);

  Block lastBit = b;
  lastBit[511] ^= 0x80; // the long form's code stream ends one bit before the block does
  EXPECT_EQ(decode(lastBit, AdpcmForm::Long), longOut);
  lastBit[511] ^= 0x40;
  EXPECT_NE(decode(lastBit, AdpcmForm::Long), longOut);
}

TEST(Adpcm3Block, RefusesBadBitsAndShortOutput) {
  Block b{};
  std::vector<std::int16_t> out(kAdpcmLongCodes, 77);
  for (int bits : {0, 12, 15, 32, -16}) EXPECT_EQ(decodeAdpcm3Block(b, AdpcmForm::Long, bits, out), -1);
  EXPECT_EQ(decodeAdpcm3Block(b, AdpcmForm::Long, 16, std::span(out).first(1348)), -1);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t v) { return v == 77; }));
  EXPECT_EQ(decodeAdpcm3Block(b, AdpcmForm::Short, 16, std::span(out).first(1328)), 1328);
}

TEST(Adpcm3Block, EveryBitPatternDecodesInRange) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    Block b;
    const int pattern = round % 4;
    for (auto& v : b)
      v = pattern == 0 ? static_cast<std::uint8_t>(rng()) : pattern == 1 ? 0xFF : pattern == 2 ? 0xAA : 0x55;
    if (pattern != 0) b[round % 6] = static_cast<std::uint8_t>(rng());
    const auto out = decode(b, round % 2 ? AdpcmForm::Long : AdpcmForm::Short);
    ASSERT_FALSE(out.empty());
    for (std::int16_t v : out) ASSERT_EQ(v % 4, 0); // (x - 8192) x 4 with x in 0..16383
  }
}

// The block decoder against a plain reading of the format: the header, then code i at bits
// 3i .. 3i + 2 of the little-endian bit stream from byte 6, each through adpcm3Next.
std::vector<std::int16_t> stepByStep(const Block& b, AdpcmForm form, int bits) {
  Adpcm3State s = readAdpcm3Header(b);
  std::vector<std::int16_t> out;
  for (int i = 0; i < adpcmCodeCount(form); ++i) {
    unsigned code = 0;
    for (int j = 0; j < 3; ++j) {
      const int bit = 3 * i + j;
      code |= ((b[static_cast<std::size_t>(6 + bit / 8)] >> (bit % 8)) & 1u) << j;
    }
    out.push_back(adpcm3Scale(adpcm3Next(s, code), bits));
  }
  return out;
}

TEST(Adpcm3Block, DecodesAsTheStepByStepReference) {
  std::mt19937 rng(2024);
  // Random streams, and repeated codes that drive the step to both clamps and the predictor through
  // its 16-bit wrap.
  for (int round = 0; round < 3000; ++round) {
    Block b;
    const int pattern = round % 6;
    // Code 0, code 7, a mixed repeat, and code 3 (0xDB 0xB6 0x6D from byte 6) that wraps upwards;
    // last, code 0 until the step has shrunk to 2 (through 3), then random codes that show it.
    const std::uint8_t fill[][3] = {{0, 0, 0},          {0, 0, 0},          {0xFF, 0xFF, 0xFF},
                                    {0x92, 0x24, 0x49}, {0xDB, 0xB6, 0x6D}, {0, 0, 0}};
    for (std::size_t i = 0; i < b.size(); ++i) {
      const bool random = pattern == 0 || (pattern == 5 && i >= 300);
      b[i] = random ? static_cast<std::uint8_t>(rng()) : fill[pattern][(i + 3) % 3];
    }
    const Adpcm3State header{static_cast<std::int16_t>(rng() % 16384), static_cast<std::int16_t>(rng() % 16384),
                             static_cast<std::int16_t>(rng() % 16384)};
    writeAdpcm3Header(b, header);
    for (AdpcmForm form : {AdpcmForm::Long, AdpcmForm::Short})
      for (int bits : {16, 8}) ASSERT_EQ(decode(b, form, bits), stepByStep(b, form, bits)) << "round " << round;
  }
}

} // namespace
} // namespace quenbar::tlvdec
