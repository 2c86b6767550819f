// Decoder of the recorders' MERLIX2 speech frames: 9-byte frames of two CELP subframes, with
// silence runs filled by comfort noise. Its line-spectral-pair stage is that of G.729.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quenbar::tlvdec {

inline constexpr std::size_t kMerlix2FrameBytes = 9;
inline constexpr int kMerlix2MaxFrameSamples = 128; // two subframes of at most 64

// Frame fields the decoder derives: the sign pattern of subframe 1's pulses (row 0..63), the second
// subframe's lag and subframe 1's four pulse positions (before positions past the subframe are dropped).
void merlix2SignPattern(int row, int out[4]);
int merlix2SecondLag(int t1, int code, int minLag);
void merlix2FirstPulses(int a0, int b0, int n, int pos[4]);

class Merlix2Decoder {
public:
  Merlix2Decoder();

  // Full reset, then the given rate and subframe length. Returns 0, or -1 when the length is not a
  // multiple of 4 within 24..64 (it then stays at 36; the reset and the rate still hold).
  int init(int rate, int subframeLength);

  // Decodes one frame into out. Returns 2 x the subframe length, 0 for the silence frame that
  // ends a run, or -1 when out cannot hold a frame (nothing decoded then).
  int decodeFrame(std::span<const std::uint8_t, kMerlix2FrameBytes> frame, std::span<std::int16_t> out);

  int subframeLength() const { return n_; }
  int minimumLag() const { return minLag_; }

private:
  // The excitation and residual histories are long enough for every codable lag (at most 250 + 30).
  static constexpr int kHistory = 288;
  static_assert(255 - 5 + 30 <= kHistory, "T1 255 with T2 code 30 at the highest minimum lag");

  void reset();
  void decodeLsp(const std::uint8_t* f);
  void subframe(int s, int lag, int gainIndex, const int pulsePos[4], const int pulseSign[4], std::int16_t* out);
  int comfortNoise(std::int16_t* out);
  int noiseBits(int count);

  int n_ = 36;
  int minLag_ = 20;

  // G.729 LSP decoder state.
  std::int16_t freqPrev_[4][10]{};
  std::int16_t prevMa_ = 0;
  std::int16_t prevLsp_[10]{};
  std::int16_t lspOld_[10]{}; // the previous frame's quantised LSPs
  std::int16_t az_[2][11]{};  // LPC coefficients of both subframes of the last frame

  std::int16_t exc_[kHistory + 64]{}; // excitation history, then the current subframe
  std::int16_t res_[kHistory + 64]{}; // post-filter residual history, then the current subframe
  std::int16_t synMem_[10]{};
  std::int16_t resMem_[10]{};
  std::int16_t postMem_[10]{};
  std::int16_t tiltMem_ = 0;
  std::int16_t codeGain_ = 491;
  std::int16_t agc_ = 16384;
  std::int16_t pow07_[11]{};
  std::int16_t pow065_[11]{};
  std::uint16_t noise_ = 3;
  bool silenceArmed_ = true;
  int silenceCount_ = 0;
  std::array<std::int16_t, kMerlix2MaxFrameSamples> output_{};
};

} // namespace quenbar::tlvdec
