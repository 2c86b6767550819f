// Tests of drive letters.
#include "platform/os/drives.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenbar::os {
namespace {
namespace fs = std::filesystem;

// The override table is process-wide, so the test ends with clearDriveOverrides to hand the real
// mounts back to later tests.
TEST(Drives, OverrideTableMapsLettersToFolders) {
  fs::path root = std::getenv("QUENBAR_ROOT");
  setDriveOverride('e', root / "recorder1");
  setDriveOverride('G', root / "recorder2");
  // Bit n stands for 'A'+n, so 'E' is bit 4 and 'G' is bit 6; setDriveOverride upper-cased the 'e'
  // before storing it.
  EXPECT_EQ(logicalDriveMask(), (1u << 4) | (1u << 6));
  EXPECT_EQ(driveRoot('E'), root / "recorder1");
  EXPECT_EQ(driveRoot('g'), root / "recorder2");
  EXPECT_EQ(driveType('E'), kDriveRemovable);
  EXPECT_EQ(driveType('F'), kDriveNoRootDir);
  EXPECT_EQ(driveRoot('F'), std::nullopt);
  // An empty path erases the letter from the table, which leaves only 'G'.
  setDriveOverride('E', {});
  ASSERT_EQ(drives().size(), 1u);
  EXPECT_EQ(drives()[0].letter, 'G');
  setDriveOverride('1', root); // not a letter: ignored
  EXPECT_EQ(drives().size(), 1u);
  clearDriveOverrides();
}

// Which volumes are mounted depends on the machine, so only the letter range and a stable count
// between calls are checked.
TEST(Drives, RealMountsGiveOnlyRemovableVolumesFromD) {
  clearDriveOverrides();
  auto first = drives();
  for (const Drive& d : first) {
    EXPECT_GE(d.letter, 'D');
    EXPECT_LE(d.letter, 'Z');
  }
  EXPECT_EQ(drives().size(), first.size()); // stable between calls
}

} // namespace
} // namespace quenbar::os
