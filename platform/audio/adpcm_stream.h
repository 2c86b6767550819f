// A conversion stream from 16-bit mono PCM to IMA ADPCM WAV blocks, in the manner of a system
// codec stream: ask it for buffer sizes, convert whole blocks (the unconverted tail stays with the
// caller), and convert everything at the end of the stream, the last block padded with silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/audio/wave_format.h"

namespace quenbar::audio {

// Conversion flags (the values of the system codec interface).
constexpr unsigned kConvertBlockAlign = 0x04; // whole destination blocks only
constexpr unsigned kConvertEnd = 0x20;        // end of stream: convert all, pad the last block

// True when this codec handles the format tag (IMA ADPCM only).
bool codecSupportsFormatTag(std::uint16_t formatTag);

struct ConvertResult {
  bool ok = false;
  std::size_t sourceUsed = 0;      // bytes of PCM taken from the front of the source
  std::size_t destinationUsed = 0; // bytes of ADPCM written to the front of the destination
};

class ImaAdpcmEncodeStream {
public:
  // nullopt unless source is mono 16-bit PCM and target mono 4-bit IMA ADPCM of the same rate
  // with a block align of 256 or 512 and the matching samples per block.
  static std::optional<ImaAdpcmEncodeStream> open(const PcmWaveFormat& source, const ImaAdpcmWaveFormat& target);

  // Destination bytes that a conversion of sourceBytes of PCM needs at most (end flag included).
  std::size_t destinationSizeFor(std::size_t sourceBytes) const;
  // PCM bytes of one ADPCM block.
  std::size_t sourceBlockBytes() const { return samplesPerBlock_ * 2; }

  // Converts from the front of source. With kConvertBlockAlign only whole blocks; with kConvertEnd
  // everything (a trailing odd byte, half a sample, is consumed and dropped). Fails, converting
  // nothing, when the destination cannot hold the result.
  ConvertResult convert(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination, unsigned flags);

private:
  ImaAdpcmEncodeStream(std::size_t blockAlign, std::size_t samplesPerBlock)
      : blockAlign_(blockAlign), samplesPerBlock_(samplesPerBlock) {}

  std::size_t blockAlign_;
  std::size_t samplesPerBlock_;
  int stepIndex_ = 0;
};

} // namespace quenbar::audio
