// Drive letters: the removable volumes as the programs see them ("E:" and so on). Letters map to
// mount points of removable block devices and, for tests, to folders given in an override table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
namespace quenbar::os {

// Drive types, Win32 values.
inline constexpr unsigned kDriveUnknown = 0;
inline constexpr unsigned kDriveNoRootDir = 1;
inline constexpr unsigned kDriveRemovable = 2;
inline constexpr unsigned kDriveFixed = 3;

struct Drive {
  char letter;                // 'A'..'Z'
  std::filesystem::path root; // mount point or override folder
};

// The current drives, by letter. Letters of removable volumes are handed out from 'D' up, in order
// of first sight, and kept for as long as the volume stays mounted. With an override table set,
// only its entries are drives.
std::vector<Drive> drives();

// Bit n set when letter 'A'+n is a drive (the classic logical-drives mask).
std::uint32_t logicalDriveMask();

// The root folder of a letter ('e' and 'E' alike), nullopt when no such drive.
std::optional<std::filesystem::path> driveRoot(char letter);

// kDriveRemovable for a known letter, kDriveNoRootDir otherwise.
unsigned driveType(char letter);

// A field of the mounts file as text: it escapes blanks, tabs, newlines and backslashes as octal
// "\ooo".
std::string unescapeMountField(const std::string& field);

// Test hooks: map letters to folders in place of the mounts. The environment variable
// QUENBAR_DRIVE_MAP ("E=/folder;G=/other") seeds the same table on first use, for child processes
// and shared libraries of a test. setDriveOverride with an empty path
// removes the letter; clearDriveOverrides returns to the real mounts.
void setDriveOverride(char letter, const std::filesystem::path& folder);
void clearDriveOverrides();

} // namespace quenbar::os
#pragma GCC visibility pop
