// The decoder library's block decoder of the recorders' 3-bit ADPCM, fast and branch-free; the
// step it follows is the shared one of proto/adpcm3_block.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proto/adpcm3_block.h"

namespace quenbar::tlvdec {

// The block format is shared (proto/adpcm3_block.h); the decoder names it here.
using proto::adpcm3Next;
using proto::adpcm3Scale;
using proto::Adpcm3State;
using proto::adpcmCodeCount;
using proto::AdpcmForm;
using proto::kAdpcmBlockBytes;
using proto::kAdpcmLongCodes;
using proto::kAdpcmMaxSample;
using proto::kAdpcmShortCodes;
using proto::readAdpcm3Header;
using proto::writeAdpcm3Header;

// Decodes one block into out. Returns the number of samples written (1349 or 1328), or -1 when
// bits is neither 8 nor 16 or out cannot hold them; nothing is written then.
int decodeAdpcm3Block(std::span<const std::uint8_t, kAdpcmBlockBytes> block, AdpcmForm form, int bits,
                      std::span<std::int16_t> out);

} // namespace quenbar::tlvdec
