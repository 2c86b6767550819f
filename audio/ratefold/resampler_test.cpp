// Tests of the block converter's protocol, bookkeeping, saturation and level.
#include "audio/ratefold/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "audio/ratefold/filter_tables.h"
#include "audio/ratefold/polyphase.h"
#include "audio/tlv_dec/adpcm3.h"
#include "audio/tlv_dec/tlv_dec.h"

namespace quenbar::ratefold {
namespace {

using Block = std::array<std::uint8_t, kBlockBytes>;

class ResamplerTest : public ::testing::Test {
protected:
  // Sets up for type and converts the first block in the same call.
  int start(int type, const Block& block) {
    params_ = {};
    params_.init = 1;
    params_.type = static_cast<std::uint8_t>(type);
    return call(&block);
  }
  int call(const Block* block) {
    std::fill(out_.begin(), out_.end(), std::int16_t{0x55});
    return resampler_.process(block ? block->data() : nullptr, out_, params_);
  }

  Resampler resampler_;
  ResampleParams params_{};
  std::vector<std::int16_t> out_ = std::vector<std::int16_t>(RESAMPLING_MAX_OUTPUT);
  Block noise_ = [] {
    Block b;
    std::mt19937 rng(3);
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    return b;
  }();
};

TEST_F(ResamplerTest, PlayerTypesYieldTheirGroupsAndLeaveTheirResidual) {
  struct Case {
    int type, outputs, residual;
  } cases[] = {{0, 17 * 83, 23}, {1, 64 * 43, 5}, {2, 18 * 103, 35}, {3, 58 * 32, 15}};
  for (const auto& c : cases) {
    ASSERT_EQ(start(c.type, noise_), 0);
    EXPECT_EQ(params_.out_count, c.outputs) << c.type;
    EXPECT_EQ(resampler_.residual(), c.residual) << c.type;
    EXPECT_EQ(params_.pending, 0);
    EXPECT_EQ(params_.init, 0);
    EXPECT_EQ(resampler_.phase(), 0);
  }
}

TEST_F(ResamplerTest, ResidualGrowsUntilAPendingPassDrainsIt) {
  ASSERT_EQ(start(RESAMPLE_ADPCM_SP, noise_), 0);
  int blocks = 1;
  while (params_.pending == 0) {
    ASSERT_EQ(call(&noise_), 0);
    ASSERT_EQ(params_.out_count, 1411);
    ++blocks;
    ASSERT_LT(blocks, 100);
  }
  EXPECT_EQ(blocks, 58); // 58 x 23 = 1334 > 1326
  EXPECT_EQ(resampler_.residual(), 1334);
  // The repeated call converts buffered input only: its block is not decoded.
  Block other{};
  ASSERT_EQ(call(&other), 0);
  EXPECT_EQ(params_.out_count, 1411);
  EXPECT_EQ(params_.pending, 0);
  EXPECT_EQ(resampler_.residual(), 8);
}

TEST_F(ResamplerTest, FlushEndsTheStream) {
  // Right after set-up: nothing buffered, nothing out.
  params_ = {};
  params_.init = 1;
  params_.type = RESAMPLE_ADPCM_SP;
  ASSERT_EQ(call(nullptr), 0);
  EXPECT_EQ(params_.out_count, 0);
  EXPECT_EQ(params_.finished, 1);
  EXPECT_FALSE(resampler_.configured());

  // A residual of 5 (type 1) completes one group of 43 with zeros.
  ASSERT_EQ(start(RESAMPLE_ADPCM_LP, noise_), 0);
  ASSERT_EQ(call(nullptr), 0);
  EXPECT_EQ(params_.out_count, 43);
  EXPECT_EQ(params_.pending, 0);
  EXPECT_EQ(params_.finished, 1);
  EXPECT_FALSE(resampler_.configured());
}

TEST_F(ResamplerTest, CallsOutsideAStreamAreRefused) {
  params_ = {};
  params_.pending = 1;
  params_.out_count = 99;
  EXPECT_EQ(call(&noise_), -1); // never set up
  EXPECT_EQ(params_.out_count, 0);
  EXPECT_EQ(params_.pending, 0);
  EXPECT_TRUE(std::all_of(out_.begin(), out_.end(), [](std::int16_t v) { return v == 0x55; }));

  ASSERT_EQ(start(RESAMPLE_ADPCM_HQ, noise_), 0);
  ASSERT_EQ(call(nullptr), 0);
  EXPECT_EQ(call(&noise_), -1); // after the flush
  EXPECT_EQ(params_.out_count, 0);
  EXPECT_EQ(params_.pending, 0);
  EXPECT_EQ(call(nullptr), -1);
}

TEST_F(ResamplerTest, TypesThatDecodeNothingChangeNothing) {
  for (int type : {int{RESAMPLE_NONE}, 11, 200}) {
    ASSERT_EQ(start(type, noise_), 0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(call(&noise_), 0);
      EXPECT_EQ(params_.out_count, 0);
      EXPECT_EQ(params_.pending, 0);
      EXPECT_EQ(resampler_.residual(), 0);
    }
    ASSERT_EQ(call(nullptr), 0);
    EXPECT_EQ(params_.out_count, 0);
  }
}

TEST_F(ResamplerTest, CopyTypeOutputsTheDecodedShortBlock) {
  std::vector<std::int16_t> decoded(TLV_DEC_MAX_SAMPLES);
  ASSERT_EQ(tlv_dec(noise_.data(), decoded.data(), DECODE_ADPCM_BLOCK_SHORT, 16), 1328);
  ASSERT_EQ(start(RESAMPLE_ADPCM_SHORT_COPY, noise_), 0);
  ASSERT_EQ(params_.out_count, 1328);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + 1328, out_.begin()));
  ASSERT_EQ(call(nullptr), 0);
  EXPECT_EQ(params_.out_count, 0);
  EXPECT_EQ(call(&noise_), -1);
}

