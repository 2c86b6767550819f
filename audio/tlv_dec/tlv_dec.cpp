// The exports of tlv_dec over the C++ decoders; the speech decoder's state lives here, one per process.
#include "audio/tlv_dec/tlv_dec.h"

#include <span>

#include "audio/tlv_dec/adpcm3.h"
#include "audio/tlv_dec/merlix2_decoder.h"

namespace {

quenbar::tlvdec::Merlix2Decoder& speechDecoder() {
  // A function-local static, built on first use and shared by every export. Interleaved streams
  // therefore share one filter history and one silence latch.
  static quenbar::tlvdec::Merlix2Decoder decoder;
  return decoder;
}

} // namespace

QUENBAR_EXPORT int32_t tlv_dec(const void* data, int16_t* out, int32_t type, int32_t bits) {
  using namespace quenbar::tlvdec;
  if (data == nullptr || out == nullptr) return -1;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The span trusts the caller's buffer to hold TLV_DEC_MAX_SAMPLES elements.
  std::span<std::int16_t> outSpan(out, TLV_DEC_MAX_SAMPLES);
  switch (type) {
  case DECODE_ADPCM_BLOCK:
  case DECODE_ADPCM_BLOCK_SHORT:
    return decodeAdpcm3Block(std::span<const std::uint8_t, kAdpcmBlockBytes>(bytes, kAdpcmBlockBytes),
                             type == DECODE_ADPCM_BLOCK ? AdpcmForm::Long : AdpcmForm::Short, bits, outSpan);
  case DECODE_SPEECH_FRAME: {
    const int n =
        speechDecoder().decodeFrame(std::span<const std::uint8_t, kMerlix2FrameBytes>(bytes, kMerlix2FrameBytes),
                                    outSpan.first(kMerlix2MaxFrameSamples));
    // The speech path does not reject other widths; only 8 shifts. A result of 0 or -1 leaves the
    // loop empty, and -300 >> 8 gives -2.
    if (bits == 8) {
      for (int i = 0; i < n; ++i) out[i] = static_cast<int16_t>(out[i] >> 8);
    }
    return n;
  }
  default: return -1;
  }
}

QUENBAR_EXPORT int32_t tlv_dec_adpcm_init(void) {
  return 0;
}

QUENBAR_EXPORT int32_t tlv_dec_merlix2_init(int32_t rate, int32_t subframe_length) {
  // Forwards to the shared decoder, which also resets the silence latch.
  return speechDecoder().init(rate, subframe_length);
}
