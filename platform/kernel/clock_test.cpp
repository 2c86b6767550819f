// The virtual clock fires due timers in order and honours cancels; the real one fires its timers,
// an early one too while it waits for a later one.
#include "platform/kernel/clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace quenbar::kernel {
namespace {

TEST(ManualClockTest, FiresDueTimersInOrderAndSkipsCancelled) {
  ManualClock clock;
  std::vector<int> fired;
  const auto t0 = clock.now();
  clock.schedule(t0 + Clock::Duration(300), [&] { fired.push_back(3); });
  clock.schedule(t0 + Clock::Duration(100), [&] { fired.push_back(1); });
  const auto cancelled = clock.schedule(t0 + Clock::Duration(200), [&] { fired.push_back(2); });
  EXPECT_TRUE(clock.cancel(cancelled));
  EXPECT_FALSE(clock.cancel(cancelled));
  clock.advance(Clock::Duration(299));
  EXPECT_EQ(fired, (std::vector<int>{1}));
  clock.advance(Clock::Duration(1));
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_EQ(clock.now(), t0 + Clock::Duration(300));
}

TEST(ManualClockTest, TimerScheduledByACallbackFiresInTheSameAdvance) {
  ManualClock clock;
  int fired = 0;
  clock.schedule(clock.now() + Clock::Duration(10),
                 [&] { clock.schedule(clock.now() + Clock::Duration(10), [&] { ++fired; }); });
  clock.advance(Clock::Duration(25));
  EXPECT_EQ(fired, 1);
}

TEST(RealClockTest, FiresATimer) {
  RealClock clock;
  std::promise<void> fired;
  clock.schedule(clock.now() + Clock::Duration(5), [&] { fired.set_value(); });
  EXPECT_EQ(fired.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(RealClockTest, ATimerDueBeforeOneAlreadyWaitedForFiresAtItsOwnTime) {
  RealClock clock;
  std::promise<void> late;
  std::promise<Clock::TimePoint> early;
  const auto t0 = clock.now();
  const auto lateDue = t0 + Clock::Duration(30000);
  const auto cancelled = clock.schedule(t0 + Clock::Duration(20000), [] {});
  clock.schedule(lateDue, [&] { late.set_value(); });
  // Time for the clock thread to settle into its wait for the first timer (were it slower, the test
  // would only prove less).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  clock.cancel(cancelled); // the clock thread may go on sleeping towards it
  clock.schedule(t0 + Clock::Duration(20), [&] { early.set_value(clock.now()); });
  auto firedEarly = early.get_future();
  ASSERT_EQ(firedEarly.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(firedEarly.get(), lateDue - Clock::Duration(10000));
}

} // namespace
} // namespace quenbar::kernel
