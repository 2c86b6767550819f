// The exports of Ratefold over the C++ converters; one stream of each per process.
#include "audio/ratefold/ratefold.h"

#include "audio/ratefold/pcm_resampler.h"
#include "audio/ratefold/resampler.h"

namespace {

// The two exports convert independently of each other: each has its own state.
quenbar::ratefold::Resampler& blockConverter() {
  static quenbar::ratefold::Resampler converter;
  return converter;
}

quenbar::ratefold::PcmResampler& pcmConverter() {
  static quenbar::ratefold::PcmResampler converter;
  return converter;
}

} // namespace

QUENBAR_EXPORT int32_t Resampling(const void* block, int16_t* out, ResampleParams* params) {
  if (params == nullptr) return -1;
  if (out == nullptr) {
    params->out_count = 0;
    return -1;
  }
  return blockConverter().process(static_cast<const std::uint8_t*>(block), std::span(out, RESAMPLING_MAX_OUTPUT),
                                  *params);
}

QUENBAR_EXPORT int32_t ResamplingPCM2PCM(const int16_t* src, int16_t* dst, PcmResampleParams* params) {
  if (params == nullptr) return -1;
  if (dst == nullptr && src != nullptr && params->init == 0) {
    params->out_count = 0;
    return -1;
  }
  return pcmConverter().process(src, std::span(dst, dst ? quenbar::ratefold::kMaxPcmOutput : 0), *params);
}
