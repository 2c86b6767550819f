// hidraw nodes appearing in a watched folder become HID interface arrivals.
#include "zel/zelqbdvr/hidraw_watcher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "platform/base/wait_for.h"
#include "platform/os/device_events.h"
#include "zel/zelqbdvr/driver_context.h"

namespace quenbar::zel {
namespace {

namespace fs = std::filesystem;

TEST(HidrawWatcher, AnnouncesNewHidrawNodesOnly) {
  // Each test watches its own folder under QUENBAR_ROOT, apart from the system's /dev.
  const fs::path folder = fs::path(std::getenv("QUENBAR_ROOT")) / "dev";
  fs::create_directories(folder);
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<os::DeviceEvent> events;
  // The callback runs on the watcher's thread, hence the mutex. The subscription is kept alive for
  // the whole test.
  auto subscription = os::deviceEvents().subscribe([&](const os::DeviceEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    arrived.notify_all();
  });
  HidrawWatcher watcher(folder);
  // sda1 lacks the hidraw prefix and "hidraw" has nothing after it, so neither may be announced.
  std::ofstream(folder / "sda1").put('x');
  std::ofstream(folder / "hidraw").put('x'); // no number: not a node
  std::ofstream(folder / "hidraw3").put('x');
  ::chmod((folder / "hidraw3").c_str(), 0660); // as udev does right after creating the node
  std::ofstream(folder / "hidraw4").put('x');  // nobody touches it: announced after a moment

  std::unique_lock lock(mutex);
  ASSERT_TRUE(arrived.wait_for(lock, base::kWaitLimit, [&] { return events.size() >= 2; }));
  lock.unlock();
  // Waiting 300 ms, past the settle time, lets any stray third event arrive before the count is
  // checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  lock.lock();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events) {
    EXPECT_EQ(event.code, os::kDbtDeviceArrival);
    EXPECT_EQ(event.kind, os::DeviceKind::DeviceInterface);
    EXPECT_EQ(event.interfaceClass, kHidInterfaceClass);
  }
  EXPECT_EQ(events[0].devicePath, (folder / "hidraw3").string());
  EXPECT_EQ(events[1].devicePath, (folder / "hidraw4").string());
}

// An announced node that goes (the device was unplugged) is announced as a removal of that path,
// after its arrival.
TEST(HidrawWatcher, AnnouncesARemovedNodeAsARemoval) {
  const fs::path folder = fs::path(std::getenv("QUENBAR_ROOT")) / "dev-removal";
  fs::create_directories(folder);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<os::DeviceEvent> events;
  auto subscription = os::deviceEvents().subscribe([&](const os::DeviceEvent& event) {
    std::lock_guard lock(mutex);
    events.push_back(event);
    changed.notify_all();
  });
  HidrawWatcher watcher(folder);
  const fs::path node = folder / "hidraw7";
  std::ofstream(node).put('x');
  ::chmod(node.c_str(), 0660);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, base::kWaitLimit, [&] { return !events.empty(); }));
  lock.unlock();
  // The node is removed only after its arrival, so it is no longer settling and its deletion must
  // come out as a removal.
  fs::remove(node);
  lock.lock();
  ASSERT_TRUE(changed.wait_for(lock, base::kWaitLimit, [&] { return events.size() >= 2; }));
  EXPECT_EQ(events[0].code, os::kDbtDeviceArrival);
  EXPECT_EQ(events[1].code, os::kDbtDeviceRemoveComplete);
  EXPECT_EQ(events[1].kind, os::DeviceKind::DeviceInterface);
  EXPECT_EQ(events[1].interfaceClass, kHidInterfaceClass);
  EXPECT_EQ(events[1].devicePath, node.string());
}

} // namespace
} // namespace quenbar::zel
