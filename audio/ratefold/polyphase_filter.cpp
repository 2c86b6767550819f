// Group-parallel form of the polyphase FIR. Output o of every group has the same phase and the
// same input offset, so W groups run side by side: their inputs are laid out lane by lane in a
// small buffer and each tap is one vector multiply and add over W lanes, in the order k = 0..15.
#include "audio/ratefold/polyphase_filter.h"

#include <algorithm>
#include <stdexcept>

#include "audio/ratefold/polyphase.h"

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace quenbar::ratefold {
namespace {

#if defined(__x86_64__)

// W groups side by side: W doubles and W 32-bit results per vector.
template <int W> struct LaneTypes;
template <> struct LaneTypes<4> {
  using Doubles [[gnu::vector_size(32), gnu::may_alias]] = double;
  using Ints [[gnu::vector_size(16)]] = std::int32_t;
};
template <> struct LaneTypes<8> {
  using Doubles [[gnu::vector_size(64), gnu::may_alias]] = double;
  using Ints [[gnu::vector_size(32)]] = std::int32_t;
};

// saturate() on every lane, exactly: clamping y + 0.5 to +-32767 before the floor gives the same
// result for every y (y + 0.5 reaches 32767 only from y >= 32767.5 and stays below 32768), and
// adding and taking away 1.5 x 2^52 rounds a double of that range to the nearest integer exactly.
template <int W>
[[gnu::always_inline]] inline void saturateLanes(const typename LaneTypes<W>::Doubles& y,
                                                 typename LaneTypes<W>::Ints& result) {
  using Doubles = typename LaneTypes<W>::Doubles;
  constexpr double kRound = 6755399441055744.0;
  Doubles v = y + 0.5;
  v = v < -32767.0 ? Doubles{} - 32767.0 : v;
  v = v > 32767.0 ? Doubles{} + 32767.0 : v;
  const Doubles nearest = (v + kRound) - kRound;
  const Doubles floored = nearest > v ? nearest - 1.0 : nearest;
  result = __builtin_convertvector(floored, typename LaneTypes<W>::Ints);
}

// Four results of lanes j .. j + 3.
template <int W> [[gnu::always_inline]] inline __m128i quarter(const typename LaneTypes<W>::Ints& v, int j) {
  if constexpr (W == 4) {
    return reinterpret_cast<__m128i>(v);
  } else {
    using Four [[gnu::vector_size(16)]] = std::int32_t;
    const Four part = j == 0 ? __builtin_shufflevector(v, v, 0, 1, 2, 3) : __builtin_shufflevector(v, v, 4, 5, 6, 7);
    return reinterpret_cast<__m128i>(part);
  }
}

// Outputs o .. o + N - 1 of W groups. N independent sums keep the adder busy while each waits on
// its own previous term; every sum still adds its terms in the order k = 0..15. (More sums run
// out of registers.)
template <int W, int N>
[[gnu::always_inline]] inline void runOutputs(const double* lanes, const double* taps, const int* offsets, int o, int l,
                                              int live, std::int16_t* groupOut) {
  using Doubles = typename LaneTypes<W>::Doubles;
  Doubles y[N];
  const double* xp[N];
  const double* h[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) {
    h[n] = taps + (o + n) * kTapsPerPhase;
    xp[n] = lanes + (offsets[o + n] + kTapsPerPhase - 1) * W;
    y[n] = *reinterpret_cast<const Doubles*>(xp[n]) * h[n][0];
  }
#pragma GCC unroll 16
  for (int k = 1; k < kTapsPerPhase; ++k)
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) y[n] += *reinterpret_cast<const Doubles*>(xp[n] - k * W) * h[n][k];
  typename LaneTypes<W>::Ints s[N];
#pragma GCC unroll 4
  for (int n = 0; n < N; ++n) saturateLanes<W>(y[n], s[n]);
#pragma GCC unroll 2
  for (int j = 0; j < W; j += 4) {
    const int quarterLive = std::min(4, live - j);
    if (quarterLive <= 0) break;
    std::int16_t* quarterOut = groupOut + j * l;
    if constexpr (N == 4) {
      if (quarterLive == 4) {
        // Transposed, four outputs of one group lie side by side: one 8-byte store per group.
        const __m128i s0 = quarter<W>(s[0], j), s1 = quarter<W>(s[1], j);
        const __m128i s2 = quarter<W>(s[2], j), s3 = quarter<W>(s[3], j);
        const __m128i t0 = _mm_unpacklo_epi32(s0, s1), t1 = _mm_unpacklo_epi32(s2, s3);
        const __m128i t2 = _mm_unpackhi_epi32(s0, s1), t3 = _mm_unpackhi_epi32(s2, s3);
        const __m128i g01 = _mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        const __m128i g23 = _mm_packs_epi32(_mm_unpacklo_epi64(t2, t3), _mm_unpackhi_epi64(t2, t3));
        // The output rows are only 2-byte aligned: 8-byte stores that take any address.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(quarterOut + o), g01);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(quarterOut + l + o), _mm_unpackhi_epi64(g01, g01));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(quarterOut + 2 * l + o), g23);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(quarterOut + 3 * l + o), _mm_unpackhi_epi64(g23, g23));
        continue;
      }
    }
#pragma GCC unroll 4
    for (int n = 0; n < N; ++n) {
      alignas(16) std::int32_t v[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(v), quarter<W>(s[n], j));
      for (int i = 0; i < quarterLive; ++i) quarterOut[i * l + o + n] = static_cast<std::int16_t>(v[i]);
    }
  }
}

template <int W>
[[gnu::always_inline]] inline void runGroups(const double* x, int start, int groups, int l, int m, const double* taps,
                                             const int* offsets, std::int16_t* out) {
  using Doubles = typename LaneTypes<W>::Doubles;
  // lanes[i x W + j] = x[first input of group g + j - 15 + i], for i = 0 .. M + 14.
  alignas(64) double lanes[(kMaxPolyphaseM + kTapsPerPhase - 1) * W];
  const int span = m + kTapsPerPhase - 1;
  for (int g = 0; g < groups; g += W) {
    const int live = std::min(W, groups - g);
    // Lanes past the last group repeat it; their outputs are dropped.
    const double* from[W];
    for (int j = 0; j < W; ++j) from[j] = x + start + (g + std::min(j, live - 1)) * m - (kTapsPerPhase - 1);
    // Whole-vector stores, so that the loads below are forwarded from them.
    for (int i = 0; i < span; ++i) {
      Doubles column;
#pragma GCC unroll 8
      for (int j = 0; j < W; ++j) column[j] = from[j][i];
      *reinterpret_cast<Doubles*>(lanes + i * W) = column;
    }
    std::int16_t* groupOut = out + static_cast<std::ptrdiff_t>(g) * l;
    int o = 0;
    for (; o + 4 <= l; o += 4) runOutputs<W, 4>(lanes, taps, offsets, o, l, live, groupOut);
    for (; o < l; ++o) runOutputs<W, 1>(lanes, taps, offsets, o, l, live, groupOut);
  }
}

void runBaseline(const double* x, int start, int groups, int l, int m, const double* taps, const int* offsets,
                 std::int16_t* out) {
  runGroups<4>(x, start, groups, l, m, taps, offsets, out);
}

[[gnu::target("avx2")]] void runAvx2(const double* x, int start, int groups, int l, int m, const double* taps,
                                     const int* offsets, std::int16_t* out) {
  runGroups<4>(x, start, groups, l, m, taps, offsets, out);
}

[[gnu::target("avx512f")]] void runAvx512(const double* x, int start, int groups, int l, int m, const double* taps,
                                          const int* offsets, std::int16_t* out) {
  runGroups<8>(x, start, groups, l, m, taps, offsets, out);
}

#else

// Elsewhere the scalar loop, one output at a time.
void runScalar(const double* x, int start, int groups, int l, int m, const double* taps, const int* offsets,
               std::int16_t* out) {
  for (int g = 0; g < groups; ++g)
    for (int o = 0; o < l; ++o) {
      const double* xp = x + start + g * m + offsets[o];
      const double* h = taps + o * kTapsPerPhase;
      double y = 0;
      for (int k = 0; k < kTapsPerPhase; ++k) y += xp[-k] * h[k];
      *out++ = saturate(y);
    }
}

#endif

} // namespace

std::span<const PolyphaseKernel> polyphaseKernels() {
#if defined(__x86_64__)
  static const PolyphaseKernel kAll[] = {{"sse2", runBaseline}, {"avx2", runAvx2}, {"avx512f", runAvx512}};
  static const std::size_t count = !__builtin_cpu_supports("avx2") ? 1 : !__builtin_cpu_supports("avx512f") ? 2 : 3;
  return std::span(kAll, count);
#else
  static const PolyphaseKernel kAll[] = {{"scalar", runScalar}};
  return kAll;
#endif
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
