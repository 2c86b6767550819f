// Message numbers for names: the same name (without regard to case) gives the same number in
// 0xC000..0xFFFF in every process of the user. The names live in a small table in the runtime
// folder, guarded by a file lock; numbers are handed out in order of first registration.
#pragma once

#include <cstdint>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::win {

// 0 when the name is empty, the table is full or the runtime folder is unusable.
std::uint32_t registerWindowMessage(std::string_view name);

} // namespace quenbar::win
#pragma GCC visibility pop
