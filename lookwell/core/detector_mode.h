// The detector's start-up decisions: its mode switch, the unload deletion of the dictation rows,
// the single-instance mutex, the install mark and the removal of obsolete start-up shortcuts.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lookwell/core/app_fields.h"
#include "platform/sync/named_mutex.h"

namespace quenbar::lookwell {

inline constexpr const char* kInstanceMutexName = "Lookwell";
// HKEY_CURRENT_USER key of the rows (a row name follows) and of the detector's own values.
inline constexpr const char* kDetectorKey = "SOFTWARE\\Quenbar\\Lookwell";

// The mode of the last command-line parameter (argv without the program): "DSS" 1, "Unload" 2,
// anything else 0; compared without regard to case, one leading "-" or "/" optional. Only the mode.
int DetectorModeOf(std::span<const std::string> args);

// DetectorModeOf, and for mode 2 the unload deletion first.
int ParseDetectorMode(std::span<const std::string> args);

// Deletes the rows "PH-5", "PH-5100", "PH-6100", "PH-35" and "PH-440" (names with case) of the
// detector key; other rows stay. Silent.
void DeleteDictationRows();

// The single-instance test: true when this detector goes on (then `out` holds the mutex for the
// process's life). Another detector running ends modes 0 and 2; mode 1 goes on regardless.
bool AcquireInstanceMutex(int mode, sync::NamedMutex& out);

// The value of DSSInstall for the installed bits: 1 when a dictation edition is installed.
std::uint32_t DssInstallValue(std::uint32_t installedApps);
// Writes DSSInstall under the detector key (failures ignored).
void WriteDssInstall(std::uint32_t installedApps);

// The start-up folders shortcuts lived in: the user's and everyone's autostart folders.
struct StartupFolders {
  std::filesystem::path user;
  std::filesystem::path allUsers;
};
// $XDG_CONFIG_HOME/autostart (or ~/.config/autostart) and /etc/xdg/autostart.
StartupFolders DefaultStartupFolders();

// Names of the obsolete shortcuts.
inline constexpr const char* kObsoleteShortcuts[] = {"Lookwell.lnk", "Lookwell 2.lnk"};

// Removes the obsolete shortcuts: on Windows 98 (detail 512, 513) from the user's folder, else from
// the all-users folder, and on Windows ME (detail 592) from the user's folder when the all-users
// one had none. Each name on its own; failures ignored.
void RemoveObsoleteShortcuts(std::uint32_t detailCode, const StartupFolders& folders);

} // namespace quenbar::lookwell
