// The detector's start-up decisions.
#include "lookwell/core/detector_mode.h"

#include <cstdlib>
#include <system_error>

#include "lookwell/core/os_code.h"
#include "platform/base/ascii.h"
#include "platform/keys/key.h"

namespace quenbar::lookwell {
int DetectorModeOf(std::span<const std::string> args) {
  // Only the last argument counts, and with none the mode is normal.
  if (args.empty()) return kModeNormal;
  std::string_view last = args.back();
  // One leading '-' or '/' is dropped, so "/unload", "-DSS" and "DSS" all match,
  // case-insensitively.
  if (!last.empty() && (last.front() == '-' || last.front() == '/')) last.remove_prefix(1);
  if (base::equalNoCase(last, "DSS")) return kModeInstallMark;
  if (base::equalNoCase(last, "Unload")) return kModeUnload;
  return kModeNormal;
}

int ParseDetectorMode(std::span<const std::string> args) {
  int mode = DetectorModeOf(args);
  // Parsing the unload mode also deletes the rows, before the mode is returned.
  if (mode == kModeUnload) DeleteDictationRows();
  return mode;
}

void DeleteDictationRows() {
  keys::Key detector;
  // A key that cannot be opened means nothing to delete.
  if (keys::openKey(keys::Hive::CurrentUser, kDetectorKey, keys::Access::Write, detector) != keys::kErrorSuccess) return;
  static constexpr std::string_view kRows[] = {"PH-5", "PH-5100", "PH-6100", "PH-35", "PH-440"};
  // The enumeration works on a snapshot, so deleting while enumerating passes over nothing.
  std::string name;
  for (std::uint32_t i = 0; detector.enumKey(i, name) == keys::kErrorSuccess; ++i) {
    for (std::string_view row : kRows)
      if (name == row) detector.deleteTree(name);
  }
}

bool AcquireInstanceMutex(int mode, sync::NamedMutex& out) {
  std::uint32_t error = 0;
  sync::NamedMutex mutex = sync::NamedMutex::create(kInstanceMutexName, false, &error);
  // Only an already existing mutex outside install-mark mode refuses start-up. In every other case
  // the handle moves to out, even when it is invalid.
  if (mutex.valid() && error == sync::kErrorAlreadyExists && mode != kModeInstallMark) return false;
  out = std::move(mutex);
  return true;
}

std::uint32_t DssInstallValue(std::uint32_t installedApps) {
  // Any installed-app bit in the mask gives 1, anything else 0.
  return (installedApps & (0x11u | 0x3100u)) ? 1u : 0u;
}

void WriteDssInstall(std::uint32_t installedApps) {
  keys::Key key;
  // The key is created when missing, so the value is always written if the key can be opened for
  // writing.
  if (keys::createKey(keys::Hive::CurrentUser, "SOFTWARE\\QUENBAR\\Lookwell", keys::Access::Write, key) !=
      keys::kErrorSuccess)
    return;
  key.setDword("DSSInstall", DssInstallValue(installedApps));
}

StartupFolders DefaultStartupFolders() {
  StartupFolders folders;
  // A non-empty XDG_CONFIG_HOME wins, then HOME/.config. With neither set the user folder stays
  // empty and is skipped below.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    folders.user = std::filesystem::path(config) / "autostart";
  else if (const char* home = std::getenv("HOME"); home && *home)
    folders.user = std::filesystem::path(home) / ".config" / "autostart";
  folders.allUsers = "/etc/xdg/autostart";
  return folders;
}

void RemoveObsoleteShortcuts(std::uint32_t detailCode, const StartupFolders& folders) {
  bool win98 = detailCode == kOsDetailWin98First || detailCode == kOsDetailWin98Second;
  // The two first detail codes look in the user folder first, and all others in the all-users
  // folder.
  const std::filesystem::path& first = win98 ? folders.user : folders.allUsers;
  for (const char* name : kObsoleteShortcuts) {
    std::error_code ec;
    // symlink_status makes a dangling link count as present, so it is removed too.
    if (!first.empty() && std::filesystem::exists(std::filesystem::symlink_status(first / name, ec))) {
      std::filesystem::remove(first / name, ec);
    } else if (detailCode == kOsDetailMe && !folders.user.empty()) {
      std::filesystem::remove(folders.user / name, ec);
    }
  }
}

} // namespace quenbar::lookwell
