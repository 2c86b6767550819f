// Free disk space of the volume that holds a path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#pragma GCC visibility push(default)
namespace quenbar::os {

// Bytes available to this user on the volume of `path` (64-bit), nullopt when it cannot be read.
std::optional<std::uint64_t> freeBytes(const std::filesystem::path& path);

} // namespace quenbar::os
#pragma GCC visibility pop
