// The detector's operating-system codes, worked out from the version profile the suite runs on.
#pragma once

#include <cstdint>

#include "platform/os/version.h"

namespace quenbar::lookwell {

struct OsCode {
  std::uint32_t code = 0;
  std::uint32_t detail = 0;
};

inline constexpr std::uint32_t kOsWindows2000 = 1280;
inline constexpr std::uint32_t kOsWindowsXp = 1281;
inline constexpr std::uint32_t kOsNt4 = 1024;
inline constexpr std::uint32_t kOsWindows95 = 256;
inline constexpr std::uint32_t kOsDetailWin98First = 512;
inline constexpr std::uint32_t kOsDetailWin98Second = 513;
inline constexpr std::uint32_t kOsDetailMe = 592;

OsCode GetOsVersionCode(const os::VersionProfile& profile);

} // namespace quenbar::lookwell
