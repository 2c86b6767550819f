// Tests of the volume watcher over the drive override table.
#include "platform/os/volume_watcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/os/device_events.h"
#include "platform/os/drives.h"

namespace quenbar::os {
namespace {

TEST(VolumeWatcher, RaisesOneEventPerChangeWithEveryLetter) {
  std::filesystem::path root = std::getenv("QUENBAR_ROOT");
  setDriveOverride('E', root / "e");
  VolumeWatcher watcher(false);
  std::vector<DeviceEvent> seen;
  Subscription s = deviceEvents().subscribe([&](const DeviceEvent& e) { seen.push_back(e); });

  setDriveOverride('F', root / "f");
  setDriveOverride('H', root / "h");
  watcher.rescan();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].code, kDbtDeviceArrival);
  EXPECT_EQ(seen[0].kind, DeviceKind::Volume);
  EXPECT_EQ(driveLetters(seen[0].unitMask), "FH");

  watcher.rescan(); // nothing changed
  EXPECT_EQ(seen.size(), 1u);

  setDriveOverride('E', {});
  setDriveOverride('H', {});
  setDriveOverride('G', root / "g");
  watcher.rescan();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].code, kDbtDeviceRemoveComplete);
  EXPECT_EQ(driveLetters(seen[1].unitMask), "EH");
  EXPECT_EQ(seen[2].code, kDbtDeviceArrival);
  EXPECT_EQ(driveLetters(seen[2].unitMask), "G");
  clearDriveOverrides();
}

TEST(VolumeWatcher, MountThreadStartsAndStops) {
  VolumeWatcher watcher(true); // joins its thread on destruction without hanging
}

} // namespace
} // namespace quenbar::os
