// Saturating 16- and 32-bit fixed-point operators in the manner of G.729's basic operators (the
// 32-bit ones, L_ there, end in Long here).
#pragma once

#include <cstdint>

namespace quenbar::tlvdec::g729 {

using Word16 = std::int16_t;
using Word32 = std::int32_t;

inline Word16 sat16(std::int64_t v) {
  return static_cast<Word16>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}
inline Word32 sat32(std::int64_t v) {
  return static_cast<Word32>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
}
inline Word16 add(Word16 a, Word16 b) {
  return sat16(std::int64_t{a} + b);
}
inline Word16 sub(Word16 a, Word16 b) {
  return sat16(std::int64_t{a} - b);
}
inline Word16 absSat(Word16 a) {
  return a == -32768 ? 32767 : static_cast<Word16>(a < 0 ? -a : a);
}
inline Word16 shr(Word16 a, int n) {
  return static_cast<Word16>(a >> n);
}
// Truncating Q15 product.
inline Word16 mult(Word16 a, Word16 b) {
  return sat16((std::int32_t{a} * b) >> 15);
}
inline Word32 multLong(Word16 a, Word16 b) {
  return sat32(std::int64_t{a} * b * 2);
}
inline Word32 addLong(Word32 a, Word32 b) {
  return sat32(std::int64_t{a} + b);
}
inline Word32 subLong(Word32 a, Word32 b) {
  return sat32(std::int64_t{a} - b);
}
inline Word32 macLong(Word32 acc, Word16 a, Word16 b) {
  return addLong(acc, multLong(a, b));
}
inline Word32 msuLong(Word32 acc, Word16 a, Word16 b) {
  return subLong(acc, multLong(a, b));
}
inline Word32 shlLong(Word32 a, int n) {
  return sat32(static_cast<std::int64_t>(a) * (std::int64_t{1} << n));
}
inline Word32 shrLong(Word32 a, int n) {
  return a >> n;
}
inline Word32 shrRoundLong(Word32 a, int n) {
  return n == 0 ? a : static_cast<Word32>((std::int64_t{a} + (std::int64_t{1} << (n - 1))) >> n);
}
inline Word16 extractHigh(Word32 a) {
  return static_cast<Word16>(a >> 16);
}
inline Word16 extractLow(Word32 a) {
  return static_cast<Word16>(a);
}
// Adds 0x8000 with saturation and keeps the high 16 bits.
inline Word16 round16(Word32 a) {
  return extractHigh(addLong(a, 0x8000));
}
// Left shifts that normalise a nonzero value; 0 for 0.
inline int normLong(Word32 a) {
  if (a == 0) return 0;
  if (a == -1) return 31;
  std::uint32_t v = static_cast<std::uint32_t>(a < 0 ? ~a : a);
  int n = 0;
  while (v < 0x40000000u) {
    v <<= 1;
    ++n;
  }
  return n;
}

} // namespace quenbar::tlvdec::g729
