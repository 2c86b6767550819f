// The operating-system code table of the device manager.
#include "lookwell/core/os_code.h"

#include <string>

namespace quenbar::lookwell {

// Maps a version profile to a code and detail pair by switching on the platform, then on major,
// minor and build. For example, Windows NT with major 4 and service-pack text "Service Pack 3"
// gives {1024, 1027}; any pack text outside "Service Pack 1" to "6" keeps detail 1024. Every NT
// major above 5 gives {1536, 1536}, and a platform no case matches gives all ones in both fields.
OsCode GetOsVersionCode(const os::VersionProfile& p) {
  switch (p.platformId) {
  case os::PlatformId::Win32s: return {0, 0};
  case os::PlatformId::Windows:
    if (p.minor == 0) {
      std::uint32_t detail = p.build == 1111 ? 257 : p.build == 1212 ? 258 : 256;
      return {256, detail};
    }
    return {512, p.build <= 1998 ? 512u : p.build <= 2999 ? 513u : 592u};
  case os::PlatformId::WindowsNT:
    if (p.major < 3) return {0, 0};
    if (p.major == 3) return {768, 0x300u | p.minor};
    if (p.major == 4) {
      std::uint32_t detail = 1024;
      for (unsigned sp = 1; sp <= 6; ++sp)
        if (p.servicePack == "Service Pack " + std::to_string(sp)) detail = 1024 + sp;
      return {1024, detail};
    }
    if (p.major == 5) return p.minor == 0 ? OsCode{1280, 1280} : OsCode{1281, 1281};
    return {1536, 1536};
  }
  return {0xFFFFFFFFu, 0xFFFFFFFFu};
}

} // namespace quenbar::lookwell
