// The G.729 routines of the speech decoder's LSP stage and its synthesis and residual filters.
#pragma once

#include "audio/tlv_dec/g729_basic.h"

namespace quenbar::tlvdec::g729 {

inline constexpr int kOrder = 10;
inline constexpr int kMaPredictors = 4;

// Decodes the quantised LSFs (Q13) of codebook indices code0..code2 with MA predictor mode.
void Lsp_get_quant(int code0, int code1, int code2, int mode, Word16 freqPrev[kMaPredictors][kOrder],
                   Word16 lspq[kOrder]);
void Lsp_expand_1_2(Word16 buf[kOrder], Word16 gap);
void Lsp_prev_compose(const Word16 lspEle[kOrder], Word16 lsp[kOrder], const Word16 fg[kMaPredictors][kOrder],
                      Word16 freqPrev[kMaPredictors][kOrder], const Word16 fgSum[kOrder]);
void Lsp_prev_update(const Word16 lspEle[kOrder], Word16 freqPrev[kMaPredictors][kOrder]);
void Lsp_stability(Word16 buf[kOrder]);
// LSFs (Q13) to LSPs (cosine domain, Q15).
void Lsf_lsp2(const Word16 lsf[kOrder], Word16 lsp[kOrder]);
// LSPs to LPC coefficients a[0..10] in Q12.
void Lsp_Az(const Word16 lsp[kOrder], Word16 a[kOrder + 1]);
// y = x / A(z) over lg samples; mem holds the last 10 outputs and is updated when update is set.
void Syn_filt(const Word16 a[kOrder + 1], const Word16* x, Word16* y, int lg, Word16 mem[kOrder], bool update);
// y = A(z) x over lg samples; x[-10..-1] must be readable.
void Residu(const Word16 a[kOrder + 1], const Word16* x, Word16* y, int lg);

} // namespace quenbar::tlvdec::g729
