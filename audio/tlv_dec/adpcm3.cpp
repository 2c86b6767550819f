// Block decoding of the recorders' 3-bit ADPCM: header unpacking and the LSB-first code reader.
#include "audio/tlv_dec/adpcm3.h"

namespace quenbar::tlvdec {
namespace {

std::uint16_t wordAt(std::span<const std::uint8_t, kAdpcmBlockBytes> block, std::size_t i) {
  return static_cast<std::uint16_t>(block[2 * i] | (block[2 * i + 1] << 8));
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
  const unsigned words[3] = {w0, w1, w2};
  for (int i = 0; i < 3; ++i) {
    block[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
    block[2 * i + 1] = static_cast<std::uint8_t>((words[i] >> 8) & 0xFF);
  }
}

int decodeAdpcm3Block(std::span<const std::uint8_t, kAdpcmBlockBytes> block, AdpcmForm form, int bits,
                      std::span<std::int16_t> out) {
  const int n = adpcmCodeCount(form);
  if ((bits != 8 && bits != 16) || out.size() < static_cast<std::size_t>(n)) return -1;

  Adpcm3State s = readAdpcm3Header(block);
  unsigned buffer = 0;      // 16-bit bit buffer, unread bits at the bottom
  unsigned consumed = 16;   // bits of the buffer already taken
  std::size_t nextWord = 3; // codes start at byte 6
  for (int i = 0; i < n; ++i) {
    unsigned code;
    consumed += 3;
    if (consumed > 16) {
      // The code straddles two words (r = 1 or 2) or starts a fresh one (r = 3): its low bits
      // come from the older word.
      const unsigned r = consumed - 16;
      const unsigned lowBits = 3 - r;
      const unsigned low = buffer & ((1u << lowBits) - 1);
      buffer = wordAt(block, nextWord++);
      code = low | ((buffer & ((1u << r) - 1)) << lowBits);
      buffer >>= r;
      consumed = r;
    } else {
      code = buffer & 7u;
      buffer >>= 3;
    }
    out[static_cast<std::size_t>(i)] = adpcm3Scale(adpcm3Next(s, code), bits);
  }
  return n;
}

} // namespace quenbar::tlvdec
