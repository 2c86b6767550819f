// ResamplingPCM2PCM's conversions: 10 groups a call with the polyphase FIR, or the half-band 2:1.
#include "audio/ratefold/pcm_resampler.h"

#include <algorithm>
#include <exception>
#include <new>

#include "audio/ratefold/polyphase.h"

namespace quenbar::ratefold {
namespace {

// A call takes 10 groups of M inputs and gives 10 groups of L outputs, so 67/72 takes 720 samples
// and returns 670.
constexpr int kGroupsPerCall = 10;

// Symmetric about h[15]; every odd index but 15 is 0 (h[30] = h[0] is not used).
constexpr double kHalfBand[30] = {
    -0.0017003969, 0, 0.00293733157, 0, -0.00673009137, 0,           0.0140938879,   0, -0.0267850358, 0,
    0.0490989606,  0, -0.0969383328, 0, 0.315619563,    0.500808227, 0.315619563,    0, -0.0969383328, 0,
    0.0490989606,  0, -0.0267850358, 0, 0.0140938879,   0,           -0.00673009137, 0, 0.00293733157, 0,
};

} // namespace

PcmResampler::PcmResampler() = default;
PcmResampler::~PcmResampler() = default;

int PcmResampler::process(const std::int16_t* src, std::span<std::int16_t> dst, PcmResampleParams& params) {
  if (params.init != 0) {
    type_ = params.type;
    if (type_ == 0) {
      l_ = 67, m_ = 72;
    } else if (type_ == 1) {
      l_ = 15, m_ = 30;
    } else if (type_ == 4) {
      l_ = 3, m_ = 4;
    } else {
      l_ = 47, m_ = 67;
    }
    // work_ is dropped before the filter is built, so a set-up that fails leaves it null and every
    // later conversion returns -1.
    work_.reset();
    try {
      // Type 1 has no table lookup. Its filter stays default-built and only halfBand runs for it.
      filter_ = type_ == 1 ? PolyphaseFilter{} : PolyphaseFilter(*findFilterTable(l_, m_), m_);
    } catch (const std::exception&) {
      return -1; // no exception leaves the library
    }
    const int entries = l_ + 2 * (kGroupsPerCall * m_ + 8);
    work_.reset(new (std::nothrow) double[static_cast<std::size_t>(entries)]);
    if (!work_) return -1;
    // The first l_ + 16 entries are the history ahead of each call's input. Zeroing them starts
    // the stream from silence.
    std::fill_n(work_.get(), l_ + 16, 0.0);
    phase_ = 0;
    params.init = 0;
    params.in_count = kGroupsPerCall * m_;
    params.out_count = type_ == 1 ? kGroupsPerCall * m_ / 2 : kGroupsPerCall * l_;
    return 0;
  }
  // With work_ freed, every conversion after this returns -1 until the next set-up.
  if (src == nullptr) {
    work_.reset();
    params.out_count = 0;
    return 0;
  }
  const int capacity = kGroupsPerCall * m_;
  if (!work_ || params.in_count < 0 || params.in_count > capacity) {
    params.out_count = 0;
    return -1;
  }
  // For the half-band, (in_count + 1) / 2 is the most a call can write, since the toggle carries
  // over. Three inputs give 2 or 1 outputs.
  const int needed = type_ == 1 ? (params.in_count + 1) / 2 : kGroupsPerCall * l_;
  if (static_cast<std::size_t>(needed) > dst.size()) {
    params.out_count = 0;
    return -1;
  }
  double* x = work_.get();
  const int start = l_ + 16;
  std::copy_n(src, params.in_count, x + start);
  // A short call is padded with zeros to a full call, so the polyphase path still returns 10 x L
  // outputs.
  std::fill(x + start + params.in_count, x + start + capacity, 0.0);
  if (type_ == 1) {
    params.out_count = halfBand(x + start, params.in_count, dst.data());
    return 0;
  }
  params.out_count = filter_.run(x, start, kGroupsPerCall, phase_, dst.data());
  // After whole groups, the read position has moved on by capacity and phase_ is back at 0. Moving
  // the last start samples to the front puts the next call's first read at start again.
  std::copy(x + capacity, x + capacity + start, x);
  return 0;
}

// delay_[k - 1] holds x[i - k], so y is the 30-tap sum. The toggle keeps inputs 1, 3, 5 and so on
// of the whole stream.
int PcmResampler::halfBand(const double* x, int n, std::int16_t* out) {
  int written = 0;
  for (int i = 0; i < n; ++i) {
    double y = kHalfBand[0] * x[i];
    for (int k = 1; k < 30; ++k) y += kHalfBand[k] * delay_[k - 1];
    std::copy_backward(delay_, delay_ + 28, delay_ + 29);
    delay_[0] = x[i];
    toggle_ = !toggle_;
    if (toggle_) out[written++] = saturate(y);
  }
  return written;
}

} // namespace quenbar::ratefold
