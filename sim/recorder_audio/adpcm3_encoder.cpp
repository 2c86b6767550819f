// The 3-bit block ADPCM encoder: see adpcm3_encoder.h.
#include "sim/recorder_audio/adpcm3_encoder.h"

#include <algorithm>
#include <cstdlib>

namespace quenbar::sim {

using namespace proto;

namespace {

// Packs 3-bit codes LSB first into words from word 3 on, as the decoder reads them.
class CodeWriter {
public:
  // put only sets bits, so the block must start zeroed, as encodeBlock's block is.
  explicit CodeWriter(AdpcmBlockBytes& block) : block_(block) {}
  void put(unsigned code) {
    // bit_ runs across calls, so code i takes bits 3i to 3i+2 counted from byte 6. The third code
    // takes bits 6 and 7 of byte 6 and bit 0 of byte 7.
    for (int b = 0; b < 3; ++b, ++bit_) {
      if ((code >> b) & 1u) block_[6 + bit_ / 8] |= static_cast<std::uint8_t>(1u << (bit_ % 8));
    }
  }

private:
  AdpcmBlockBytes& block_;
  std::size_t bit_ = 0;
};

// Rounds half away from zero. For example, pcm 100 gives 8217, which decodes back to 100; pcm -100
// gives 8167; pcm 1 gives 8192; pcm -32768 gives 0.
std::int16_t toTarget(std::int16_t pcm) {
  // Inverse of the decoder's (x - 8192) x 4, rounded to the nearest 14-bit value.
  const int t = 8192 + (pcm >= 0 ? (pcm + 2) / 4 : -((-pcm + 1) / 4));
  return static_cast<std::int16_t>(std::clamp(t, 0, kAdpcmMaxSample));
}

} // namespace

// The predictor starts at 8192, which the decoder maps to sample 0. The state then carries from
// block to block.
Adpcm3Encoder::Adpcm3Encoder(AdpcmForm form) : form_(form) {
  state_.step = 16;
  state_.x1 = 8192;
  state_.x2 = 8192;
}

// The header records the state before the block's first sample, so a decoder can start each block
// from it. Each sample greedily takes the code whose next output is closest, and a tie keeps the
// lower code. Samples past pcm's end target 8192, which is silence.
AdpcmBlockBytes Adpcm3Encoder::encodeBlock(std::span<const std::int16_t> pcm) {
  AdpcmBlockBytes block{};
  writeAdpcm3Header(block, state_);
  CodeWriter writer(block);
  const int n = samplesPerBlock();
  for (int i = 0; i < n; ++i) {
    const std::int16_t target = i < static_cast<int>(pcm.size()) ? toTarget(pcm[static_cast<std::size_t>(i)]) : 8192;
    unsigned best = 0;
    int bestError = 1 << 30;
    Adpcm3State bestState{};
    for (unsigned code = 0; code < 8; ++code) {
      Adpcm3State trial = state_;
      const int error = std::abs(adpcm3Next(trial, code) - target);
      if (error < bestError) {
        bestError = error;
        best = code;
        bestState = trial;
      }
    }
    // The encoder moves to the state the decoder will reach with this code, so later predictions
    // match the decoder's.
    state_ = bestState;
    writer.put(best);
  }
  return block;
}

// One encoder spans all blocks, so the state flows on between them. Assuming 1000 samples per
// block, 2500 samples give 3 blocks, the last holding 500 samples and silence after them. Empty
// input gives no bytes.
std::vector<std::uint8_t> encodeAdpcm3(std::span<const std::int16_t> pcm, AdpcmForm form) {
  Adpcm3Encoder encoder(form);
  const std::size_t per = static_cast<std::size_t>(encoder.samplesPerBlock());
  const std::size_t blocks = pcm.empty() ? 0 : (pcm.size() + per - 1) / per;
  std::vector<std::uint8_t> out;
  out.reserve(blocks * kAdpcmBlockBytes);
  for (std::size_t b = 0; b < blocks; ++b) {
    const auto block = encoder.encodeBlock(pcm.subspan(b * per, std::min(per, pcm.size() - b * per)));
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

} // namespace quenbar::sim
