// The wave format records that WAV files and the codec stream share: 16-bit PCM and IMA ADPCM,
// byte for byte as they stand in a "fmt " chunk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenbar::audio {

constexpr std::uint16_t kFormatTagPcm = 0x0001;
constexpr std::uint16_t kFormatTagImaAdpcm = 0x0011;

#pragma pack(push, 1)
// PCM as the codec stream takes it (18 bytes: the common record with an extra size of 0).
struct PcmWaveFormat {
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint32_t samplesPerSec;
  std::uint32_t avgBytesPerSec;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraSize;
};

// IMA ADPCM (20 bytes: the common record, extra size 2, samples per block).
struct ImaAdpcmWaveFormat {
  std::uint16_t formatTag;
  std::uint16_t channels;
  std::uint32_t samplesPerSec;
  std::uint32_t avgBytesPerSec;
  std::uint16_t blockAlign;
  std::uint16_t bitsPerSample;
  std::uint16_t extraSize;
  std::uint16_t samplesPerBlock;
};
#pragma pack(pop)

static_assert(sizeof(PcmWaveFormat) == 18);
static_assert(offsetof(PcmWaveFormat, samplesPerSec) == 4);
static_assert(offsetof(PcmWaveFormat, blockAlign) == 12);
static_assert(offsetof(PcmWaveFormat, extraSize) == 16);
static_assert(sizeof(ImaAdpcmWaveFormat) == 20);
static_assert(offsetof(ImaAdpcmWaveFormat, avgBytesPerSec) == 8);
static_assert(offsetof(ImaAdpcmWaveFormat, bitsPerSample) == 14);
static_assert(offsetof(ImaAdpcmWaveFormat, samplesPerBlock) == 18);

// Mono 4-bit IMA ADPCM: a 4-byte header holds the first sample, then two samples per byte.
constexpr std::uint32_t imaSamplesPerBlock(std::uint32_t blockAlign) {
  return blockAlign < 4 ? 0 : (blockAlign - 4) * 2 + 1;
}

// Average bytes per second of a mono IMA ADPCM stream, truncated as WAV writers store it.
constexpr std::uint32_t imaAvgBytesPerSec(std::uint32_t rate, std::uint32_t blockAlign) {
  std::uint32_t spb = imaSamplesPerBlock(blockAlign);
  return spb == 0 ? 0 : static_cast<std::uint32_t>(std::uint64_t{rate} * blockAlign / spb);
}

constexpr PcmWaveFormat pcmMono16(std::uint32_t rate) {
  return PcmWaveFormat{kFormatTagPcm, 1, rate, rate * 2, 2, 16, 0};
}

constexpr ImaAdpcmWaveFormat imaAdpcmMono(std::uint32_t rate, std::uint16_t blockAlign) {
  return ImaAdpcmWaveFormat{kFormatTagImaAdpcm, 1, rate, imaAvgBytesPerSec(rate, blockAlign),
                            blockAlign,         4, 2,    static_cast<std::uint16_t>(imaSamplesPerBlock(blockAlign))};
}

} // namespace quenbar::audio
