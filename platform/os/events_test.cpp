// Tests of the event sources: injection, subscription lifetime, re-entrant unsubscribe.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/os/device_events.h"
#include "platform/os/power_events.h"
#include "platform/os/session_events.h"

namespace quenbar::os {
namespace {

// These are the process-wide sources. c is reset partway through, and a and b unsubscribe when
// they leave scope, so no observer is left behind for other tests.
TEST(Events, InjectedEventsReachObserversUntilUnsubscribed) {
  std::vector<PowerEvent> power;
  std::vector<SessionEvent> sessions;
  std::vector<DeviceEvent> devices;
  Subscription a = powerEvents().subscribe([&](PowerEvent e) { power.push_back(e); });
  Subscription b = sessionEvents().subscribe([&](SessionEvent e) { sessions.push_back(e); });
  Subscription c = deviceEvents().subscribe([&](const DeviceEvent& e) { devices.push_back(e); });

  powerEvents().raise(PowerEvent::QuerySuspend);
  powerEvents().raise(PowerEvent::ResumeSuspend);
  sessionEvents().raise(SessionEvent::ConsoleDisconnect);
  deviceEvents().raise(volumeArrival(0x30));
  deviceEvents().raise(interfaceArrival("{4D1E55B2-F16F-11CF-88CB-001111000030}", "\\\\?\\hid#vid_1234"));
  deviceEvents().raise(devNodesChanged());

  EXPECT_EQ(power, (std::vector<PowerEvent>{PowerEvent::QuerySuspend, PowerEvent::ResumeSuspend}));
  // The enums carry their numeric broadcast codes: ResumeSuspend is 7, and this session event is
  // 2.
  EXPECT_EQ(static_cast<unsigned>(power[1]), 7u);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(static_cast<unsigned>(sessions[0]), 2u);
  ASSERT_EQ(devices.size(), 3u);
  // 0x8000 is kDbtDeviceArrival, and the mask 0x30 raised above names drives E and F.
  EXPECT_EQ(devices[0].code, 0x8000u);
  EXPECT_EQ(devices[0].kind, DeviceKind::Volume);
  EXPECT_EQ(driveLetters(devices[0].unitMask), "EF");
  EXPECT_EQ(devices[1].kind, DeviceKind::DeviceInterface);
  EXPECT_EQ(devices[1].devicePath, "\\\\?\\hid#vid_1234");
  // devNodesChanged gives code 7, which is kDbtDevNodesChanged.
  EXPECT_EQ(devices[2].code, 7u);

  // reset takes the observer off the list, so the removal is not recorded. The count is zero
  // because a and b live on other sources.
  c.reset();
  deviceEvents().raise(volumeRemoval(0x10));
  EXPECT_EQ(devices.size(), 3u);
  EXPECT_EQ(deviceEvents().observerCount(), 0u);
}

TEST(Events, ObserverMayUnsubscribeItselfAndOthersDuringDelivery) {
  EventSource<int> source;
  std::vector<int> seen;
  Subscription second;
  // During the first delivery, this observer resets both subscriptions. raise checks each copied
  // observer under the lock before calling it, so second never sees 1, and nobody sees 2.
  Subscription first = source.subscribe([&](int v) {
    seen.push_back(v);
    first.reset();
    second.reset(); // not called for this event any more
  });
  // This is move-assigned into second, which the first observer captured by reference, so that
  // observer's reset reaches this subscription.
  second = source.subscribe([&](int v) { seen.push_back(-v); });
  source.raise(1);
  source.raise(2);
  EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(Events, RaisedFromAnotherThread) {
  EventSource<int> source;
  std::atomic<int> sum{0};
  Subscription s = source.subscribe([&](int v) { sum += v; });
  // raise calls the observer on the raising thread. The atomic sum makes 1+2+…+100 = 5050 once the
  // thread is joined.
  std::jthread t([&] {
    for (int i = 1; i <= 100; ++i) source.raise(i);
  });
  t.join();
  EXPECT_EQ(sum.load(), 5050);
}

// The cancel function holds only a weak pointer to the source's state. Once the source is gone,
// reset finds nothing to lock and nothing to erase.
TEST(Events, SubscriptionOutlivingItsSourceIsHarmless) {
  Subscription s;
  {
    EventSource<int> source;
    s = source.subscribe([](int) {});
  }
  s.reset();
  EXPECT_FALSE(s.active());
}

} // namespace
} // namespace quenbar::os
