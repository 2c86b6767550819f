// Error codes by name and by text: the symbolic name of any code (by its low 16 bits), and the
// texts of the command layer's own codes (the driver's codes have names only).
#pragma once

#include <cstdint>
#include <string_view>

namespace quenbar::zel {

inline constexpr std::string_view kNoSettingErrcode = "No setting errcode";

// The name of the code's low 16 bits, or kNoSettingErrcode.
std::string_view errorName(std::uint32_t code);

// The text of a command-layer code; empty for driver codes and unknown codes.
std::string_view errorText(std::uint32_t code);

} // namespace quenbar::zel
