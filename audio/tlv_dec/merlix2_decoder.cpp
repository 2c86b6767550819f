// The MERLIX2 speech decoder: G.729 LSPs, an adaptive and a four-pulse excitation, synthesis,
// post-filter, tilt and automatic gain; silence runs are filled with comfort noise.
#include "audio/tlv_dec/merlix2_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/tlv_dec/g729_basic.h"
#include "audio/tlv_dec/g729_lsp.h"
#include "audio/tlv_dec/g729_tables.h"

namespace quenbar::tlvdec {
namespace {

using namespace g729;

// Reset LSPs. Reset builds both subframes' coefficients from them, and the first speech frame
// after a reset takes its subframe 0 midpoint between them and that frame's own LSPs.
constexpr Word16 kInitialLsp[10] = {30000, 26000, 21000, 15000, 8000, 0, -8000, -15000, -21000, -26000};

// Pitch gains indexed by the 7-bit fields g1 and g2, so every field value 0..127 lands in the
// table.
constexpr Word16 kGainGp[128] = {
    17152, 19079, 6861, 19610, 19611, 17877, 13453, 19629, 15135, 19541, 8113,  19558, 17755, 13521, 15714, 18212,
    15009, 14675, 8230, 19595, 19527, 14530, 11695, 19660, 50,    17288, 8069,  10326, 19551, 11464, 10960, 7143,
    15548, 17294, 4201, 116,   16940, 13617, 11937, 18942, 10934, 15249, 2971,  17650, 19482, 19647, 12984, 19592,
    13154, 14516, 5747, 14063, 17982, 14987, 10319, 19660, 19525, 19647, 4516,  9494,  1557,  15655, 7013,  16870,
    13352, 13164, 2603, 14610, 373,   14219, 8490,  18670, 12119, 15465, 4706,  19644, 15843, 10156, 18721, 14958,
    10546, 12245, 5154, 15213, 12635, 16474, 5858,  9188,  17902, 2982,  17365, 7560,  14217, 4918,  12327, 19415,
    10669, 13448, 866,  4417,  14482, 0,     18818, 19640, 9528,  19629, 13797, 7834,  19659, 15292, 16720, 5645,
    7792,  17586, 0,    14685, 16450, 6505,  10691, 18411, 19537, 17289, 16485, 11218, 26,    19651, 11873, 977};

// Code-gain factors on the same 7-bit index; subframe scales each by a prediction made from the
// previous subframe's code gain.
constexpr Word16 kGainFc[128] = {
    457,   113,  278,   5152,  1725,  1067, 493,  13332, 1704,  2265, 221,   8937,  2703,  1606,  225,  154,
    1029,  2314, 886,   11425, 3646,  3666, 1286, 16325, 171,   6258, 4814,  247,   6335,  10217, 3080, 3718,
    4624,  3678, 1738,  701,   5132,  6443, 4298, 18374, 762,   5608, 3175,  14217, 7602,  978,   2829, 1283,
    5447,  8411, 278,   146,   9253,  132,  5694, 23571, 2893,  716,  10733, 3617,  317,   3019,  8758, 26989,
    6843,  175,  5307,  11667, 1580,  7433, 7223, 20284, 8271,  8372, 4696,  74,    680,   8176,  279,  6501,
    7409,  8813, 7919,  17854, 806,   363,  7853, 280,   607,   318,  1684,  6023,  13224, 18288, 177,  4392,
    11716, 9986, 8679,  298,   11595, 6122, 710,  521,   1155,  254,  966,   2122,  158,   7415,  101,  26357,
    12556, 150,  12905, 515,   2144,  1040, 1990, 32686, 10239, 7212, 1210,  199,   3602,  364,   467,  32686};

// Sign pattern row i: the pair P[(i >> 2) & 3] then P[i & 3]; the first negated when bit 5 is set,
// the second when bits 4 and 5 differ.
} // namespace

// Row 63: (63 >> 2) & 3 is 3, giving the pair {1, -1}, and bit 5 negates it to {-1, 1}. Then 63 &
// 3 is 3, giving {1, -1}, and since bits 4 and 5 are both set the second pair keeps its sign. The
// result is {-1, 1, 1, -1}.
void merlix2SignPattern(int i, int out[4]) {
  static constexpr int kPairs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
  const int firstSign = (i & 32) ? -1 : 1;
  const int secondSign = (((i >> 4) ^ (i >> 5)) & 1) ? -1 : 1;
  out[0] = kPairs[(i >> 2) & 3][0] * firstSign;
  out[1] = kPairs[(i >> 2) & 3][1] * firstSign;
  out[2] = kPairs[i & 3][0] * secondSign;
  out[3] = kPairs[i & 3][1] * secondSign;
}

// The base never drops below minLag, and code 31 gives one less than the base. For t1 44, code 31
// and minLag 20, the base is 39 and the lag is 38. For t1 22 the base is held at 20, so the lag is
// 19, one under the minimum. The largest lag is t1 255 with code 30: 250 + 30 = 280.
int merlix2SecondLag(int t1, int code, int minLag) {
  const int base = std::max(t1 - 5, minLag);
  return code == 31 ? base - 1 : base + code;
}

// Only the odd-numbered pulses are wrapped, and only once. For a0 5 and n 24 the positions are 20
// and 38, and 38 becomes 14. Even-numbered positions reach 4 * 15 + 1 = 61, so with short
// subframes they can lie past n; subframe then skips them.
void merlix2FirstPulses(int a0, int b0, int n, int pos[4]) {
  pos[0] = 4 * a0;
  pos[1] = 4 * a0 + 18;
  pos[2] = 4 * b0 + 1;
  pos[3] = 4 * b0 + 19;
  if (pos[1] >= n) pos[1] -= n;
  if (pos[3] >= n) pos[3] -= n;
}

namespace {

// Reads a frame's fields most significant bit first.
unsigned bitsAt(const std::uint8_t* f, int first, int width) {
  unsigned v = 0;
  // Bit b is bit 7 - b % 8 of byte b / 8, so field (1, 1) is the second-highest bit of byte 0. The
  // last field read ends at bit 71, the final bit of the 9-byte frame.
  for (int b = first; b < first + width; ++b) v = (v << 1) | ((f[b / 8] >> (7 - b % 8)) & 1u);
  return v;
}

// Saturates to 32 bits before rounding to the top half. This keeps products such as v * gp * 4
// from wrapping when they exceed the int32 range.
Word16 roundedProduct(std::int64_t product) {
  return round16(sat32(product));
}

} // namespace

// reset leaves n_ and minLag_ untouched, so the constructor sets them afterwards.
Merlix2Decoder::Merlix2Decoder() {
  reset();
  n_ = 36;
  minLag_ = 20;
}

// Restores all decoding state except n_ and minLag_. The silence latch is re-armed and the noise
// generator is reseeded.
void Merlix2Decoder::reset() {
  output_.fill(0);
  std::fill(std::begin(synMem_), std::end(synMem_), Word16{0});
  std::fill(std::begin(resMem_), std::end(resMem_), Word16{0});
  std::fill(std::begin(postMem_), std::end(postMem_), Word16{0});
  tiltMem_ = 0;
  std::fill(std::begin(exc_), std::end(exc_), Word16{0});
  std::fill(std::begin(res_), std::end(res_), Word16{0});
  std::copy(std::begin(kInitialLsp), std::end(kInitialLsp), lspOld_);
  for (auto& row : freqPrev_) std::copy(freq_prev_reset, freq_prev_reset + 10, row);
  std::copy(freq_prev_reset, freq_prev_reset + 10, prevLsp_);
  prevMa_ = 0;
  codeGain_ = 491;
  agc_ = 16384;
  // Entry i is entry i - 1 times the base, taken through mult, so it holds the base (22938 or
  // 21299 over 32768) raised to the i-th power. Entry 0 is 32767, standing for 1.
  pow07_[0] = pow065_[0] = 32767;
  pow07_[1] = 22938;
  pow065_[1] = 21299;
  for (int i = 2; i <= 10; ++i) {
    pow07_[i] = mult(pow07_[i - 1], 22938);
    pow065_[i] = mult(pow065_[i - 1], 21299);
  }
  // Both coefficient sets exist from the start, so comfort noise played before any speech frame
  // still has filters to use.
  Lsp_Az(kInitialLsp, az_[0]);
  Lsp_Az(kInitialLsp, az_[1]);
  // A nonzero seed keeps the shift register out of its all-zero state, which it could never leave.
  noise_ = 3;
  silenceArmed_ = true;
  silenceCount_ = 0;
}

int Merlix2Decoder::init(int rate, int subframeLength) {
  reset();
  n_ = 36;
  // minLag_ is set before the length check, so a failed init still applies the rate. For example,
  // rate 12000 gives 30.
  minLag_ = rate >= 14000 ? 40 : rate >= 11000 ? 30 : rate >= 9500 ? 25 : rate >= 7000 ? 20 : 15;
  if (subframeLength < 24 || subframeLength > 64 || subframeLength % 4 != 0) return -1;
  n_ = subframeLength;
  return 0;
}

void Merlix2Decoder::decodeLsp(const std::uint8_t* f) {
  // Bit 0 is not read here. After it come the MA mode (1 bit), then the codebook indices of 7, 5
  // and 5 bits, filling bits 1..18.
  const int l0 = static_cast<int>(bitsAt(f, 1, 1));
  const int l1 = static_cast<int>(bitsAt(f, 2, 7));
  const int l2 = static_cast<int>(bitsAt(f, 9, 5));
  const int l3 = static_cast<int>(bitsAt(f, 14, 5));
  Word16 lsf[10], lspNew[10], lspMid[10];
  Lsp_get_quant(l1, l2, l3, l0, freqPrev_, lsf);
  std::copy(lsf, lsf + 10, prevLsp_);
  prevMa_ = static_cast<Word16>(l0);
  Lsf_lsp2(lsf, lspNew);
  // Each LSP is halved before the add, so the sum of two Q15 values cannot overflow. Subframe 0
  // uses this midpoint and subframe 1 uses the new LSPs.
  for (int i = 0; i < 10; ++i) lspMid[i] = add(shr(lspOld_[i], 1), shr(lspNew[i], 1));
  Lsp_Az(lspMid, az_[0]);
  Lsp_Az(lspNew, az_[1]);
  // Stored last, so the next frame interpolates from this frame's LSPs.
  std::copy(lspNew, lspNew + 10, lspOld_);
}

void Merlix2Decoder::subframe(int s, int lag, int gainIndex, const int pulsePos[4], const int pulseSign[4],
                              std::int16_t* out) {
  const int n = n_;
  const Word16* a = az_[s];
  Word16* u = exc_ + kHistory; // u[-kHistory..-1] is the history, u[0..n-1] this subframe

  // Adaptive vector; lags below n repeat what this subframe already formed.
  std::fill(u, u + n, Word16{0});
  // When lag is at least i + 1, u[i - lag] reads the history; lag ≤ 280 ≤ kHistory. A lag of 0 (a
  // T1 field of 0) reads the zeros just written. The factor 32767 leaves each sample nearly
  // unchanged.
  for (int i = 0; i < n; ++i) u[i] = round16(multLong(u[i - lag], 32767));
  Word16 v[64];
  // v keeps the adaptive vector, because u is overwritten with the scaled excitation below.
  std::copy(u, u + n, v);

  // Gains.
  const Word16 p = round16(sat32(std::int64_t{codeGain_} * 52428));
  const Word16 gp = kGainGp[gainIndex];
  const Word16 gc = roundedProduct((std::int64_t{p} + 49) * kGainFc[gainIndex] * 8);
  codeGain_ = gc;

  // Excitation: the history gets the full pulses, the synthesis a hair less.
  Word16 e[64];
  // e goes to synthesis and u stays in the history. Both start from the scaled adaptive vector.
  for (int i = 0; i < n; ++i) e[i] = u[i] = roundedProduct(std::int64_t{v[i]} * gp * 4);
  for (int k = 0; k < 4; ++k) {
    // Zero-sign entries are padding, such as subframe 1's last two pulses. Pulses that share a
    // position add through the saturating add.
    if (pulseSign[k] == 0 || pulsePos[k] >= n) continue; // a pulse past the subframe is not placed
    const Word16 q = roundedProduct(std::int64_t{pulseSign[k]} * gc * 32768);
    u[pulsePos[k]] = add(u[pulsePos[k]], q);
    // q is about ±gc / 2. The synthesis copy gets q scaled by 65534 / 65536.
    e[pulsePos[k]] = add(e[pulsePos[k]], roundedProduct(std::int64_t{q} * 65534));
  }
  // Shifts the history left by n, so the next subframe's u[-1] is this subframe's last sample.
  // This must follow the pulse placement.
  std::memmove(exc_, exc_ + n, kHistory * sizeof(Word16));

  // Synthesis.
  Word16 y[64];
  // synMem_ is updated, so subframe 1 continues from subframe 0's last outputs and the next frame
  // continues from subframe 1's.
  Syn_filt(a, e, y, n, synMem_, true);

  // Post-filter: residual through An(z), a fixed 0.2 of the lagged residual, then 1/Ad(z).
  Word16 an[11], ad[11];
  an[0] = ad[0] = a[0];
  for (int i = 1; i <= 10; ++i) {
    an[i] = mult(a[i], pow065_[i]);
    ad[i] = mult(a[i], pow07_[i]);
  }
  Word16 yWithMem[10 + 64];
  // The last ten synthesis samples of the previous subframe sit in front of y, so Residu can read
  // x[-10..-1].
  std::copy(resMem_, resMem_ + 10, yWithMem);
  std::copy(y, y + n, yWithMem + 10);
  Word16* r = res_ + kHistory;
  Residu(an, yWithMem + 10, r, n);
  // Keeps the last ten samples of y for the next subframe's residual.
  std::copy(yWithMem + n, yWithMem + n + 10, resMem_);
  Word16 rl[64];
  // r shifted up 16 bits plus r[i - lag] * 13108, rounded, gives r + 0.2 * r[i - lag]. The lagged
  // read reaches into res_ history, which is as long as exc_.
  for (int i = 0; i < n; ++i) rl[i] = round16(sat32((std::int64_t{r[i]} << 16) + std::int64_t{r[i - lag]} * 13108));
  Word16 x[64];
  Syn_filt(ad, rl, x, n, postMem_, true);
  std::memmove(res_, res_ + n, kHistory * sizeof(Word16));

  // Normalise by the gain of An(z)/Ad(z) over its first 20 samples.
  Word16 imp[64] = {};
  std::copy(an, an + 11, imp);
  Word16 zeroMem[10] = {};
  Word16 h[64];
  // Impulse response of An(z)/Ad(z): the numerator coefficients, then zeros, filtered from zero
  // memory without updating it. Because n ≥ 24, the 20 samples summed below always exist.
  Syn_filt(ad, imp, h, n, zeroMem, false);
  Word32 sum = 0;
  for (int i = 0; i < 20; ++i) sum = addLong(sum, absSat(h[i]));
  // Only sums above 4096 scale x, and factor / 32768 equals 4096 / sum, so the signal is only ever
  // attenuated. A sum of 8192 gives factor 16384, which halves x.
  if (sum > 4096) {
    const Word32 factor = 134217728 / sum;
    for (int i = 0; i < n; ++i) x[i] = roundedProduct(std::int64_t{x[i]} * factor * 2);
  }

  // Tilt: x[n] + x[n-1] / 2.
  Word16 z[64];
  for (int i = 0; i < n; ++i) {
    const Word16 prev = i == 0 ? tiltMem_ : x[i - 1];
    z[i] = round16(shlLong(addLong(multLong(x[i], 8192), multLong(prev, 4096)), 2));
  }
  // Carries across subframes and frames, so sample 0 of the next subframe tilts against this last
  // sample.
  tiltMem_ = x[n - 1];

  // Automatic gain: match the post-filtered signal to the synthesis by their absolute sums.
  Word32 ey = 0, ez = 0;
  for (int i = 0; i < n; ++i) {
    ey = addLong(ey, absSat(y[i]));
    ez = addLong(ez, absSat(z[i]));
  }
  // Both sums take the same shift, which keeps their ratio while bringing ey to about 28
  // significant bits. A zero ey is not shifted.
  const int shift = ey == 0 ? 0 : normLong(ey) - 3;
  if (shift >= 0) {
    ey = shlLong(ey, shift);
    ez = shlLong(ez, shift);
  } else {
    ey = shrLong(ey, -shift);
    ez = shrLong(ez, -shift);
  }
  Word32 g0 = 0;
  // g0 is about 16384 * ey / ez, capped at 32767. Equal sums give num / den ≈ 1/4, so g0 ≈ 16384.
  // When ez is small, g0 stays 0 and the gain decays.
  if (ez > 65535) {
    const Word32 num = ey >> 18, den = ez >> 16;
    if (num >= den)
      g0 = 32767;
    else
      g0 = std::min<Word32>(2 * static_cast<Word32>((std::int64_t{32768} * num) / den), 32767);
  }
  Word32 g = agc_;
  for (int i = 0; i < n; ++i) {
    // The weights 64716 and 820 sum to 65536, so g moves toward g0 by 820/65536 each sample. z * g
    // * 4 >> 16 makes 16384 unity gain; from reset with g0 16384, g stays 16384.
    g = sat32(std::int64_t{g} * 64716 + std::int64_t{g0} * 820) >> 16;
    z[i] = roundedProduct(std::int64_t{z[i]} * g * 4);
  }
  agc_ = sat16(g);

  // Doubles the output through the saturating add.
  for (int i = 0; i < n; ++i) out[i] = add(z[i], z[i]);
}

int Merlix2Decoder::noiseBits(int count) {
  int v = 0;
  for (int i = 0; i < count; ++i) {
    // Bit 15 is shifted out but feeds the new bit 0. So a nonzero state stays nonzero, and count
    // bits come out most significant first.
    const unsigned bit = ((noise_ >> 15) ^ (noise_ >> 8)) & 1u;
    noise_ = static_cast<std::uint16_t>((noise_ << 1) | bit);
    v = (v << 1) | static_cast<int>(bit);
  }
  return v;
}

int Merlix2Decoder::comfortNoise(std::int16_t* out) {
  const int frame = 2 * n_;
  Word16 e[kMerlix2MaxFrameSamples] = {};
  for (int k = 0; k < 4; ++k) {
    const int pos = noiseBits(6);
    const Word16 w = static_cast<Word16>(noiseBits(16));
    // The six position bits give 0..63, so with 24-sample subframes (a 48-sample frame), pulses at
    // 48..63 are dropped.
    if (pos < frame) e[pos] = round16(multLong(w, codeGain_)); // positions past the frame are not heard
  }
  Word16 mem[10] = {};
  // Each subframe filters from zeroed memory without keeping it, so noise frames leave the speech
  // filter memories untouched.
  Syn_filt(az_[0], e, out, n_, mem, false);
  std::fill(std::begin(mem), std::end(mem), Word16{0});
  Syn_filt(az_[1], e + n_, out + n_, n_, mem, false);
  return frame;
}

int Merlix2Decoder::decodeFrame(std::span<const std::uint8_t, kMerlix2FrameBytes> frame, std::span<std::int16_t> out) {
  const int length = 2 * n_;
  if (out.size() < static_cast<std::size_t>(length)) return -1;
  const std::uint8_t* f = frame.data();

  if (f[0] == 0xF0) {
    if (silenceArmed_) {
      silenceArmed_ = false;
      // The count is read only from the first silence frame of a run, big-endian from bytes 1 and
      // 2. Later silence frames' bytes are ignored until the run ends.
      silenceCount_ = (f[1] << 8) | f[2];
    }
    // With count 2, the run gives two noise frames and then this 0. A count of 0 ends the run on
    // its first frame.
    if (silenceCount_ == 0) {
      // The run is over: start afresh, but keep the last filters, the output and the noise.
      Word16 az[2][11];
      std::memcpy(az, az_, sizeof az);
      const auto output = output_;
      const std::uint16_t noise = noise_;
      // reset re-arms the latch and clears the count, so the next silence frame starts a new run.
      // out is not written.
      reset();
      std::memcpy(az_, az, sizeof az);
      output_ = output;
      noise_ = noise;
      return 0;
    }
    comfortNoise(output_.data());
    --silenceCount_;
    std::copy_n(output_.begin(), length, out.begin());
    return length;
  }

  decodeLsp(f);
  const int t1 = static_cast<int>(bitsAt(f, 19, 8));
  const int t2Code = static_cast<int>(bitsAt(f, 27, 5));
  // Decoded after decodeLsp, from bits 19..31.
  const int t2 = merlix2SecondLag(t1, t2Code, minLag_);

  const int s0 = static_cast<int>(bitsAt(f, 32, 6));
  const int b0 = static_cast<int>(bitsAt(f, 38, 4));
  const int a0 = static_cast<int>(bitsAt(f, 42, 4));
  const int sign2 = bitsAt(f, 46, 1) ? 1 : -1;
  const int sign1 = bitsAt(f, 47, 1) ? 1 : -1;
  const int b1 = static_cast<int>(bitsAt(f, 48, 5));
  const int a1 = static_cast<int>(bitsAt(f, 53, 5));
  const int g1 = static_cast<int>(bitsAt(f, 58, 7));
  const int g2 = static_cast<int>(bitsAt(f, 65, 7));

  int pos1[4];
  merlix2FirstPulses(a0, b0, n_, pos1);
  int sign1s[4];
  merlix2SignPattern(s0, sign1s);
  // a1 puts pulses on even positions 0..62 and b1 on odd positions 1..63; positions past n are
  // skipped. The zero signs leave slots 2 and 3 unused.
  const int pos2[4] = {2 * a1, 2 * b1 + 1, 0, 0};
  const int sign2s[4] = {sign1, sign2, 0, 0};

  // Subframe 0 must run first, because subframe 1 reads the excitation history, filter memories,
  // code gain and AGC it leaves behind.
  subframe(0, t1, g1, pos1, sign1s, output_.data());
  subframe(1, t2, g2, pos2, sign2s, output_.data() + n_);
  std::copy_n(output_.begin(), length, out.begin());
  return length;
}

} // namespace quenbar::tlvdec
