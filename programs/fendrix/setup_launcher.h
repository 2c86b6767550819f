// The driver setup launcher's decisions: whether this system takes the driver package (a 32-bit
// program on 64-bit Windows, Vista with Service Pack 1 or later) and which message it shows
// otherwise; then the installer beside the launcher's own program is started and waited for.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os/version.h"

namespace quenbar::fendrix {

inline constexpr const char* kCaption = "BK Series Driver Setup";
inline constexpr const char* kOnly64Bit = "This program is only for 64bit version Windows.";
inline constexpr const char* kNeedServicePack =
    "This driver software require Windows Vista Service Pack installation.\r\nPlease install Windows Vista Service "
    "Pack first.";
inline constexpr const char* kInstallerName = "fendrix-install";

// What the system answers the launcher's two questions.
struct SystemCheck {
  bool wow64CallOk = false; // whether the emulation question could be asked at all
  bool underWow64 = false;  // a 32-bit process on 64-bit Windows
  unsigned major = 0, minor = 0, servicePackMajor = 0;
};
// The answers of a version profile: the question exists from Windows XP (NT 5.1) on, and the
// launcher, a 32-bit program, runs under the emulation exactly on 64-bit systems.
SystemCheck CheckSystem(const os::VersionProfile& profile);

struct SetupDecision {
  bool runInstaller = false;
  std::string text;   // the message otherwise
  unsigned style = 0; // its message box style
};
SetupDecision DecideSetup(const SystemCheck& check);

// The whole launcher: the message, or the installer beside `ownFolder` started without arguments
// and waited for. Returns the launcher's own exit code, never the installer's: 0 when the installer
// ran and succeeded, 1 when it failed (it tells why itself), when the system is not supported or
// when the installer could not start.
int RunSetup(const os::VersionProfile& profile, const std::filesystem::path& ownFolder);

// Whether the kernel's machine name (uname -m) is that of a 64-bit kernel.
bool Is64BitKernel(std::string_view machine);
// The system the launcher checks when none is named: the machine's. A 64-bit kernel is a supported
// 64-bit system (64-bit Windows 7 SP1, under whose 32-bit emulation the launcher runs), any other
// one a 32-bit system (32-bit Windows 7 SP1).
const os::VersionProfile& MachineProfile(std::string_view machine);
// MachineProfile of this machine's kernel.
const os::VersionProfile& MachineProfile();

// The same on the system that `profileName` (QUENBAR_OS_PROFILE) names, the machine's
// (MachineProfile) when it is null or empty. A name that names no system is refused with its
// message: exit code 2.
int RunSetupOn(const char* profileName, const std::filesystem::path& ownFolder);

} // namespace quenbar::fendrix
