// The 3-bit ADPCM block header and the analysis-by-synthesis encoder: each code is chosen by
// running the decoder's step.
#include "proto/adpcm3_codec.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base/little_endian.h"

namespace quenbar::proto {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t, kAdpcmBlockBytes> block, std::size_t i) {
  return base::readLe16(block.data() + 2 * i);
}

} // namespace

Adpcm3State readAdpcm3Header(std::span<const std::uint8_t, kAdpcmBlockBytes> block) {
  const unsigned w0 = wordAt(block, 0), w1 = wordAt(block, 1), w2 = wordAt(block, 2);
  Adpcm3State s;
  s.step = static_cast<std::int16_t>(w0 & 0x3FFF);
  s.x1 = static_cast<std::int16_t>((w0 >> 14) | ((w1 & 0x0FFF) << 2));
  s.x2 = static_cast<std::int16_t>((w1 >> 12) | ((w2 & 0x03FF) << 4));
  return s;
}

void writeAdpcm3Header(std::span<std::uint8_t, kAdpcmBlockBytes> block, const Adpcm3State& state) {
  const unsigned step = static_cast<unsigned>(state.step) & 0x3FFF;
  const unsigned x1 = static_cast<unsigned>(state.x1) & 0x3FFF;
  const unsigned x2 = static_cast<unsigned>(state.x2) & 0x3FFF;
  const unsigned oldW2 = wordAt(block, 2);
  const unsigned w0 = step | ((x1 & 3) << 14);
  const unsigned w1 = (x1 >> 2) | ((x2 & 0xF) << 12);
  const unsigned w2 = (x2 >> 4) | (oldW2 & 0xFC00);
  base::writeLe16(block.data(), static_cast<std::uint16_t>(w0));
  base::writeLe16(block.data() + 2, static_cast<std::uint16_t>(w1));
  base::writeLe16(block.data() + 4, static_cast<std::uint16_t>(w2));
}

namespace {

// Packs 3-bit codes LSB first into words from word 3 on, as the decoder reads them.
class CodeWriter {
public:
  explicit CodeWriter(AdpcmBlockBytes& block) : block_(block) {}
  void put(unsigned code) {
    for (int b = 0; b < 3; ++b, ++bit_) {
      if ((code >> b) & 1u) block_[6 + bit_ / 8] |= static_cast<std::uint8_t>(1u << (bit_ % 8));
    }
  }

private:
  AdpcmBlockBytes& block_;
  std::size_t bit_ = 0;
};

std::int16_t toTarget(std::int16_t pcm) {
  // Inverse of the decoder's (x - 8192) x 4, rounded to the nearest 14-bit value.
  const int t = 8192 + (pcm >= 0 ? (pcm + 2) / 4 : -((-pcm + 1) / 4));
  return static_cast<std::int16_t>(std::clamp(t, 0, kAdpcmMaxSample));
}

} // namespace

Adpcm3Encoder::Adpcm3Encoder(AdpcmForm form) : form_(form) {
  state_.step = 16;
  state_.x1 = 8192;
  state_.x2 = 8192;
}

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
    state_ = bestState;
    writer.put(best);
  }
  return block;
}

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

} // namespace quenbar::proto
