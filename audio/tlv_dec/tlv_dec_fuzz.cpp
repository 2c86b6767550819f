// Fuzz target: the decoder library's exports over recorder data. The input is the speech
// decoder's set-up (rate and subframe length, 4 bytes each, little-endian), then calls: a byte
// that picks the type (its low two bits: 0 and 1 the ADPCM blocks, 2 a speech frame, 3 the
// byte itself as the type) and the bits (the next bit: 16, else 8; past that any value), then
// the block or frame, cut short by the input's end and filled with zeros. Each block or frame
// lies in a buffer of exactly its size; the output in one of exactly the decoder's maximum.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/tlv_dec/tlv_dec.h"

namespace {

std::int32_t le32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  tlv_dec_merlix2_init(le32(data), le32(data + 4));
  std::vector<std::int16_t> out(TLV_DEC_MAX_SAMPLES);
  for (std::size_t at = 8; at < size;) {
    const std::uint8_t pick = data[at++];
    const int kind = pick & 3;
    const std::int32_t type = kind == 3 ? pick : kind;
    const std::int32_t bits = (pick & 4) ? 16 : (pick & 8) ? 8 : pick >> 4;
    const std::size_t need = type == DECODE_SPEECH_FRAME ? 9 : 512;
    std::vector<std::uint8_t> block(need);
    const std::size_t n = std::min(need, size - at);
    std::memcpy(block.data(), data + at, n);
    at += n;
    const std::int32_t written = tlv_dec(block.data(), out.data(), type, bits);
    if (written > TLV_DEC_MAX_SAMPLES) std::abort();
  }
  return 0;
}
