// Tests of the generated filter tables: coefficients at known indices against values worked out
// once to high precision and written down here, the sinc's zeros, symmetry and rounding.
#include "audio/ratefold/filter_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quenbar::ratefold {
namespace {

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

// Per pair: next to the ends, a quarter in, either side of and at the centre (1, or L/M for the
// decimating pairs), the middle of the second side lobe and the last index the filter reads.
// Worked out with 50-digit arithmetic and rounded to the pair's 9 or 7 significant digits.
TEST(FilterTables, GoldenCoefficients) {
  struct Golden {
    int l, m, n;
    double h;
  } golden[] = {
      {83, 78, 1, -5.64039052e-5},  {83, 78, 335, -5.08778426e-3},  {83, 78, 663, 9.99756176e-1},
      {83, 78, 664, 1.00000000},    {83, 78, 788, -1.96943021e-1},  {83, 78, 1327, -5.64039052e-5},
      {43, 21, 1, 7.97731449e-5},   {43, 21, 239, -3.22244971e-2},  {43, 21, 472, 9.99100629e-1},
      {43, 21, 473, 1.00000000},    {43, 21, 537, -2.05125299e-1},  {43, 21, 687, 2.89001057e-3},
      {103, 73, 1, -4.52779947e-5}, {103, 73, 415, -4.08673311e-3}, {103, 73, 823, 9.99841667e-1},
      {103, 73, 824, 1.00000000},   {103, 73, 978, -1.96776916e-1}, {103, 73, 1647, -4.52779947e-5},
      {32, 23, 1, -1.508234e-4},    {32, 23, 131, -1.346444e-2},    {32, 23, 255, 9.983604e-1},
      {32, 23, 256, 1.000000},      {32, 23, 304, -1.960618e-1},    {32, 23, 511, -1.508234e-4},
      {11, 12, 1, -3.970464e-4},    {11, 12, 51, -3.281412e-2},     {11, 12, 95, 9.060117e-1},
      {11, 12, 96, 9.166667e-1},    {11, 12, 114, -1.797234e-1},    {11, 12, 175, 6.749470e-3},
      {8, 7, 1, -6.833399e-4},      {8, 7, 35, -5.014004e-2},       {8, 7, 63, 9.739641e-1},
      {8, 7, 64, 1.000000},         {8, 7, 76, -1.960618e-1},       {8, 7, 127, -6.833399e-4},
      {11, 8, 1, -4.771506e-4},     {11, 8, 47, -3.874764e-2},      {11, 8, 87, 9.861764e-1},
      {11, 8, 88, 1.000000},        {11, 8, 104, -2.010853e-1},     {11, 8, 175, -4.771506e-4},
      {47, 67, 1, -4.92453709e-5},  {47, 67, 271, -4.43783062e-3},  {47, 67, 535, 7.01230062e-1},
      {47, 67, 536, 7.01492537e-1}, {47, 67, 636, -1.38295034e-1},  {47, 67, 751, -2.92483404e-2},
      {67, 72, 1, -6.06872757e-5},  {67, 72, 291, -5.47094919e-3},  {67, 72, 575, 9.30254047e-1},
      {67, 72, 576, 9.30555556e-1}, {67, 72, 684, -1.82446442e-1},  {67, 72, 1071, 2.07994237e-3},
      {3, 4, 1, -1.137958e-3},      {3, 4, 19, -3.541734e-2},       {3, 4, 31, 6.737658e-1},
      {3, 4, 32, 7.500000e-1},      {3, 4, 38, -1.470464e-1},       {3, 4, 47, -2.684792e-2},
  };
  for (const auto& g : golden) {
    const FilterTable* t = findFilterTable(g.l, g.m);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->h[g.n], g.h) << g.l << "/" << g.m << " h[" << g.n << "]";
  }
}

TEST(FilterTables, SincZerosAreExactZerosAndNoOtherValueIs) {
  // 3/4 written out: D = 4, centre 32.
  const FilterTable& small = *findFilterTable(3, 4);
  std::vector<int> zeros;
  for (int n = 0; n <= small.n; ++n)
    if (small.h[n] == 0.0) zeros.push_back(n);
  EXPECT_EQ(zeros, (std::vector<int>{0, 4, 8, 12, 16, 20, 24, 28, 36, 40, 44, 48, 52, 56, 60, 64}));

  // Every pair: exactly 0 where n - N/2 is a nonzero multiple of max(L, M) (43/21 has 22 such
  // points, the others 16), and nonzero everywhere else.
  for (int i = 0; i < kFilterTableCount; ++i) {
    const FilterTable& t = kFilterTables[i];
    const int d = std::max(t.l, t.m);
    int count = 0;
    for (int n = 0; n <= t.n; ++n) {
      const int offset = n - t.n / 2;
      const bool zero = offset != 0 && offset % d == 0;
      count += zero;
      ASSERT_EQ(t.h[n] == 0.0, zero) << t.l << "/" << t.m << " h[" << n << "] = " << t.h[n];
    }
    EXPECT_EQ(count, t.l == 43 ? 22 : 16) << t.l << "/" << t.m;
  }
}

TEST(FilterTables, SymmetricAndRoundedToTheirDigits) {
  for (int i = 0; i < kFilterTableCount; ++i) {
    const FilterTable& t = kFilterTables[i];
    const bool nine = (t.l == 103 && t.m == 73) || (t.l == 83 && t.m == 78) || (t.l == 43 && t.m == 21) ||
                      (t.l == 47 && t.m == 67) || (t.l == 67 && t.m == 72);
    const int digits = nine ? 9 : 7;
    for (int n = 0; n <= t.n; ++n) {
      ASSERT_EQ(t.h[n], t.h[t.n - n]) << t.l << "/" << t.m << " h[" << n << "]";
      char text[40];
      std::snprintf(text, sizeof text, "%.*e", digits - 1, t.h[n]);
      ASSERT_EQ(std::strtod(text, nullptr), t.h[n]) << t.l << "/" << t.m << " h[" << n << "] has more digits";
    }
  }
}

} // namespace
} // namespace quenbar::ratefold
