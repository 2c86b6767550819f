// The converter library's block entry point as the player binds it by name.
#pragma once

#include <cstdint>

struct ResampleParams;

namespace quenbar::player {

using ResamplingFn = std::int32_t (*)(const void* block, std::int16_t* out, ResampleParams* params);

} // namespace quenbar::player
