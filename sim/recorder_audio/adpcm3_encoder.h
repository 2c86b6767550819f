// The encoder of the recorders' 3-bit block ADPCM that the simulated recorders and the tests use:
// it picks for each sample the code that decodes nearest the input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "proto/adpcm3_block.h"

namespace quenbar::sim {

using proto::AdpcmBlockBytes;
using proto::AdpcmForm;

// Encodes a stream block by block. Step and the last two samples carry over from one block to the
// next (each block's header holds them), so a block boundary is inaudible.
class Adpcm3Encoder {
public:
  explicit Adpcm3Encoder(AdpcmForm form = AdpcmForm::Long);

  // Samples one block takes: 1349 for the long form, 1328 for the short form.
  int samplesPerBlock() const { return adpcmCodeCount(form_); }

  // Encodes up to samplesPerBlock() 16-bit samples; a shorter input is padded with silence and a
  // longer one is cut. The block decodes (at 16 bits) to about the input.
  AdpcmBlockBytes encodeBlock(std::span<const std::int16_t> pcm);

  // State the next block starts from (its header).
  const proto::Adpcm3State& state() const { return state_; }

private:
  AdpcmForm form_;
  proto::Adpcm3State state_;
};

// Encodes a whole recording into consecutive 512-byte blocks (the last one padded with silence).
std::vector<std::uint8_t> encodeAdpcm3(std::span<const std::int16_t> pcm, AdpcmForm form = AdpcmForm::Long);

} // namespace quenbar::sim
