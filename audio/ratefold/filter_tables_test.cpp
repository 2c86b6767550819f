// Tests of the generated filter tables against their windowed-sinc definition.
#include "audio/ratefold/filter_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>

namespace quenbar::ratefold {
namespace {

double i0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 200; ++k) {
    term *= (x * x / 4) / (double(k) * k);
    sum += term;
  }
  return sum;
}

double definition(const FilterTable& t, int n) {
  const int d = std::max(t.l, t.m);
  const double g = std::min(1.0, double(t.l) / t.m);
  const double arg = (n - t.n / 2.0) / d;
  const double sinc = arg == 0 ? 1 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
  const double r = (2.0 * n - t.n) / t.n;
  return g * sinc * i0(5 * std::sqrt(1 - r * r)) / i0(5);
}

int digitsOf(const FilterTable& t) {
  const bool nine = (t.l == 103 && t.m == 73) || (t.l == 83 && t.m == 78) || (t.l == 43 && t.m == 21) ||
                    (t.l == 47 && t.m == 67) || (t.l == 67 && t.m == 72);
  return nine ? 9 : 7;
}

TEST(FilterTables, LengthsOfEveryPair) {
  struct Case {
    int l, m, n;
  } cases[] = {{83, 78, 1328}, {43, 21, 946}, {103, 73, 1648}, {32, 23, 512},  {11, 12, 192},
               {8, 7, 128},    {11, 8, 176},  {47, 67, 1072},  {67, 72, 1152}, {3, 4, 64}};
  for (const auto& c : cases) {
    const FilterTable* t = findFilterTable(c.l, c.m);
    ASSERT_NE(t, nullptr) << c.l << "/" << c.m;
    EXPECT_EQ(t->n, c.n);
    EXPECT_GE(t->n + 1, 16 * c.l); // the FIR reads indices 0..16L-1
  }
  EXPECT_EQ(findFilterTable(2, 3), nullptr);
}

TEST(FilterTables, ValuesAreTheRoundedDefinition) {
  for (int i = 0; i < kFilterTableCount; ++i) {
    const FilterTable& t = kFilterTables[i];
    const int d = std::max(t.l, t.m);
    const int digits = digitsOf(t);
    // The peak is 1 for interpolating pairs and L/M, rounded, for decimating ones.
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.*e", digits - 1, std::min(1.0, double(t.l) / t.m));
    EXPECT_EQ(t.h[t.n / 2], std::strtod(peak, nullptr)) << t.l << "/" << t.m;
    for (int n = 0; n <= t.n; ++n) {
      const int offset = n - t.n / 2;
      if (offset != 0 && offset % d == 0) {
        ASSERT_EQ(t.h[n], 0.0) << t.l << "/" << t.m << " n " << n;
        continue;
      }
      ASSERT_EQ(t.h[n], t.h[t.n - n]) << "symmetric";
      // Stored with exactly the pair's significant digits...
      char text[40];
      std::snprintf(text, sizeof text, "%.*e", digits - 1, t.h[n]);
      ASSERT_EQ(std::strtod(text, nullptr), t.h[n]) << t.l << "/" << t.m << " n " << n;
      // ...and within half a unit of the last digit of the definition.
      const double want = definition(t, n);
      const double unit = std::pow(10.0, std::floor(std::log10(std::abs(want))) - (digits - 1));
      ASSERT_LE(std::abs(t.h[n] - want), 0.5 * unit * (1 + 1e-6)) << t.l << "/" << t.m << " n " << n;
    }
  }
}

} // namespace
} // namespace quenbar::ratefold
