// The G.729 LSP quantiser tables the speech decoder uses (generated from g729-lsp-tables.txt).
#pragma once

#include <cstdint>

namespace quenbar::tlvdec::g729 {

extern const std::int16_t lspcb1[128][10];
extern const std::int16_t lspcb2[32][10];
extern const std::int16_t fg[2][4][10];
extern const std::int16_t fg_sum[2][10];
extern const std::int16_t freq_prev_reset[10];
extern const std::int16_t table2[64];
extern const std::int16_t slope_cos[64];

} // namespace quenbar::tlvdec::g729
