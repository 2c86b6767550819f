// The PCM to IMA ADPCM conversion stream.
#include "platform/audio/adpcm_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/audio/ima_adpcm.h"

namespace quenbar::audio {

bool codecSupportsFormatTag(std::uint16_t formatTag) {
  return formatTag == kFormatTagImaAdpcm;
}

std::optional<ImaAdpcmEncodeStream> ImaAdpcmEncodeStream::open(const PcmWaveFormat& source,
                                                               const ImaAdpcmWaveFormat& target) {
  // The source must be 16-bit mono PCM with a 2-byte frame and a nonzero rate.
  if (source.formatTag != kFormatTagPcm || source.channels != 1 || source.bitsPerSample != 16 ||
      source.blockAlign != 2 || source.samplesPerSec == 0)
    return std::nullopt;
  if (target.formatTag != kFormatTagImaAdpcm || target.channels != 1 || target.bitsPerSample != 4 ||
      target.samplesPerSec != source.samplesPerSec)
    return std::nullopt;
  if (target.blockAlign != 256 && target.blockAlign != 512) return std::nullopt;
  // Align 256 gives 505 samples per block (252 data bytes at two samples each, plus the header's
  // one). samplesPerBlock must match.
  if (target.samplesPerBlock != imaSamplesPerBlock(target.blockAlign)) return std::nullopt;
  return ImaAdpcmEncodeStream(target.blockAlign, target.samplesPerBlock);
}

std::size_t ImaAdpcmEncodeStream::destinationSizeFor(std::size_t sourceBytes) const {
  std::size_t samples = sourceBytes / 2;
  // Rounds up to whole blocks, the same way the end flag pads. For example, 2822 bytes is 1411
  // samples, (1411+504)/505 is 3 blocks, and 3 blocks at align 256 is 768 bytes.
  return (samples + samplesPerBlock_ - 1) / samplesPerBlock_ * blockAlign_;
}

ConvertResult ImaAdpcmEncodeStream::convert(std::span<const std::uint8_t> source, std::span<std::uint8_t> destination,
                                            unsigned flags) {
  const bool end = (flags & kConvertEnd) != 0;
  const std::size_t samples = source.size() / 2;
  // Without the end flag a partial block waits for a later call.
  const std::size_t blocks = end ? (samples + samplesPerBlock_ - 1) / samplesPerBlock_ : samples / samplesPerBlock_;
  // Checked before anything is written, so a destination that is too small fails with nothing
  // converted.
  if (blocks * blockAlign_ > destination.size()) return {};

  // The source may be unaligned bytes: copy each block's samples out before encoding.
  std::array<std::int16_t, 1017> pcm{};
  for (std::size_t b = 0; b < blocks; ++b) {
    std::size_t first = b * samplesPerBlock_;
    std::size_t count = std::min(samplesPerBlock_, samples - first);
    std::memcpy(pcm.data(), source.data() + first * 2, count * 2);
    // The stream's stepIndex_ goes to the encoding of every block, in this call and in later ones.
    encodeImaBlock(std::span(pcm.data(), count), destination.subspan(b * blockAlign_, blockAlign_), stepIndex_);
  }
  ConvertResult r;
  r.ok = true;
  r.destinationUsed = blocks * blockAlign_;
  // With the end flag all input counts as used, including an odd trailing byte. Otherwise only
  // whole blocks count: 1411 samples give 2 blocks, which is 2020 bytes.
  r.sourceUsed = end ? source.size() : blocks * samplesPerBlock_ * 2;
  return r;
}

} // namespace quenbar::audio
