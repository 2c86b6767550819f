// The group-parallel filter against the scalar loop it replaces: identical samples for every
// table, every compiled form, every group count and inputs that saturate both ways.
#include "audio/ratefold/polyphase_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio/ratefold/filter_tables.h"
#include "audio/ratefold/polyphase.h"

namespace quenbar::ratefold {
namespace {

// Runs both forms over the same input; returns the first differing output, or -1.
int firstDifference(const FilterTable& table, const std::vector<double>& x, int start, int groups,
                    const PolyphaseKernel& kernel) {
  const auto taps = polyphaseTaps(table);
  std::vector<std::int16_t> want(static_cast<std::size_t>(groups * table.l) + 8, 0x1234);
  std::vector<std::int16_t> got(want.size(), 0x1234);
  int wantPhase = 0, gotPhase = 0;
  const int wantCount = polyphaseRun(x.data(), start, groups, taps.data(), table.l, table.m, wantPhase, want.data());
  const PolyphaseFilter filter(table, table.m);
  const int gotCount = filter.run(x.data(), start, groups, gotPhase, got.data(), &kernel);
  EXPECT_EQ(gotCount, wantCount);
  EXPECT_EQ(gotPhase, wantPhase);
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i]) return static_cast<int>(i); // includes the guard past the last output
  return -1;
}

enum class Signal { Noise, FullScaleSquare, Impulses, Quiet };

std::vector<double> signal(Signal kind, std::size_t n, std::mt19937& rng) {
  std::vector<double> x(n);
  std::uniform_int_distribution<int> sample(-32768, 32767);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
    case Signal::Noise: x[i] = sample(rng); break;
    // Runs of +-full scale drive the interpolating filters past +-32767.5 (their overshoot).
    case Signal::FullScaleSquare: x[i] = (i / 7) % 2 ? 32767.0 : -32768.0; break;
    case Signal::Impulses: x[i] = rng() % 37 == 0 ? sample(rng) : 0.0; break;
    case Signal::Quiet: x[i] = static_cast<double>(static_cast<int>(rng() % 5) - 2); break;
    }
  }
  return x;
}

TEST(PolyphaseFilter, EqualsTheScalarLoopForEveryTableAndForm) {
  std::mt19937 rng(5);
  for (const PolyphaseKernel& kernel : polyphaseKernels()) {
    for (int t = 0; t < kFilterTableCount; ++t) {
      const FilterTable& table = kFilterTables[t];
      // Group counts below, at and past the lane width, and those of the block types.
      for (int groups : {1, 2, 3, 4, 5, 7, 8, 17, 18, 58, 64}) {
        for (Signal kind : {Signal::Noise, Signal::FullScaleSquare, Signal::Impulses, Signal::Quiet}) {
          const int start = 16;
          const auto x = signal(kind, static_cast<std::size_t>(start + groups * table.m + 16), rng);
          ASSERT_EQ(firstDifference(table, x, start, groups, kernel), -1)
              << kernel.name << " " << table.l << "/" << table.m << " groups " << groups << " signal "
              << static_cast<int>(kind);
        }
      }
    }
  }
}

TEST(PolyphaseFilter, SaturatesAndRoundsEveryLaneAsTheScalarLoop) {
  // A one-tap filter passes its input through, so each output is saturate(x) of one chosen value.
  std::vector<double> h(17, 0.0);
  h[0] = 1.0;
  const FilterTable identity{1, 1, 16, h.data()};
  const double values[] = {32767.5,
                           32767.499999999996,
                           32768.0,
                           1e300,
                           32766.5,
                           0.5,
                           0.49999999999999994,
                           -0.5,
                           -0.5000000000000001,
                           -1.5,
                           -2.5,
                           -32767.5,
                           -32767.500000000004,
                           -32768.0,
                           -1e300,
                           2.5,
                           0.0,
                           -0.0,
                           123.25,
                           -123.75};
  for (const PolyphaseKernel& kernel : polyphaseKernels()) {
    std::vector<double> x(15, 0.0);
    x.insert(x.end(), std::begin(values), std::end(values));
    const int groups = static_cast<int>(std::size(values));
    EXPECT_EQ(firstDifference(identity, x, 15, groups, kernel), -1) << kernel.name;
  }
}

TEST(PolyphaseFilter, KeepsTheOrderOfTheSum) {
  // 2^53 + 1 - 2^53 sums to 0 from the newest sample on, to 1 the other way round; lanes must not
  // regroup the sum.
  const double big = 9007199254740992.0;
  std::vector<double> h(17, 0.0);
  h[0] = h[1] = h[2] = 1.0;
  const FilterTable t{1, 1, 16, h.data()};
  std::vector<double> x(40, 0.0);
  for (int g = 0; g < 6; ++g) {
    x[static_cast<std::size_t>(17 + g)] = g % 3 == 0 ? big : g % 3 == 1 ? 1.0 : -big;
  }
  for (const PolyphaseKernel& kernel : polyphaseKernels())
    EXPECT_EQ(firstDifference(t, x, 15, 12, kernel), -1) << kernel.name;
}

TEST(PolyphaseFilter, AGroupThatStartsMidWayTakesTheScalarLoop) {
  const FilterTable& table = *findFilterTable(103, 73);
  std::mt19937 rng(7);
  const auto x = signal(Signal::Noise, 16 + 4 * 73 + 16, rng);
  const auto taps = polyphaseTaps(table);
  std::vector<std::int16_t> want(4 * 103), got(4 * 103);
  int wantPhase = 40, gotPhase = 40;
  polyphaseRun(x.data(), 16, 3, taps.data(), 103, 73, wantPhase, want.data());
  PolyphaseFilter(table, 73).run(x.data(), 16, 3, gotPhase, got.data());
  EXPECT_EQ(got, want);
  EXPECT_EQ(gotPhase, wantPhase);
}

} // namespace
} // namespace quenbar::ratefold
