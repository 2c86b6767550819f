// Block decoding by type, the call protocol (set-up, pending passes, flush) and the bookkeeping of
// residual input and phase in the work buffer: 2H history, then residual, then the new block.
#include "audio/ratefold/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "audio/tlv_dec/tlv_dec.h"

namespace quenbar::ratefold {
namespace {

// Rate pair of a block type: each group of m decoded inputs yields l outputs. The speech fields
// set up the decoder and fix how many samples a speech block always yields: 56 frames, e.g. 4032
// at 12 kHz.
struct TypeInfo {
  int l, m;
  int speechRate, speechSubframe, speechSamples; // speech types only
};

TypeInfo typeInfo(int type) {
  switch (type) {
  case RESAMPLE_ADPCM_SP: return {83, 78, 0, 0, 0};
  case RESAMPLE_ADPCM_LP: return {43, 21, 0, 0, 0};
  case RESAMPLE_ADPCM_HQ: return {103, 73, 0, 0, 0};
  case RESAMPLE_ADPCM_LP2: return {32, 23, 0, 0, 0};
  case RESAMPLE_SPEECH_12K: return {11, 12, 12000, 36, 4032};
  case RESAMPLE_SPEECH_8K: return {8, 7, 8000, 64, 7168};
  case RESAMPLE_SPEECH_16K: return {11, 8, 16000, 24, 2688};
  case RESAMPLE_ADPCM_SHORT_11_8: return {11, 8, 0, 0, 0};
  case RESAMPLE_ADPCM_SHORT_11_12: return {11, 12, 0, 0, 0};
  case RESAMPLE_ADPCM_SHORT_COPY: return {11, 12, 0, 0, 0}; // no conversion; table unused
  // Type 4 and types above 10 decode to no samples, so this pair yields no output; it still
  // selects the filter built at set-up.
  default: return {103, 73, 0, 0, 0};                       // 4 and above 10: nothing decoded
  }
}

bool isSpeech(int type) {
  return type >= RESAMPLE_SPEECH_12K && type <= RESAMPLE_SPEECH_16K;
}

constexpr std::size_t kSpeechFrameBytes = 9;
constexpr int kFramesPerHalf = 28;

// An end frame is 0x80 followed by eight zero bytes; 0x80 with any nonzero byte after it decodes
// as an ordinary frame.
bool isEndFrame(const std::uint8_t* f) {
  return f[0] == 0x80 && std::all_of(f + 1, f + kSpeechFrameBytes, [](std::uint8_t b) { return b == 0; });
}

// A refused call writes nothing and leaves the stream as it was.
int fail(ResampleParams& params) {
  params.out_count = 0;
  return -1;
}

} // namespace

// Mean absolute sample over 32768, in dB, floored at -100: 100 samples of 16384 give 20
// log10(0.5), about -6.02 dB.
double blockLevel(std::span<const std::int16_t> samples) {
  constexpr double kFloor = -100.0;
  if (samples.empty()) return kFloor;
  double sum = 0;
  for (std::int16_t v : samples) sum += std::abs(static_cast<int>(v));
  if (sum == 0) return kFloor;
  return std::max(kFloor, 20 * std::log10(sum / (static_cast<double>(samples.size()) * 32768.0)));
}

Resampler::Resampler() = default;
Resampler::~Resampler() = default;

// The buffer is released before the filter is built, so a failed set-up leaves no stream and later
// calls are refused until init is set again. Zeroing the first 2H entries gives the first outputs
// silent history.
int Resampler::setUp(const ResampleParams& params) {
  type_ = params.type;
  const TypeInfo info = typeInfo(type_);
  l_ = info.l;
  m_ = info.m;
  speechSamples_ = info.speechSamples;
  if (isSpeech(type_)) tlv_dec_merlix2_init(info.speechRate, info.speechSubframe);
  // Starting at the largest block size makes a flush right after set-up still zero a full block of
  // entries past the residual.
  count_ = kMaxBlockSamples;
  work_.reset();
  try {
    filter_ = PolyphaseFilter(*findFilterTable(l_, m_), m_);
  } catch (const std::exception&) {
    return -1; // no exception leaves the library
  }
  work_.reset(new (std::nothrow) double[kWorkEntries]);
  if (!work_) return -1;
  std::fill_n(work_.get(), 2 * kHalfTaps, 0.0);
  groups_ = 0;
  phase_ = 0;
  residual_ = 0;
  return 0;
}

int Resampler::decode(const std::uint8_t* block, std::int16_t* samples) const {
  // ADPCM types go straight to tlv_dec; a negative result counts as no samples.
  if (type_ <= RESAMPLE_ADPCM_LP2 || (type_ >= RESAMPLE_ADPCM_SHORT_11_8 && type_ <= RESAMPLE_ADPCM_SHORT_COPY)) {
    const int form = type_ <= RESAMPLE_ADPCM_LP2 ? DECODE_ADPCM_BLOCK : DECODE_ADPCM_BLOCK_SHORT;
    return std::max(0, tlv_dec(block, samples, form, 16));
  }
  if (!isSpeech(type_)) return 0;

  // Two halves of up to 28 frames; the end frame stops the whole block. Whatever the decoder's
  // frame length, nothing beyond the block's samples is kept.
  int filled = 0;
  std::int16_t frame[TLV_DEC_MAX_SAMPLES];
  for (int half = 0; half < 2; ++half) {
    const std::uint8_t* base = block + half * 256;
    for (int f = 0; f < kFramesPerHalf; ++f) {
      const std::uint8_t* bytes = base + f * kSpeechFrameBytes;
      if (isEndFrame(bytes)) goto done;
      const int n = std::max(0, tlv_dec(bytes, frame, DECODE_SPEECH_FRAME, 16));
      // Clamping each frame means a decoder frame longer than expected never writes past the
      // block's samples.
      const int keep = std::min(n, speechSamples_ - filled);
      std::copy_n(frame, keep, samples + filled);
      filled += keep;
    }
  }
// Frames after an end frame, and any shortfall, become zeros, so a speech block always yields
// speechSamples_ samples.
done:
  std::fill(samples + filled, samples + speechSamples_, std::int16_t{0});
  return speechSamples_;
}

// Steps run in a fixed order: init first, so set-up and the first block share one call; then the
// flush, then a pending pass, then a new block.
int Resampler::process(const std::uint8_t* block, std::span<std::int16_t> out, ResampleParams& params) {
  if (params.init != 0) {
    params.init = 0;
    params.pending = 0;
    params.finished = 0;
    params.out_count = 0;
    if (setUp(params) != 0) return -1;
  }
  if (!work_) {
    // No set-up, or the stream was flushed: nothing to convert.
    params.pending = 0;
    return fail(params);
  }
  double* x = work_.get();
  constexpr int kTaps = 2 * kHalfTaps;

  if (block == nullptr) {
    if (type_ == RESAMPLE_ADPCM_SHORT_COPY) {
      // Nothing is buffered for the copy type; the flush still ends the stream.
      params.out_count = 0;
      params.pending = 0;
      params.finished = 1;
      work_.reset();
      return 0;
    }
    // The flush takes whole groups covering the residual. For type 1, a residual of 5 with m 21
    // gives one group and 43 outputs.
    const int groups = (residual_ + m_ - 1) / m_;
    if (static_cast<std::size_t>(groups) * l_ > out.size()) return fail(params);
    // Zeros complete the last group.
    const int zeros = std::max(count_, groups * m_ - residual_);
    std::fill_n(x + kTaps + residual_, std::min(zeros, kWorkEntries - kTaps - residual_), 0.0);
    count_ = residual_;
    groups_ = groups;
    params.finished = 1;
    filterAndSlide(groups, false, 0, out.data(), params);
    return 0;
  }

  // A pending pass reuses the last block's group count on buffered input only; the block passed in
  // is not decoded.
  if (params.pending != 0) {
    if (static_cast<std::size_t>(groups_) * l_ > out.size()) return fail(params);
    filterAndSlide(groups_, false, 0, out.data(), params);
    return 0;
  }

  std::int16_t samples[kMaxBlockSamples];
  const int count = decode(block, samples);
  // Checked before anything is copied. A caller that ignores pending grows the residual until this
  // refuses, leaving the stream unchanged.
  if (kTaps + residual_ + count > kWorkEntries) return fail(params);
  // The copy type keeps no residual: its samples go straight to out.
  if (type_ == RESAMPLE_ADPCM_SHORT_COPY) {
    if (static_cast<std::size_t>(count) > out.size()) return fail(params);
    std::copy_n(samples, count, out.data());
    params.out_count = count;
    count_ = count;
    if (params.measure != 0) {
      std::copy_n(samples, count, x + kTaps + residual_);
      params.level = blockLevel(std::span(samples, static_cast<std::size_t>(count)));
    }
    return 0;
  }
  // Only whole groups are converted; the remainder joins the residual. Type 0 decodes 1349 samples
  // with m 78: 17 groups, 1411 outputs, 23 left over.
  const int groups = count / m_;
  if (static_cast<std::size_t>(groups) * l_ > out.size()) return fail(params);
  count_ = count;
  std::copy_n(samples, count, x + kTaps + residual_);
  if (params.measure != 0) params.level = blockLevel(std::span(samples, static_cast<std::size_t>(count)));
  // Types that decode nothing end here with no output.
  if (groups == 0) {
    params.out_count = 0;
    return 0;
  }
  groups_ = groups;
  filterAndSlide(groups, true, count, out.data(), params);
  return 0;
}

void Resampler::filterAndSlide(int groups, bool newBlock, int count, std::int16_t* out, ResampleParams& params) {
  double* x = work_.get();
  constexpr int kTaps = 2 * kHalfTaps;
  const int written = filter_.run(x, kTaps, groups, phase_, out);
  const int consumed = groups * m_;
  // For type 0's first block: 0 + 1349 - 1326 = 23.
  residual_ = std::max(0, residual_ + (newBlock ? count : 0) - consumed);
  // The slide keeps the last 2H consumed samples as history in front of the residual, so the next
  // pass starts at position 2H again.
  std::memmove(x, x + consumed, static_cast<std::size_t>(kTaps + residual_) * sizeof(double));
  // Pending is raised once the residual exceeds what one more pass of the same groups consumes.
  // For type 0 this happens after 58 blocks: 58 x 23 = 1334 > 1326.
  params.pending = residual_ > consumed ? 1 : 0;
  params.out_count = written;
  // The flush's pass releases the buffer, which ends the stream.
  if (params.finished != 0) {
    params.pending = 0;
    work_.reset();
  }
}

} // namespace quenbar::ratefold
