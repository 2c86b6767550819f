// The block converter behind Resampling: decodes a recorder block through tlv_dec and converts
// its rate with the polyphase FIR, carrying residual input and phase from call to call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/ratefold/polyphase_filter.h"
#include "audio/ratefold/ratefold.h"

namespace quenbar::ratefold {

inline constexpr int kHalfTaps = 8;           // H: half the taps of one phase
inline constexpr int kMaxBlockSamples = 7168; // most samples one block decodes to
inline constexpr int kBlockBytes = 512;
inline constexpr int kWorkEntries = 2 * (kMaxBlockSamples + kHalfTaps);

// Level of decoded samples in dB against full scale; -100.0 for no samples or silence.
double blockLevel(std::span<const std::int16_t> samples);

class Resampler {
public:
  Resampler();
  ~Resampler();

  // One call of the protocol: block is 512 bytes, or nullptr for the flush. Returns 0, or -1 when
  // the work buffer cannot be allocated, when no stream is set up, when the block would overrun
  // the work buffer (the caller ignored pending) or when out cannot hold this pass's output.
  // On -1 nothing is written to out, out_count is 0 and the stream is unchanged.
  int process(const std::uint8_t* block, std::span<std::int16_t> out, ResampleParams& params);

  bool configured() const { return work_ != nullptr; }
  int residual() const { return residual_; }
  int phase() const { return phase_; }

private:
  int setUp(const ResampleParams& params);
  int decode(const std::uint8_t* block, std::int16_t* samples) const;
  void filterAndSlide(int groups, bool newBlock, int count, std::int16_t* out, ResampleParams& params);

  std::unique_ptr<double[]> work_;
  PolyphaseFilter filter_;
  int type_ = 0;
  int l_ = 0;
  int m_ = 0;
  int phase_ = 0;
  int groups_ = 0;
  int residual_ = 0;
  int count_ = kMaxBlockSamples;
  int speechSamples_ = 0;
};

} // namespace quenbar::ratefold
