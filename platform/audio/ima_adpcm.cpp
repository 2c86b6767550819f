// IMA ADPCM block encoder and decoder. The decoder is the shift-and-add form of the IMA reference;
// the encoder reconstructs with the very same arithmetic, so it never drifts from any decoder of
// that form.
#include "platform/audio/ima_adpcm.h"

#include <algorithm>

namespace quenbar::audio {
namespace {

constexpr std::int16_t kStepTable[kImaMaxStepIndex + 1] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int kIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Channel {
  int predictor;
  int stepIndex;

  // Applies one code exactly as the reference decoder does; returns the new sample.
  std::int16_t apply(unsigned code) {
    int step = kStepTable[stepIndex];
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    predictor = (code & 8) ? predictor - diff : predictor + diff;
    predictor = std::clamp(predictor, -32768, 32767);
    stepIndex = std::clamp(stepIndex + kIndexTable[code & 7], 0, kImaMaxStepIndex);
    return static_cast<std::int16_t>(predictor);
  }

  // The code nearest the sample and the decoder's step applied, without a branch on the data:
  // each decision is a mask, so the sample's bits never cost a mispredicted jump.
  unsigned encode(int sample) {
    int step = kStepTable[stepIndex];
    int delta = sample - predictor;
    const int negative = -(delta < 0);
    delta = (delta ^ negative) - negative;
    int diff = step >> 3;
    unsigned code = static_cast<unsigned>(negative) & 8;
    int take = -(delta >= step);
    code |= static_cast<unsigned>(take) & 4;
    delta -= step & take;
    diff += step & take;
    step >>= 1;
    take = -(delta >= step);
    code |= static_cast<unsigned>(take) & 2;
    delta -= step & take;
    diff += step & take;
    step >>= 1;
    take = -(delta >= step);
    code |= static_cast<unsigned>(take) & 1;
    diff += step & take;
    predictor = std::clamp(predictor + ((diff ^ negative) - negative), -32768, 32767);
    // kIndexTable[code & 7] without the load: -1 below 4, else 2, 4, 6, 8.
    const int magnitude = static_cast<int>(code & 7);
    const int adjust = magnitude < 4 ? -1 : 2 * (magnitude - 3);
    stepIndex = std::clamp(stepIndex + adjust, 0, kImaMaxStepIndex);
    return code;
  }
};

} // namespace

bool encodeImaBlock(std::span<const std::int16_t> samples, std::span<std::uint8_t> block, int& stepIndex) {
  if (block.size() < 4) return false;
  const std::size_t perBlock = (block.size() - 4) * 2 + 1;
  if (samples.size() > perBlock) return false;
  auto sampleAt = [&](std::size_t i) -> int { return i < samples.size() ? samples[i] : 0; };

  Channel ch{sampleAt(0), std::clamp(stepIndex, 0, kImaMaxStepIndex)};
  const auto first = static_cast<std::uint16_t>(static_cast<std::int16_t>(ch.predictor));
  block[0] = static_cast<std::uint8_t>(first & 0xFF);
  block[1] = static_cast<std::uint8_t>(first >> 8);
  block[2] = static_cast<std::uint8_t>(ch.stepIndex);
  block[3] = 0;
  std::size_t i = 1;
  std::size_t b = 4;
  // Whole pairs of samples first, then the padded tail of a partial block.
  for (; b < block.size() && i + 1 < samples.size(); ++b, i += 2) {
    unsigned lo = ch.encode(samples[i]);
    unsigned hi = ch.encode(samples[i + 1]);
    block[b] = static_cast<std::uint8_t>(lo | (hi << 4));
  }
  for (; b < block.size(); ++b) {
    unsigned lo = ch.encode(sampleAt(i++));
    unsigned hi = ch.encode(sampleAt(i++));
    block[b] = static_cast<std::uint8_t>(lo | (hi << 4));
  }
  stepIndex = ch.stepIndex;
  return true;
}

std::size_t decodeImaBlock(std::span<const std::uint8_t> block, std::span<std::int16_t> out) {
  if (block.size() < 4 || out.empty()) return 0;
  int index = block[2] > kImaMaxStepIndex ? 0 : block[2];
  Channel ch{static_cast<std::int16_t>(block[0] | (block[1] << 8)), index};
  std::size_t n = 0;
  out[n++] = static_cast<std::int16_t>(ch.predictor);
  for (std::size_t b = 4; b < block.size() && n < out.size(); ++b) {
    out[n++] = ch.apply(block[b] & 0x0F);
    if (n < out.size()) out[n++] = ch.apply(block[b] >> 4);
  }
  return n;
}

} // namespace quenbar::audio
