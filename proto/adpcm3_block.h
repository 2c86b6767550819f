// The recorders' 3-bit block ADPCM as both sides see it: the block layout and the per-sample step
// (16-bit integer arithmetic, so an encoder and the decoder stay in step).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenbar::proto {

inline constexpr std::size_t kAdpcmBlockBytes = 512;
inline constexpr int kAdpcmLongCodes = 1349;  // words 3-255, less the last bit
inline constexpr int kAdpcmShortCodes = 1328; // words 3-251; bytes 504-511 unused
inline constexpr int kAdpcmMaxSample = 16383; // samples are unsigned 14-bit, 8192 is silence

enum class AdpcmForm { Long, Short };

constexpr int adpcmCodeCount(AdpcmForm form) {
  return form == AdpcmForm::Long ? kAdpcmLongCodes : kAdpcmShortCodes;
}

// Decoder state carried from one code to the next: quantiser step, last sample, sample before.
struct Adpcm3State {
  std::int16_t step = 0;
  std::int16_t x1 = 0;
  std::int16_t x2 = 0;
};

// Applies one 3-bit code to the state and returns the reconstructed 14-bit sample.
inline std::int16_t adpcm3Next(Adpcm3State& s, unsigned code) {
  const std::int16_t a = s.step;
  const std::int16_t q = static_cast<std::int16_t>(a >> 2);
  const std::int16_t h = static_cast<std::int16_t>(a >> 1);
  int d;
  if ((code & 4u) == 0) {
    d = q;
    if (code & 1u) d += h;
    if (code & 2u) d += a;
  } else {
    d = q - h;
    if (code & 1u) d -= h;
    if (code & 2u) d -= a;
  }
  // The prediction wraps to 16 bits before the clamp: the recorders' encoder tracks exactly this.
  std::int16_t x = static_cast<std::int16_t>(2 * s.x1 - s.x2 + d);
  if (x > kAdpcmMaxSample) x = kAdpcmMaxSample;
  if (x < 0) x = 0;
  s.x2 = s.x1;
  s.x1 = x;

  const unsigned m = code & 3u;
  int next;
  if (m < 2)
    next = a + (a >> 3) - (a >> 2);
  else if (m == 2)
    next = a + (a >> 2);
  else
    next = a + (a >> 2) + (a >> 1);
  // Without the first rule a step of 3 could never shrink (3 + 0 - 0 stays 3).
  if (code == 0 && next == 3)
    next = 2;
  else if (next < 2)
    next = 2;
  else if (next > kAdpcmMaxSample)
    next = kAdpcmMaxSample;
  s.step = static_cast<std::int16_t>(next);
  return x;
}

// Header fields of a block: step, x1 and x2, 14 bits each, packed LSB first into words 0-2.
Adpcm3State readAdpcm3Header(std::span<const std::uint8_t, kAdpcmBlockBytes> block);
void writeAdpcm3Header(std::span<std::uint8_t, kAdpcmBlockBytes> block, const Adpcm3State& state);

// Output scaling of a 14-bit sample: bits 16 gives (x - 8192) x 4, bits 8 gives (x - 8192) >> 6.
inline std::int16_t adpcm3Scale(std::int16_t x, int bits) {
  return bits == 16 ? static_cast<std::int16_t>((x - 8192) * 4) : static_cast<std::int16_t>((x - 8192) >> 6);
}

using AdpcmBlockBytes = std::array<std::uint8_t, kAdpcmBlockBytes>;

} // namespace quenbar::proto