TEST_F(ResamplerTest, ShortAndSpeechTypesYieldWholeGroups) {
  Block endFirst{};
  endFirst[0] = 0x80; // the end frame first: a whole block of zeros
  struct Case {
    int type;
    const Block* block;
    int outputs;
  } cases[] = {{RESAMPLE_ADPCM_SHORT_11_8, &noise_, 166 * 11}, {RESAMPLE_ADPCM_SHORT_11_12, &noise_, 110 * 11},
               {RESAMPLE_SPEECH_12K, &endFirst, 336 * 11},     {RESAMPLE_SPEECH_8K, &endFirst, 1024 * 8},
               {RESAMPLE_SPEECH_16K, &endFirst, 336 * 11},     {RESAMPLE_SPEECH_8K, &noise_, 1024 * 8}};
  for (const auto& c : cases) {
    params_ = {};
    params_.init = 1;
    params_.measure = 1;
    params_.type = static_cast<std::uint8_t>(c.type);
    ASSERT_EQ(call(c.block), 0);
    EXPECT_EQ(params_.out_count, c.outputs) << c.type;
    if (c.block == &endFirst) {
      EXPECT_TRUE(std::all_of(out_.begin(), out_.begin() + c.outputs, [](std::int16_t v) { return v == 0; }));
      EXPECT_EQ(params_.level, -100.0);
    }
  }
}

TEST_F(ResamplerTest, OutputBufferIsNeverOverrun) {
  params_ = {};
  params_.init = 1;
  params_.type = RESAMPLE_ADPCM_LP;
  std::vector<std::int16_t> small(2751, 7);
  EXPECT_EQ(resampler_.process(noise_.data(), small, params_), -1);
  EXPECT_EQ(params_.out_count, 0);
  EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::int16_t v) { return v == 7; }));
  EXPECT_EQ(resampler_.residual(), 0);
  ASSERT_EQ(call(&noise_), 0); // the stream is intact
  EXPECT_EQ(params_.out_count, 2752);
}

