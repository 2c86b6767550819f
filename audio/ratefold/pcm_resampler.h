// The plain-PCM converter behind ResamplingPCM2PCM: fixed polyphase factors, or a 2:1 half-band.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/ratefold/polyphase_filter.h"
#include "audio/ratefold/ratefold.h"

namespace quenbar::ratefold {

inline constexpr int kMaxPcmOutput = 670; // 10 groups of 67

class PcmResampler {
public:
  PcmResampler();
  ~PcmResampler();

  // One call: set-up when init is set, end of the stream when src is nullptr, else one conversion
  // of in_count samples. Returns 0, or -1 on allocation failure, with no set-up, for an in_count
  // outside 0..the number a call takes, or when dst cannot hold the output.
  int process(const std::int16_t* src, std::span<std::int16_t> dst, PcmResampleParams& params);

private:
  int halfBand(const double* x, int n, std::int16_t* out);

  std::unique_ptr<double[]> work_;
  PolyphaseFilter filter_;
  int type_ = 0;
  int l_ = 0;
  int m_ = 0;
  int phase_ = 0;
  // The half-band delay line and output toggle live from load to unload, not per stream.
  double delay_[29]{};
  bool toggle_ = false;
};

} // namespace quenbar::ratefold
