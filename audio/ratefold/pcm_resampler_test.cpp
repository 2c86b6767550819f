// Tests of the plain-PCM converter: set-up figures per type, input limits and the filters' gain.
#include "audio/ratefold/pcm_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "audio/ratefold/filter_tables.h"
#include "audio/ratefold/polyphase.h"

namespace quenbar::ratefold {
namespace {

// Set-up never reads src, so nullptr is passed. The returned params carry the in_count and
// out_count a call takes and gives.
PcmResampleParams setUp(PcmResampler& r, int type) {
  PcmResampleParams p{};
  p.init = 1;
  p.type = static_cast<std::uint8_t>(type);
  std::vector<std::int16_t> dst(kMaxPcmOutput);
  EXPECT_EQ(r.process(nullptr, dst, p), 0);
  EXPECT_EQ(p.init, 0);
  return p;
}

TEST(PcmResampler, SetUpFiguresByType) {
  struct Case {
    int type, in, out;
  } cases[] = {{0, 720, 670}, {1, 300, 150}, {4, 40, 30}, {2, 670, 470}, {255, 670, 470}};
  for (const auto& c : cases) {
    PcmResampler r;
    const auto p = setUp(r, c.type);
    EXPECT_EQ(p.in_count, c.in) << c.type;
    EXPECT_EQ(p.out_count, c.out) << c.type;
  }
}

TEST(PcmResampler, InputLimitsAndOrder) {
  PcmResampler r;
  std::vector<std::int16_t> src(800, 1000), dst(kMaxPcmOutput, 5);
  PcmResampleParams p{};
  p.in_count = 10;
  // Without a set-up, work_ is null, so the call is rejected.
  EXPECT_EQ(r.process(src.data(), dst, p), -1); // no set-up
  p = setUp(r, 0);
  p.in_count = 700; // the last 20 samples are zero-padded
  EXPECT_EQ(r.process(src.data(), dst, p), 0);
  EXPECT_EQ(p.out_count, 670);
  p.in_count = 721;
  EXPECT_EQ(r.process(src.data(), dst, p), -1);
  p.in_count = -1;
  EXPECT_EQ(r.process(src.data(), dst, p), -1);
  p.in_count = 720;
  // 669 is one short of the 670 that type 0 always writes.
  EXPECT_EQ(r.process(src.data(), std::span(dst).first(669), p), -1);
  EXPECT_EQ(r.process(nullptr, dst, p), 0); // end of the stream
  // The end of the stream freed the work buffer, so conversions now fail until another set-up.
  EXPECT_EQ(r.process(src.data(), dst, p), -1);
}

TEST(PcmResampler, ConstantInputKeepsItsLevel) {
  // The decimating pairs read an off-centre part of their tables, so their phases differ in gain.
  struct Case {
    int type, tolerance;
  } cases[] = {{0, 150}, {1, 150}, {4, 400}, {3, 400}};
  for (const auto [type, tolerance] : cases) {
    PcmResampler r;
    auto p = setUp(r, type);
    const int in = p.in_count;
    std::vector<std::int16_t> src(static_cast<std::size_t>(in), 10000), dst(kMaxPcmOutput);
    // Four calls fill the zeroed history, so the checked second half of the last output comes from
    // input that is all 10000.
    for (int call = 0; call < 4; ++call) {
      p.in_count = in;
      ASSERT_EQ(r.process(src.data(), dst, p), 0);
    }
    ASSERT_GT(p.out_count, 0);
    for (int i = p.out_count / 2; i < p.out_count; ++i)
      EXPECT_NEAR(dst[static_cast<std::size_t>(i)], 10000, tolerance) << type;
  }
}

TEST(PcmResampler, PolyphaseStreamEqualsTheFilterOverAllItsInput) {
  struct Case {
    int type, l, m;
  } cases[] = {{0, 67, 72}, {4, 3, 4}, {2, 47, 67}};
  std::mt19937 rng(4);
  for (const auto& c : cases) {
    PcmResampler r;
    auto p = setUp(r, c.type);
    const int full = p.in_count;
    // The reference input: 16 zeros, then each call's samples padded with zeros to a full call.
    std::vector<double> x(16, 0.0);
    std::vector<std::int16_t> got, dst(kMaxPcmOutput);
    for (int call = 0; call < 6; ++call) {
      // Call 3 is 7 samples short, which checks the converter's zero padding against the zeros
      // added to the reference.
      const int n = call == 3 ? full - 7 : full;
      std::vector<std::int16_t> src(static_cast<std::size_t>(n));
      for (auto& v : src) v = static_cast<std::int16_t>(rng() % 60001) - 30000;
      x.insert(x.end(), src.begin(), src.end());
      x.resize(x.size() + static_cast<std::size_t>(full - n), 0.0);
      p.in_count = n;
      ASSERT_EQ(r.process(src.data(), dst, p), 0);
      got.insert(got.end(), dst.begin(), dst.begin() + p.out_count);
    }
    const FilterTable& t = *findFilterTable(c.l, c.m);
    std::vector<std::int16_t> want;
    // Starting at pos 16 after 16 zeros matches the converter's zeroed history: the first output
    // reads x[1..16], with the first sample at x[16].
    int pos = 16, phase = 0;
    while (want.size() < got.size()) {
      double y = 0;
      for (int k = 0; k < 16; ++k) y += x[static_cast<std::size_t>(pos - k)] * t.h[phase + k * c.l];
      want.push_back(saturate(y));
      phase += c.m;
      // Each output steps the phase by M, and every wrap past L moves to the next input, as
      // polyphaseRun does.
      while (phase >= c.l) {
        phase -= c.l;
        ++pos;
      }
    }
    // 6 calls of 10 groups of L, so 67/72 gives 4020 samples.
    ASSERT_EQ(got.size(), 6u * 10 * static_cast<std::size_t>(c.l));
    EXPECT_EQ(got, want) << c.type;
  }
}

TEST(PcmResampler, HalfBandImpulseResponse) {
  // Even taps show with an impulse on an output input, odd ones (only h[15]) with one in between.
  constexpr double kEven[15] = {-0.0017003969, 0.00293733157, -0.00673009137, 0.0140938879,   -0.0267850358,
                                0.0490989606,  -0.0969383328, 0.315619563,    0.315619563,    -0.0969383328,
                                0.0490989606,  -0.0267850358, 0.0140938879,   -0.00673009137, 0.00293733157};
  // at = 0 puts the impulse on an input that gives an output, and at = 1 puts it on one that does
  // not.
  for (int at : {0, 1}) {
    PcmResampler r;
    auto p = setUp(r, 1);
    std::vector<std::int16_t> src(40, 0), dst(kMaxPcmOutput, 99);
    src[static_cast<std::size_t>(at)] = 20000;
    p.in_count = 40;
    ASSERT_EQ(r.process(src.data(), dst, p), 0);
    ASSERT_EQ(p.out_count, 20);
    for (int j = 0; j < 20; ++j) {
      const int k = 2 * j - at; // the delay of the impulse at output j (input 2j)
      // With at = 0, output 3 has delay 6, so h[6] = kEven[3], and output 15 has delay 30, past
      // the last tap, so 0. With at = 1, only output 8 (delay 15) is nonzero.
      const double h = at == 0 ? (j < 15 ? kEven[j] : 0.0) : (k == 15 ? 0.500808227 : 0.0);
      EXPECT_EQ(dst[static_cast<std::size_t>(j)], saturate(20000 * h)) << "impulse at " << at << " output " << j;
    }
  }
}

TEST(PcmResampler, HalfBandOutputsEverySecondInputFromTheFirst) {
  PcmResampler r;
  auto p = setUp(r, 1);
  std::vector<std::int16_t> src(3, 0), dst(kMaxPcmOutput);
  p.in_count = 3;
  ASSERT_EQ(r.process(src.data(), dst, p), 0);
  // The second call starts with the toggle set, so only its middle input, which is input 5 of the
  // stream, gives an output.
  EXPECT_EQ(p.out_count, 2); // inputs 1 and 3
  p.in_count = 3;
  ASSERT_EQ(r.process(src.data(), dst, p), 0);
  EXPECT_EQ(p.out_count, 1); // input 5 (the toggle carries over)
}

} // namespace
} // namespace quenbar::ratefold