TEST_F(ResamplerTest, IgnoringPendingIsRefusedBeforeTheWorkBufferOverflows) {
  ASSERT_EQ(start(RESAMPLE_ADPCM_SP, noise_), 0);
  int refused = 0;
  for (int i = 0; i < 1000 && refused == 0; ++i) {
    params_.pending = 0; // a caller that never repeats
    refused = call(&noise_) == -1;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_GT(resampler_.residual() + 16 + 1349, kWorkEntries); // the next block would not fit
  EXPECT_EQ(params_.out_count, 0);
  params_.pending = 1;
  ASSERT_EQ(call(&noise_), 0); // the pending pass the caller owed still runs
  EXPECT_EQ(params_.out_count, 1411);
}

TEST_F(ResamplerTest, HostileBlocksAndTypesStayInBounds) {
  std::mt19937 rng(99);
  for (int round = 0; round < 60; ++round) {
    Block b;
    for (auto& v : b) v = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(start(static_cast<int>(rng() % 13), b), 0);
    for (int i = 0; i < 5; ++i) {
      for (auto& v : b) v = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x80 : rng());
      params_.measure = static_cast<std::int32_t>(rng() & 1);
      ASSERT_EQ(call(&b), 0);
      while (params_.pending) ASSERT_EQ(call(&b), 0);
      ASSERT_LE(params_.out_count, RESAMPLING_MAX_OUTPUT);
    }
    ASSERT_EQ(call(nullptr), 0);
  }
}

// The converter's filter, written out directly over the whole stream: x is 2H zeros, then every decoded
// sample, then zeros; y = sum over k = 0..15 of x[p - k] x h[phase + k x L], from p = 2H.
std::vector<std::int16_t> directFilter(const std::vector<double>& x, const FilterTable& t, int m, std::size_t outputs) {
  std::vector<std::int16_t> out;
  int p = 2 * kHalfTaps, phase = 0;
  for (std::size_t o = 0; o < outputs; ++o) {
    double y = 0;
    for (int k = 0; k < 16; ++k) y += x[static_cast<std::size_t>(p - k)] * t.h[phase + k * t.l];
    out.push_back(saturate(y));
    phase += m;
    while (phase >= t.l) {
      phase -= t.l;
      ++p;
    }
  }
  return out;
}

