// Tests of the plain-PCM converter: set-up figures per type, input limits and the filters' gain.
#include "audio/ratefold/pcm_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quenbar::ratefold {
namespace {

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
  EXPECT_EQ(r.process(src.data(), dst, p), -1);  // no set-up
  p = setUp(r, 0);
  p.in_count = 700;  // the last 20 samples are zero-padded
  EXPECT_EQ(r.process(src.data(), dst, p), 0);
  EXPECT_EQ(p.out_count, 670);
  p.in_count = 721;
  EXPECT_EQ(r.process(src.data(), dst, p), -1);
  p.in_count = -1;
  EXPECT_EQ(r.process(src.data(), dst, p), -1);
  p.in_count = 720;
  EXPECT_EQ(r.process(src.data(), std::span(dst).first(669), p), -1);
  EXPECT_EQ(r.process(nullptr, dst, p), 0);  // end of the stream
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
    for (int call = 0; call < 4; ++call) {
      p.in_count = in;
      ASSERT_EQ(r.process(src.data(), dst, p), 0);
    }
    ASSERT_GT(p.out_count, 0);
    for (int i = p.out_count / 2; i < p.out_count; ++i) EXPECT_NEAR(dst[static_cast<std::size_t>(i)], 10000, tolerance) << type;
  }
}

TEST(PcmResampler, HalfBandOutputsEverySecondInputFromTheFirst) {
  PcmResampler r;
  auto p = setUp(r, 1);
  std::vector<std::int16_t> src(3, 0), dst(kMaxPcmOutput);
  p.in_count = 3;
  ASSERT_EQ(r.process(src.data(), dst, p), 0);
  EXPECT_EQ(p.out_count, 2);  // inputs 1 and 3
  p.in_count = 3;
  ASSERT_EQ(r.process(src.data(), dst, p), 0);
  EXPECT_EQ(p.out_count, 1);  // input 5 (the toggle carries over)
}

}  // namespace
}  // namespace quenbar::ratefold
