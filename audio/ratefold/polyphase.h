// The polyphase FIR in its plain scalar form: 16 taps per phase, summed in double precision in a
// fixed order (no contraction), so the output is the same on every build. The group-parallel
// form the converters run (polyphase_filter.h) matches it sample for sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "audio/ratefold/filter_tables.h"

namespace quenbar::ratefold {

inline constexpr int kTapsPerPhase = 16;

// A filter sum as a 16-bit sample: above 32767.5 (or exactly) 32767, below -32767.5 -32767.
inline std::int16_t saturate(double y) {
  if (y >= 32767.5) return 32767;
  if (y < -32767.5) return -32767;
  return static_cast<std::int16_t>(std::floor(y + 0.5));
}

// Coefficients rearranged by phase: taps[phase * 16 + k] = h[phase + k x L], indices 0..16L-1.
inline std::vector<double> polyphaseTaps(const FilterTable& table) {
  std::vector<double> taps(static_cast<std::size_t>(table.l) * kTapsPerPhase);
  for (int phase = 0; phase < table.l; ++phase)
    for (int k = 0; k < kTapsPerPhase; ++k)
      taps[static_cast<std::size_t>(phase * kTapsPerPhase + k)] = table.h[phase + k * table.l];
  return taps;
}

// Runs groups x L outputs from x[p], p starting at start; reads x[p - 15 .. p]. Returns the
// number of outputs written.
inline int polyphaseRun(const double* x, int start, int groups, const double* taps, int l, int m, int& phase,
                        std::int16_t* out) {
  int p = start;
  const int outputs = groups * l;
  for (int o = 0; o < outputs; ++o) {
    const double* h = taps + phase * kTapsPerPhase;
    const double* xp = x + p;
    double y = 0;
    for (int k = 0; k < kTapsPerPhase; ++k) y += xp[-k] * h[k];
    out[o] = saturate(y);
    phase += m;
    while (phase >= l) {
      phase -= l;
      ++p;
    }
  }
  return outputs;
}

} // namespace quenbar::ratefold
