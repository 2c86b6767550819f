// The virtual clock fires due timers in order and honours cancels; the real one fires at all.
#include "platform/kernel/clock.h"

#include <gtest/gtest.h>

#include <future>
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

} // namespace
} // namespace quenbar::kernel
