// Block decoding of the recorders' 3-bit ADPCM: the branch-free step and the LSB-first code reader.
#include "audio/tlv_dec/adpcm3.h"

#include <algorithm>

namespace quenbar::tlvdec {
namespace {

// adpcm3Next and adpcm3Scale without branches (random codes defeat branch prediction), the terms
// chosen by the code through a small table. The arithmetic is the same; the step's chain from one
// sample to the next is kept short, as it bounds the speed of the whole block.
struct CodeTerms {
  int halves, steps; // d = a/4 + halves x a/2 + steps x a: q, q+h, q+a, q+h+a, q-h, q-2h, q-h-a, q-2h-a
  int bit0, bit1;    // all ones when the code's bit 0 or bit 1 is set
  int floor;         // a new step at or below it becomes 2: 1, or 3 for code 0 (a step of 3 shrinks)
};

constexpr CodeTerms termsOf(unsigned code) {
  const bool negative = (code & 4u) != 0;
  const int odd = static_cast<int>(code & 1u), big = static_cast<int>((code >> 1) & 1u);
  return {negative ? -1 - odd : odd, negative ? -big : big, -odd, -big, code == 0 ? 3 : 1};
}

constexpr CodeTerms kTerms[8] = {termsOf(0), termsOf(1), termsOf(2), termsOf(3),
                                 termsOf(4), termsOf(5), termsOf(6), termsOf(7)};

template <int Bits> struct Adpcm3Decoder {
  int a, x1, x2;

  [[gnu::always_inline]] std::int16_t next(unsigned code) {
    const CodeTerms& c = kTerms[code];
    const int q = a >> 2, h = a >> 1;
    const int halfIfOdd = h & c.bit0;
    const int d = q + h * c.halves + a * c.steps;
    const int x = std::clamp(static_cast<int>(static_cast<std::int16_t>(2 * x1 - x2 + d)), 0, kAdpcmMaxSample);
    x2 = x1;
    x1 = x;
    // New step: a + a/8 - a/4 for magnitudes 0 and 1, a + a/4 for 2, a + a/4 + a/2 for 3.
    const int step = a + (c.bit1 != 0 ? q + halfIfOdd : (a >> 3) - q);
    const int capped = std::min(step, static_cast<int>(kAdpcmMaxSample));
    a = step <= c.floor ? 2 : capped;
    return static_cast<std::int16_t>(Bits == 16 ? (x - 8192) * 4 : (x - 8192) >> 6);
  }

  // The codes are one little-endian bit stream from byte 6: eight codes in every three bytes.
  void run(const std::uint8_t* codes, int n, std::int16_t* out) {
    int i = 0;
    for (; i + 8 <= n; i += 8, codes += 3) {
      const unsigned v = codes[0] | (codes[1] << 8) | (codes[2] << 16);
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) out[i + j] = next((v >> (3 * j)) & 7u);
    }
    // The long form's last five codes lie in the block's last two bytes.
    if (i < n) {
      const unsigned v = codes[0] | (codes[1] << 8);
      for (int j = 0; i < n; ++j, ++i) out[i] = next((v >> (3 * j)) & 7u);
    }
  }
};

} // namespace

int decodeAdpcm3Block(std::span<const std::uint8_t, kAdpcmBlockBytes> block, AdpcmForm form, int bits,
                      std::span<std::int16_t> out) {
  const int n = adpcmCodeCount(form);
  if ((bits != 8 && bits != 16) || out.size() < static_cast<std::size_t>(n)) return -1;
  static_assert(6 + (kAdpcmLongCodes / 8) * 3 + 2 == kAdpcmBlockBytes, "the long form ends at the block's end");
  const Adpcm3State s = readAdpcm3Header(block);
  if (bits == 16) {
    Adpcm3Decoder<16>{s.step, s.x1, s.x2}.run(block.data() + 6, n, out.data());
  } else {
    Adpcm3Decoder<8>{s.step, s.x1, s.x2}.run(block.data() + 6, n, out.data());
  }
  return n;
}

} // namespace quenbar::tlvdec
