// The power monitor against a stand-in login manager on a private bus: the sleep inhibitor is
// held until every observer has had the suspend query, and taken again after the wake-up.
#include "platform/os/power_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#if QUENBAR_TEST_LOGIND
#include "platform/os/testing/fake_login.h"
#endif

namespace {

using namespace quenbar::os;
using namespace std::chrono_literals;

#if QUENBAR_TEST_LOGIND

namespace fakes = quenbar::os::testing;

// Each test gets its own private bus. Without dbus-daemon the tests are skipped rather than
// failed.
class PowerMonitorBus : public ::testing::Test {
protected:
  void SetUp() override {
    if (!fakes::PrivateMessageBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
    bus_.emplace();
    ASSERT_FALSE(bus_->address().empty());
  }
  std::optional<fakes::PrivateMessageBus> bus_;
};

TEST_F(PowerMonitorBus, SleepWaitsForTheSuspendQueryAndWakingUpRaisesTheResume) {
  fakes::FakeLogin login(bus_->address());
  ASSERT_TRUE(login.ok());
  EventSource<PowerEvent> source;
  std::mutex mutex;
  std::vector<PowerEvent> seen;
  // holdQuery keeps the observer inside the suspend query. heldDuringQuery records how many
  // inhibitors the fake login manager counted at that moment, and stays -1 until then.
  std::atomic<bool> holdQuery{true};
  std::atomic<int> heldDuringQuery{-1};
  auto subscription = source.subscribe([&](const PowerEvent& e) {
    // An observer that takes its time over the query still holds the sleep back meanwhile.
    if (e == PowerEvent::QuerySuspend) {
      while (holdQuery) std::this_thread::sleep_for(5ms);
      heldDuringQuery = login.inhibitorsHeld();
    }
    std::lock_guard lock(mutex);
    seen.push_back(e);
  });
  // The observer runs on the monitor's thread, so the list is copied under the mutex before the
  // test reads it.
  auto events = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };

  auto monitor = startPowerMonitorAt(bus_->address(), source);
  ASSERT_NE(monitor, nullptr);
  // Starting the monitor takes one inhibitor at once: its Inhibit call asks for "sleep" in "delay"
  // mode.
  EXPECT_EQ(login.inhibitorsTaken(), 1);
  EXPECT_EQ(login.inhibitorsHeld(), 1);
  EXPECT_EQ(login.lastInhibitor(), "sleep delay");

  // The monitor raises QuerySuspend and Suspend, and only then releases the inhibitor. While the
  // observer blocks, the inhibitor therefore stays held.
  login.prepareForSleep(true);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(login.inhibitorsHeld(), 1) << "released before the query was answered";
  holdQuery = false;
  // Two events means QuerySuspend and Suspend have both been delivered. The inhibitor was still
  // held during the query, and the release follows the delivery.
  ASSERT_TRUE(fakes::waitUntil([&] { return events().size() == 2; }));
  EXPECT_EQ(heldDuringQuery, 1);
  EXPECT_TRUE(fakes::waitUntil([&] { return login.inhibitorsHeld() == 0; }));

  // The wake-up raises ResumeAutomatic and then ResumeSuspend. With no inhibitor left, the monitor
  // takes a new one, which makes two taken in all.
  login.prepareForSleep(false);
  ASSERT_TRUE(fakes::waitUntil([&] { return events().size() == 4; }));
  EXPECT_TRUE(fakes::waitUntil([&] { return login.inhibitorsHeld() == 1; })) << "no inhibitor after the wake-up";
  EXPECT_EQ(login.inhibitorsTaken(), 2);
  EXPECT_EQ(events(), (std::vector<PowerEvent>{PowerEvent::QuerySuspend, PowerEvent::Suspend,
                                               PowerEvent::ResumeAutomatic, PowerEvent::ResumeSuspend}));

  // A stopped monitor gives its inhibitor up and raises nothing more.
  monitor.reset();
  // Destroying the monitor sets stopping and wakes the bus thread. The inhibitor's descriptor is
  // closed when the shared state goes away, and any later PrepareForSleep raises nothing.
  EXPECT_TRUE(fakes::waitUntil([&] { return login.inhibitorsHeld() == 0; }));
  login.prepareForSleep(true);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(events().size(), 4u);
}

// With no login manager on the bus, the Inhibit call fails. At an address with no bus behind it,
// the connection itself fails. Either way, null comes back.
TEST_F(PowerMonitorBus, WithoutALoginManagerNothingStarts) {
  EventSource<PowerEvent> source;
  EXPECT_EQ(startPowerMonitorAt(bus_->address(), source), nullptr);
  EXPECT_EQ(startPowerMonitorAt("unix:path=" + (bus_->dir() / "nobody").string(), source), nullptr);
}

#else

// In a build without the bus library, startPowerMonitor returns null after a one-time note on
// stderr.
TEST(PowerMonitor, ABuildWithoutTheBusLibraryStartsNothing) {
  EventSource<PowerEvent> source;
  EXPECT_EQ(startPowerMonitor(source), nullptr);
}

#endif

} // namespace
