// Tests of the volume watcher over the drive override table.
#include "platform/os/volume_watcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/wait_for.h"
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

TEST(VolumeWatcher, AVolumeReplacedBetweenTwoLooksLeavesAndArrivesAgain) {
  // A recorder unplugged and plugged again before the watcher looks keeps its letter: it is a new
  // volume all the same, or the driver never rescans it.
  std::filesystem::path root = std::getenv("QUENBAR_ROOT");
  setDriveOverride('E', root / "e");
  setDriveOverride('F', root / "f");
  VolumeWatcher watcher(false);
  std::vector<DeviceEvent> seen;
  Subscription s = deviceEvents().subscribe([&](const DeviceEvent& e) { seen.push_back(e); });

  setDriveOverride('E', root / "e2");
  watcher.rescan();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, kDbtDeviceRemoveComplete);
  EXPECT_EQ(driveLetters(seen[0].unitMask), "E");
  EXPECT_EQ(seen[1].code, kDbtDeviceArrival);
  EXPECT_EQ(driveLetters(seen[1].unitMask), "E");
  watcher.rescan();
  EXPECT_EQ(seen.size(), 2u) << "an unchanged volume raised events";
  clearDriveOverrides();
}

std::size_t threadCount() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

TEST(VolumeWatcher, MountThreadStartsAndStops) {
  const std::size_t before = threadCount();
  auto watcher = std::make_unique<VolumeWatcher>(true);
  EXPECT_EQ(threadCount(), before + 1) << "no thread watches the mount table";
  // The thread waits on the mount table with no time-out: destruction must wake it and join it.
  std::promise<void> stopped;
  std::future<void> gone = stopped.get_future();
  std::thread stopper([&] {
    watcher.reset();
    stopped.set_value();
  });
  const bool ended = gone.wait_for(base::kWaitLimit) == std::future_status::ready;
  if (!ended) stopper.detach();
  ASSERT_TRUE(ended) << "the watcher did not stop";
  stopper.join();
  // A joined thread leaves the task list a moment after its join returns.
  EXPECT_TRUE(base::waitFor(
      "the joined thread gone from the task list", [&] { return threadCount() == before; },
      [&] { return std::to_string(threadCount()) + " threads, " + std::to_string(before) + " before"; }));
}

} // namespace
} // namespace quenbar::os
