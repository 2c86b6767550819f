// The IMA ADPCM block codec of WAV files (format tag 0x11), mono: one block is a 4-byte header
// (first sample as int16, step index, reserved 0) followed by 4-bit codes, low nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quenbar::audio {

constexpr int kImaMaxStepIndex = 88;

// Encodes samples.size() samples into one block of block.size() bytes. The block holds
// (block.size() - 4) * 2 + 1 samples; fewer samples are padded with silence. stepIndex is the
// encoder's step index carried from the previous block (0 for the first) and is updated.
// Returns false when the block is smaller than its header or the samples do not fit.
bool encodeImaBlock(std::span<const std::int16_t> samples, std::span<std::uint8_t> block, int& stepIndex);

// Decodes one mono block into out (at most (block.size() - 4) * 2 + 1 samples; stops when out is
// full). Returns the number of samples written, 0 for a block shorter than its header. A step
// index above 88 in the header is taken as 0, as other decoders do.
std::size_t decodeImaBlock(std::span<const std::uint8_t> block, std::span<std::int16_t> out);

} // namespace quenbar::audio
