// The polyphase FIR of polyphase.h, run several groups at a time: each SIMD lane computes one
// group's output, with the same products summed in the same order as the scalar loop, so the
// samples are identical; the instruction set is chosen once at run time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/ratefold/filter_tables.h"

namespace quenbar::ratefold {

// The largest M the group buffer takes (every table's M is below it).
inline constexpr int kMaxPolyphaseM = 96;

// One compiled form of the group loop; see PolyphaseFilter::run for the arguments.
struct PolyphaseKernel {
  const char* name;
  void (*run)(const double* x, int start, int groups, int l, int m, const double* taps, const int* offsets,
              std::int16_t* out);
};

// The forms this processor can run, the baseline (SSE2 on x86-64) first; the last is the one used.
std::span<const PolyphaseKernel> polyphaseKernels();

class PolyphaseFilter {
public:
  PolyphaseFilter() = default;
  // Taps 0..16L-1 of table, read with step m. Throws std::bad_alloc, or std::invalid_argument for
  // an m outside 1..kMaxPolyphaseM.
  PolyphaseFilter(const FilterTable& table, int m);

  // As polyphaseRun: groups x L outputs from x[start], reading x[start - 15 ..]. Returns the
  // number of outputs written; phase is carried as there. kernel picks a form (tests only).
  int run(const double* x, int start, int groups, int& phase, std::int16_t* out,
          const PolyphaseKernel* kernel = nullptr) const;

private:
  std::vector<double> byPhase_;  // the scalar loop's layout, for a group that starts mid-way
  std::vector<double> byOutput_; // taps of output o of a group: h[phase(o) + k x L], k = 0..15
  std::vector<int> offsets_;     // input position of output o relative to its group's first
  int l_ = 0;
  int m_ = 0;
};

} // namespace quenbar::ratefold
