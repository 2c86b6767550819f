// Tests of the PCM to IMA ADPCM stream: format checks, block-align and end-of-stream conversion.
#include "platform/audio/adpcm_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quenbar::audio {
namespace {

// A sine of amplitude 8000, advancing 0.07 radians per sample, stored as 16-bit samples in host
// byte order.
std::vector<std::uint8_t> tonePcm(std::size_t samples) {
  std::vector<std::uint8_t> bytes(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    auto s = static_cast<std::int16_t>(8000 * std::sin(i * 0.07));
    std::memcpy(&bytes[i * 2], &s, 2);
  }
  return bytes;
}

TEST(AdpcmStream, OpensOnlyMonoPcmToImaOfTheSameRate) {
  EXPECT_TRUE(ImaAdpcmEncodeStream::open(pcmMono16(11025), imaAdpcmMono(11025, 256)));
  EXPECT_TRUE(ImaAdpcmEncodeStream::open(pcmMono16(22050), imaAdpcmMono(22050, 512)));
  struct Case {
    const char* what;
    PcmWaveFormat pcm;
    ImaAdpcmWaveFormat ima;
  };
  // Each failing case below changes one field of an otherwise valid pair.
  auto stereo = pcmMono16(8000);
  stereo.channels = 2;
  auto badSpb = imaAdpcmMono(8000, 256);
  // 500 is not the 505 samples that a 256-byte block holds.
  badSpb.samplesPerBlock = 500;
  auto badTag = imaAdpcmMono(8000, 256);
  badTag.formatTag = 2;
  const Case cases[] = {
      {"rate differs", pcmMono16(8000), imaAdpcmMono(11025, 256)},
      {"rate zero", pcmMono16(0), imaAdpcmMono(0, 256)},
      {"stereo source", stereo, imaAdpcmMono(8000, 256)},
      {"odd block align", pcmMono16(8000), imaAdpcmMono(8000, 1024)},
      {"samples per block", pcmMono16(8000), badSpb},
      {"format tag", pcmMono16(8000), badTag},
  };
  for (const auto& c : cases) EXPECT_FALSE(ImaAdpcmEncodeStream::open(c.pcm, c.ima)) << c.what;
  // 0x11 is the IMA ADPCM wave format tag. 0x02 is refused.
  EXPECT_TRUE(codecSupportsFormatTag(0x11));
  EXPECT_FALSE(codecSupportsFormatTag(0x02));
}

TEST(AdpcmStream, BlockAlignConvertsWholeBlocksAndEndPadsTheRest) {
  auto stream = ImaAdpcmEncodeStream::open(pcmMono16(11025), imaAdpcmMono(11025, 256));
  ASSERT_TRUE(stream);
  // At align 256 a block is 505 samples, which is 1010 bytes of PCM.
  EXPECT_EQ(stream->sourceBlockBytes(), 1010u);
  EXPECT_EQ(stream->destinationSizeFor(2822), 768u); // 1411 samples: two blocks and a partial one
  auto pcm = tonePcm(1411);
  std::vector<std::uint8_t> dst(768);

  // In block-align mode, 1411 samples hold two whole blocks (1010 samples, 2020 bytes), which give
  // 512 bytes. The 401-sample tail is left over.
  auto r = stream->convert(pcm, dst, kConvertBlockAlign);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sourceUsed, 2020u);
  EXPECT_EQ(r.destinationUsed, 512u);

  auto tail = std::span(pcm).subspan(r.sourceUsed);
  // The 802-byte tail, sent with the end flag, becomes one padded 256-byte block and is consumed
  // whole.
  auto e = stream->convert(tail, dst, kConvertEnd);
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.sourceUsed, tail.size());
  EXPECT_EQ(e.destinationUsed, 256u);

  // An empty call with the end flag succeeds and writes nothing.
  auto none = stream->convert({}, dst, kConvertEnd);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.destinationUsed, 0u);

  std::vector<std::uint8_t> small(255);
  // 255 bytes cannot hold one 256-byte block, so the call fails.
  EXPECT_FALSE(stream->convert(pcm, small, kConvertBlockAlign).ok);
}

TEST(AdpcmStream, OutputDoesNotDependOnHowTheInputIsSplit) {
  // 5385 samples make five 1017-sample blocks at align 512 plus a 300-sample tail: six blocks in
  // all.
  auto pcm = tonePcm(1017 * 5 + 300);
  auto whole = ImaAdpcmEncodeStream::open(pcmMono16(22050), imaAdpcmMono(22050, 512));
  std::vector<std::uint8_t> expected(whole->destinationSizeFor(pcm.size()));
  auto r = whole->convert(pcm, expected, kConvertEnd);
  ASSERT_TRUE(r.ok);
  expected.resize(r.destinationUsed);

  auto parts = ImaAdpcmEncodeStream::open(pcmMono16(22050), imaAdpcmMono(22050, 512));
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> dst(4096);
  std::size_t pos = 0;
  while (pos < pcm.size()) {
    // pos moves only by sourceUsed, so each 2500-byte chunk yields one 2034-byte block and the
    // rest is handed again. The final 600 bytes, from byte 10170, go with the end flag.
    std::size_t n = std::min<std::size_t>(2500, pcm.size() - pos);
    bool last = pos + n == pcm.size();
    auto c = parts->convert(std::span(pcm).subspan(pos, n), dst, last ? kConvertEnd : kConvertBlockAlign);
    ASSERT_TRUE(c.ok);
    got.insert(got.end(), dst.begin(), dst.begin() + c.destinationUsed);
    pos += c.sourceUsed;
    // A non-final chunk too short for a block uses nothing. The remaining input is then flushed
    // with the end flag.
    if (!last && c.sourceUsed == 0) {
      // Not a block's worth yet: hand the remainder with the end flag.
      auto f = parts->convert(std::span(pcm).subspan(pos), dst, kConvertEnd);
      got.insert(got.end(), dst.begin(), dst.begin() + f.destinationUsed);
      pos = pcm.size();
    }
  }
  EXPECT_EQ(got, expected);
}

} // namespace
} // namespace quenbar::audio