TEST_F(ResamplerTest, StreamEqualsTheFilterOverAllItsInput) {
  struct Case {
    int type, l, m, decodeType;
    int blocks;
    int speechRate, speechSubframe; // speech types: the decoder's set-up
  } cases[] = {{RESAMPLE_ADPCM_SP, 83, 78, DECODE_ADPCM_BLOCK, 62, 0, 0},
               {RESAMPLE_ADPCM_LP, 43, 21, DECODE_ADPCM_BLOCK, 62, 0, 0},
               {RESAMPLE_ADPCM_HQ, 103, 73, DECODE_ADPCM_BLOCK, 62, 0, 0},
               {RESAMPLE_ADPCM_LP2, 32, 23, DECODE_ADPCM_BLOCK, 62, 0, 0},
               {RESAMPLE_ADPCM_SHORT_11_8, 11, 8, DECODE_ADPCM_BLOCK_SHORT, 62, 0, 0},
               {RESAMPLE_ADPCM_SHORT_11_12, 11, 12, DECODE_ADPCM_BLOCK_SHORT, 62, 0, 0},
               {RESAMPLE_SPEECH_12K, 11, 12, DECODE_SPEECH_FRAME, 6, 12000, 36},
               {RESAMPLE_SPEECH_8K, 8, 7, DECODE_SPEECH_FRAME, 6, 8000, 64},
               {RESAMPLE_SPEECH_16K, 11, 8, DECODE_SPEECH_FRAME, 6, 16000, 24}};
  std::mt19937 rng(21);
  for (const auto& c : cases) {
    // Enough blocks that the residual forces pending passes (type 0 after 58 blocks).
    const bool speech = c.decodeType == DECODE_SPEECH_FRAME;
    std::vector<Block> blocks(static_cast<std::size_t>(c.blocks));
    for (auto& b : blocks)
      for (auto& v : b) v = static_cast<std::uint8_t>(speech ? rng() % 0xF0 : rng()); // no silence or end frames
    std::vector<double> x(2 * kHalfTaps, 0.0);
    std::vector<std::int16_t> decoded(TLV_DEC_MAX_SAMPLES);
    if (speech) tlv_dec_merlix2_init(c.speechRate, c.speechSubframe);
    for (const auto& b : blocks) {
      // A speech block is 2 x 28 frames of 9 bytes, at bytes 0 and 256.
      for (int frame = 0; frame < (speech ? 56 : 1); ++frame) {
        const std::uint8_t* data = b.data() + (frame / 28) * 256 + (frame % 28) * 9;
        const int n = tlv_dec(data, decoded.data(), c.decodeType, 16);
        x.insert(x.end(), decoded.begin(), decoded.begin() + n);
      }
    }
    const std::size_t inputs = x.size() - 2 * kHalfTaps;
    const std::size_t groups = (inputs + static_cast<std::size_t>(c.m) - 1) / static_cast<std::size_t>(c.m);
    x.resize(x.size() + static_cast<std::size_t>(c.m) + 16, 0.0);

    std::vector<std::int16_t> got;
    int pendingPasses = 0;
    params_ = {};
    params_.init = 1;
    params_.type = static_cast<std::uint8_t>(c.type);
    for (const auto& b : blocks) {
      do {
        pendingPasses += params_.pending;
        ASSERT_EQ(call(&b), 0);
        got.insert(got.end(), out_.begin(), out_.begin() + params_.out_count);
      } while (params_.pending);
    }
    ASSERT_EQ(call(nullptr), 0);
    got.insert(got.end(), out_.begin(), out_.begin() + params_.out_count);

    ASSERT_EQ(got.size(), groups * static_cast<std::size_t>(c.l)) << c.type; // nothing lost, nothing doubled
    EXPECT_EQ(got, directFilter(x, *findFilterTable(c.l, c.m), c.m, got.size())) << c.type;
    if (c.type == RESAMPLE_ADPCM_SP) {
      EXPECT_GT(pendingPasses, 0);
    }
  }
}

TEST_F(ResamplerTest, MeasuredLevelIsThatOfTheDecodedBlock) {
  // Step 0 and x1 = x2 = 10240 with every code 0 hold the sample at 10240: 1349 samples of
  // (10240 - 8192) x 4 = 8192, a quarter of full scale, 20 log10(1/4) dB.
  Block constant{};
  tlvdec::writeAdpcm3Header(constant, tlvdec::Adpcm3State{0, 10240, 10240});
  params_ = {};
  params_.init = 1;
  params_.level = 5.0;
  ASSERT_EQ(call(&constant), 0);
  EXPECT_EQ(params_.level, 5.0); // not measured
  params_.measure = 1;
  ASSERT_EQ(call(&constant), 0);
  EXPECT_NEAR(params_.level, -12.041199826559248, 1e-12);
  // Each block is measured afresh.
  ASSERT_EQ(call(&noise_), 0);
  EXPECT_LT(params_.level, -1.0);
  EXPECT_GT(params_.level, -30.0);
}

