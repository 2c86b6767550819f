// The operating system version the suite believes it runs on: a fixed profile per process
// (Windows XP SP3 unless QUENBAR_OS_PROFILE or a test selects another), so every version branch
// of the programs can be exercised.
#pragma once

#include <string>
#include <string_view>

#pragma GCC visibility push(default)
namespace quenbar::os {

enum class PlatformId { Win32s = 0, Windows = 1, WindowsNT = 2 };

struct VersionProfile {
  PlatformId platformId;
  unsigned major, minor, build;
  std::string servicePack; // "" when none
  unsigned spMajor;
  bool is64Bit;
};

// The profile of this process: chosen by selectVersionProfile, else by the environment variable
// QUENBAR_OS_PROFILE ("98", "ME", "2000", "XP", "Vista-x64-SP1"; case-insensitive), else XP SP3.
// An unknown name in the environment falls back to XP SP3.
const VersionProfile& versionProfile();

// Selects a profile by name for this process; false (and no change) for an unknown name.
bool selectVersionProfile(std::string_view name);

// The profile for a name, or nullptr when the name is unknown.
const VersionProfile* findVersionProfile(std::string_view name);
// The names of the profiles, comma-separated, for messages.
std::string versionProfileNames();

// The classic version word: low byte major, next byte minor, high bit set on the 9x platform,
// build number in the high word (masked to 15 bits on 9x).
unsigned versionWord(const VersionProfile& profile);

} // namespace quenbar::os
#pragma GCC visibility pop
