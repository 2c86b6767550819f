// Group-parallel form of the polyphase FIR. Output o of every group has the same phase and the
// same input offset, so W groups run side by side: their inputs are laid out lane by lane in a
// small buffer and each tap is one vector multiply and add over W lanes, in the order k = 0..15.
#include "audio/ratefold/polyphase_filter.h"

#include <algorithm>
#include <stdexcept>

#include "audio/ratefold/polyphase.h"

namespace quenbar::ratefold {
namespace {

constexpr int kLanes = 4;
using Lanes [[gnu::vector_size(kLanes * sizeof(double)), gnu::may_alias]] = double;
using LaneInts [[gnu::vector_size(kLanes * sizeof(std::int32_t))]] = std::int32_t;

// saturate() on every lane: floor(y + 0.5), or +-32767 beyond +-32767.5.
[[gnu::always_inline]] inline LaneInts saturateLanes(const Lanes& y) {
  Lanes v = y + 0.5;
  v = v > 40000.0 ? Lanes{} + 40000.0 : v; // keeps the conversion below in range
  v = v < -40000.0 ? Lanes{} - 40000.0 : v;
  const Lanes truncated = __builtin_convertvector(__builtin_convertvector(v, LaneInts), Lanes);
  const Lanes floored = truncated > v ? truncated - 1.0 : truncated;
  Lanes r = y >= 32767.5 ? Lanes{} + 32767.0 : floored;
  r = y < -32767.5 ? Lanes{} - 32767.0 : r;
  return __builtin_convertvector(r, LaneInts);
}

[[gnu::always_inline]] inline void runGroups(const double* x, int start, int groups, int l, int m,
                                             const double* taps, const int* offsets, std::int16_t* out) {
  // lanes[i x W + j] = x[first input of group g + j - 15 + i], for i = 0 .. M + 14.
  alignas(32) double lanes[(kMaxPolyphaseM + kTapsPerPhase - 1) * kLanes];
  const int span = m + kTapsPerPhase - 1;
  for (int g = 0; g < groups; g += kLanes) {
    const int live = std::min(kLanes, groups - g);
    for (int j = 0; j < kLanes; ++j) {
      // Lanes past the last group repeat it; their outputs are dropped.
      const double* from = x + start + (g + std::min(j, live - 1)) * m - (kTapsPerPhase - 1);
      for (int i = 0; i < span; ++i) lanes[i * kLanes + j] = from[i];
    }
    std::int16_t* groupOut = out + static_cast<std::ptrdiff_t>(g) * l;
    for (int o = 0; o < l; ++o) {
      const double* h = taps + o * kTapsPerPhase;
      const double* xp = lanes + (offsets[o] + kTapsPerPhase - 1) * kLanes;
      Lanes y = *reinterpret_cast<const Lanes*>(xp) * h[0];
#pragma GCC unroll 16
      for (int k = 1; k < kTapsPerPhase; ++k) y += *reinterpret_cast<const Lanes*>(xp - k * kLanes) * h[k];
      const LaneInts s = saturateLanes(y);
      for (int j = 0; j < live; ++j) groupOut[j * l + o] = static_cast<std::int16_t>(s[j]);
    }
  }
}

void runBaseline(const double* x, int start, int groups, int l, int m, const double* taps, const int* offsets,
                 std::int16_t* out) {
  runGroups(x, start, groups, l, m, taps, offsets, out);
}

[[gnu::target("avx2")]] void runAvx2(const double* x, int start, int groups, int l, int m, const double* taps,
                                     const int* offsets, std::int16_t* out) {
  runGroups(x, start, groups, l, m, taps, offsets, out);
}

} // namespace

std::span<const PolyphaseKernel> polyphaseKernels() {
  static const PolyphaseKernel kAll[] = {{"sse2", runBaseline}, {"avx2", runAvx2}};
  static const std::size_t count = __builtin_cpu_supports("avx2") ? 2 : 1;
  return std::span(kAll, count);
}

PolyphaseFilter::PolyphaseFilter(const FilterTable& table, int m) : l_(table.l), m_(m) {
  if (m < 1 || m > kMaxPolyphaseM) throw std::invalid_argument("polyphase step out of range");
  byPhase_ = polyphaseTaps(table);
  byOutput_.resize(byPhase_.size());
  offsets_.resize(static_cast<std::size_t>(l_));
  // The phase and input offset of each output of a group that starts at phase 0.
  int phase = 0, offset = 0;
  for (int o = 0; o < l_; ++o) {
    std::copy_n(byPhase_.begin() + phase * kTapsPerPhase, kTapsPerPhase, byOutput_.begin() + o * kTapsPerPhase);
    offsets_[static_cast<std::size_t>(o)] = offset;
    phase += m_;
    offset += phase / l_;
    phase %= l_;
  }
}

int PolyphaseFilter::run(const double* x, int start, int groups, int& phase, std::int16_t* out,
                         const PolyphaseKernel* kernel) const {
  // Whole groups from phase 0 are all the converters run; anything else takes the scalar loop.
  if (phase != 0) return polyphaseRun(x, start, groups, byPhase_.data(), l_, m_, phase, out);
  if (groups <= 0) return 0;
  if (kernel == nullptr) kernel = &polyphaseKernels().back();
  kernel->run(x, start, groups, l_, m_, byOutput_.data(), offsets_.data(), out);
  return groups * l_;
}

} // namespace quenbar::ratefold
