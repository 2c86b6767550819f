// G.729's LSP decoding chain (two-stage codebook, MA prediction, stability), the LSF to LSP
// conversion, LSP to LPC coefficients, and the synthesis and residual filters.
#include "audio/tlv_dec/g729_lsp.h"

#include "audio/tlv_dec/g729_tables.h"

namespace quenbar::tlvdec::g729 {
namespace {

// kGap1 and kGap2 are the spacings of Lsp_get_quant's two expansion passes, kGap3 the least
// spacing Lsp_stability keeps, and the two limits bound the first and last LSP.
constexpr Word16 kGap1 = 10, kGap2 = 5, kGap3 = 321;
constexpr Word16 kLowLimit = 40, kHighLimit = 25681;

// Coefficients of F1 (even LSPs) or F2 (odd LSPs), Q24; the products as floor(f x lsp / 16384).
void Get_lsp_pol(const Word16* lsp, Word32 f[6]) {
  f[0] = 16777216;                // 1.0
  f[1] = msuLong(0, lsp[0], 512); // -2 lsp[0]
  for (int i = 2; i <= 5; ++i) {
    // The stride of two keeps to lsp[0]'s parity; Lsp_Az passes lsp + 1 for the odd set.
    const Word16 l = lsp[2 * (i - 1)];
    // The polynomial is symmetric, so its coefficient i before this factor equals coefficient i - 2.
    f[i] = f[i - 2];
    // Descending j reads f[j - 1] and f[j - 2] before they change, so the new factor multiplies in
    // place.
    for (int j = i; j >= 2; --j) {
      const std::int64_t prod = static_cast<std::int64_t>(f[j - 1]) * l;
      // This is a floor, not a truncation: a product of -1 gives -1 rather than 0.
      const Word32 t0 = sat32(prod >= 0 ? prod / 16384 : -((-prod + 16383) / 16384)); // floor
      f[j] = subLong(addLong(f[j], f[j - 2]), t0);
    }
    f[1] = msuLong(f[1], l, 512);
  }
}

} // namespace

// Each pair closer than gap is pushed apart by half the shortfall, left to right; with gap 10, the
// values 100 and 95 give tmp 7 and become 93 and 102.
void Lsp_expand_1_2(Word16 buf[kOrder], Word16 gap) {
  for (int j = 1; j < kOrder; ++j) {
    const Word16 diff = sub(buf[j - 1], buf[j]);
    const Word16 tmp = shr(add(diff, gap), 1);
    if (tmp > 0) {
      buf[j - 1] = sub(buf[j - 1], tmp);
      buf[j] = add(buf[j], tmp);
    }
  }
}

// The predicted LSP is the high word of the doubled sum, truncated rather than rounded.
void Lsp_prev_compose(const Word16 lspEle[kOrder], Word16 lsp[kOrder], const Word16 fgm[kMaPredictors][kOrder],
                      Word16 freqPrev[kMaPredictors][kOrder], const Word16 fgSum[kOrder]) {
  for (int j = 0; j < kOrder; ++j) {
    Word32 acc = multLong(lspEle[j], fgSum[j]);
    for (int k = 0; k < kMaPredictors; ++k) acc = macLong(acc, freqPrev[k][j], fgm[k][j]);
    lsp[j] = extractHigh(acc);
  }
}

// Row 0 holds the newest vector and the last row is dropped; this runs after Lsp_prev_compose,
// which reads the old history.
void Lsp_prev_update(const Word16 lspEle[kOrder], Word16 freqPrev[kMaPredictors][kOrder]) {
  for (int k = kMaPredictors - 1; k > 0; --k)
    for (int j = 0; j < kOrder; ++j) freqPrev[k][j] = freqPrev[k - 1][j];
  for (int j = 0; j < kOrder; ++j) freqPrev[0][j] = lspEle[j];
}

// A single swapping pass orders adjacent pairs, then spacing is enforced upwards, so each lifted
// value raises the bar for the next.
void Lsp_stability(Word16 buf[kOrder]) {
  for (int j = 0; j < kOrder - 1; ++j) {
    if (subLong(buf[j + 1], buf[j]) < 0) {
      const Word16 t = buf[j + 1];
      buf[j + 1] = buf[j];
      buf[j] = t;
    }
  }
  if (buf[0] < kLowLimit) buf[0] = kLowLimit;
  for (int j = 0; j < kOrder - 1; ++j) {
    if (subLong(subLong(buf[j + 1], buf[j]), kGap3) < 0) buf[j + 1] = add(buf[j], kGap3);
  }
  if (buf[kOrder - 1] > kHighLimit) buf[kOrder - 1] = kHighLimit;
}

// The history keeps the expanded codebook vector, not the stabilised output.
void Lsp_get_quant(int code0, int code1, int code2, int mode, Word16 freqPrev[kMaPredictors][kOrder],
                   Word16 lspq[kOrder]) {
  Word16 buf[kOrder];
  for (int j = 0; j < 5; ++j) buf[j] = add(lspcb1[code0][j], lspcb2[code1][j]);
  for (int j = 5; j < kOrder; ++j) buf[j] = add(lspcb1[code0][j], lspcb2[code2][j]);
  Lsp_expand_1_2(buf, kGap1);
  Lsp_expand_1_2(buf, kGap2);
  Lsp_prev_compose(buf, lspq, fg[mode], freqPrev, fg_sum[mode]);
  Lsp_prev_update(buf, freqPrev);
  Lsp_stability(lspq);
}

// The top bits of freq index the tables and the low eight bits interpolate; for example, freq
// 0x0105 gives ind 1 and offset 5.
void Lsf_lsp2(const Word16 lsf[kOrder], Word16 lsp[kOrder]) {
  for (int i = 0; i < kOrder; ++i) {
    const Word16 freq = mult(lsf[i], 20861); // 1 / (2 pi) in Q17
    int ind = shr(freq, 8);
    const Word16 offset = static_cast<Word16>(freq & 0x00FF);
    if (ind > 63) ind = 63;
    const Word32 t = multLong(slope_cos[ind], offset);
    lsp[i] = add(table2[ind], extractLow(shrLong(t, 13)));
  }
}

void Lsp_Az(const Word16 lsp[kOrder], Word16 a[kOrder + 1]) {
  Word32 f1[6], f2[6];
  Get_lsp_pol(lsp, f1);
  Get_lsp_pol(lsp + 1, f2);
  // Descending i multiplies f1 by (1 + z^-1) and f2 by (1 - z^-1) in place.
  for (int i = 5; i > 0; --i) {
    f1[i] = addLong(f1[i], f1[i - 1]);
    f2[i] = subLong(f2[i], f2[i - 1]);
  }
  a[0] = 4096;
  for (int i = 1, j = 10; i <= 5; ++i, --j) {
    // The shift by 13 both halves the sum and takes Q24 to the Q12 scale of a[0] = 4096.
    a[i] = extractLow(shrRoundLong(addLong(f1[i], f2[i]), 13));
    a[j] = extractLow(shrRoundLong(subLong(f1[i], f2[i]), 13));
  }
}

// tmp puts mem before the outputs so that yy[i - j] reaches back into it; lg is at most 64, and y
// can be x because y is written only at the end.
void Syn_filt(const Word16 a[kOrder + 1], const Word16* x, Word16* y, int lg, Word16 mem[kOrder], bool update) {
  Word16 tmp[64 + kOrder];
  for (int i = 0; i < kOrder; ++i) tmp[i] = mem[i];
  Word16* yy = tmp + kOrder;
  for (int i = 0; i < lg; ++i) {
    Word32 s = multLong(x[i], a[0]);
    for (int j = 1; j <= kOrder; ++j) s = msuLong(s, a[j], yy[i - j]);
    // With only a[0] = 4096, x passes at unit gain: multLong doubles it to x times 8192, and the
    // shift by 3 makes x times 65536, whose rounded high word is x.
    s = shlLong(s, 3);
    yy[i] = round16(s);
  }
  for (int i = 0; i < lg; ++i) y[i] = yy[i];
  if (update)
    for (int i = 0; i < kOrder; ++i) mem[i] = yy[lg - kOrder + i];
}

// x[i - j] reaches kOrder samples before x, so the caller must supply them.
void Residu(const Word16 a[kOrder + 1], const Word16* x, Word16* y, int lg) {
  for (int i = 0; i < lg; ++i) {
    Word32 s = multLong(x[i], a[0]);
    for (int j = 1; j <= kOrder; ++j) s = macLong(s, a[j], x[i - j]);
    s = shlLong(s, 3);
    y[i] = round16(s);
  }
}

} // namespace quenbar::tlvdec::g729