// Speech blocks: two halves of 28 frames at bytes 0 and 256 (bytes 252-255 unread); the end frame
// (0x80 and eight zeros) ends the whole block, wherever it stands.
TEST_F(ResamplerTest, SpeechBlockFraming) {
  auto frameAt = [](Block& b, int half, int frame) { return b.data() + half * 256 + frame * 9; };
  auto endFrame = [&](Block& b, int half, int frame) {
    std::fill_n(frameAt(b, half, frame), 9, std::uint8_t{0});
    frameAt(b, half, frame)[0] = 0x80;
  };
  auto convert = [&](const Block& b) {
    params_ = {};
    params_.init = 1;
    params_.type = RESAMPLE_SPEECH_12K;
    EXPECT_EQ(call(&b), 0);
    return std::vector<std::int16_t>(out_.begin(), out_.begin() + params_.out_count);
  };
  std::mt19937 rng(8);
  Block base;
  for (auto& v : base) v = static_cast<std::uint8_t>(rng() % 0xF0); // no silence frames
  Block a = base;
  endFrame(a, 1, 0);
  const auto full = convert(base);
  const auto firstHalf = convert(a);
  ASSERT_EQ(firstHalf.size(), 336u * 11);
  EXPECT_NE(firstHalf, full);

  Block tailBytes = a; // bytes 252-255 of each half and whatever follows the end frame are not read
  for (int i : {252, 253, 254, 255, 508, 509, 510, 511, 300, 400}) tailBytes[static_cast<std::size_t>(i)] ^= 0x5A;
  EXPECT_EQ(convert(tailBytes), firstHalf);

  Block early = base; // an end frame in the first half stops the block there
  endFrame(early, 0, 3);
  Block earlyOther = early;
  for (std::size_t i = 256; i < 512; ++i) earlyOther[i] = static_cast<std::uint8_t>(rng() % 0xF0);
  const auto stopped = convert(early);
  EXPECT_EQ(convert(earlyOther), stopped);
  // Three frames of 72 samples, then zeros: at 11/12 only the start of the output can be nonzero.
  EXPECT_TRUE(std::any_of(stopped.begin(), stopped.begin() + 216, [](std::int16_t v) { return v != 0; }));
  EXPECT_TRUE(std::all_of(stopped.begin() + 216, stopped.end(), [](std::int16_t v) { return v == 0; }));

  Block notEnd = a; // 0x80 with anything nonzero after it is an ordinary frame
  frameAt(notEnd, 1, 0)[8] = 1;
  EXPECT_NE(convert(notEnd), firstHalf);
}

TEST(ResamplerMath, SaturationAndRounding) {
  struct Case {
    double y;
    std::int16_t want;
  } cases[] = {{40000, 32767},     {-40000, -32767}, {32767.5, 32767}, {32767.4, 32767}, {-32767.5, -32767},
               {-32767.6, -32767}, {0.5, 1},         {-0.5, 0},        {-1.5, -1},       {2.49, 2}};
  for (const auto& c : cases) EXPECT_EQ(saturate(c.y), c.want) << c.y;
}

TEST(ResamplerMath, FilterSumsFromTheNewestSampleOn) {
  // Double addition does not associate: 2^53 + 1 - 2^53 is 0 summed k = 0, 1, 2 but 1 summed the
  // other way, so this pins the order k = 0..15 over x[p - k].
  const double big = 9007199254740992.0;
  std::vector<double> taps(16, 0.0);
  taps[0] = taps[1] = taps[2] = 1.0;
  std::vector<double> x(32, 0.0);
  x[15] = big;
  x[14] = 1.0;
  x[13] = -big;
  int phase = 0;
  std::int16_t out = 99;
  ASSERT_EQ(polyphaseRun(x.data(), 15, 1, taps.data(), 1, 1, phase, &out), 1);
  EXPECT_EQ(out, 0);
}

TEST(ResamplerMath, Level) {
  std::vector<std::int16_t> full(100, -32768), half(100, 16384), silent(100, 0);
  EXPECT_DOUBLE_EQ(blockLevel(full), 0.0);
  EXPECT_NEAR(blockLevel(half), -6.0206, 1e-4);
  EXPECT_EQ(blockLevel(silent), -100.0);
  EXPECT_EQ(blockLevel({}), -100.0);
}

} // namespace
} // namespace quenbar::ratefold
