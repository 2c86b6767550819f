// Timer routines run on the executor, once, and a cancel made before they ran wins.
#include "platform/kernel/timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace quenbar::kernel {
namespace {

TEST(TimerTest, RoutineRunsOnTheExecutorOnce) {
  ManualClock clock;
  Executor executor;
  std::atomic<int> fired{0};
  std::atomic<bool> onExecutor{false};
  Timer timer(clock, executor, [&] {
    onExecutor = executor.runningHere();
    ++fired;
  });
  executor.post([&] { timer.set(3000); });
  executor.drain();
  EXPECT_TRUE(timer.armed());
  clock.advance(Clock::Duration(2999));
  executor.drain();
  EXPECT_EQ(fired, 0);
  clock.advance(Clock::Duration(1));
  executor.drain();
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(onExecutor);
  EXPECT_FALSE(timer.armed());
}

TEST(TimerTest, CancelBeforeTheRoutineRanWins) {
  ManualClock clock;
  Executor executor;
  std::atomic<int> fired{0};
  Timer timer(clock, executor, [&] { ++fired; });
  std::atomic<bool> wasArmed{false};
  // The transfer's completion is queued on the busy executor before the clock fires: it runs
  // first, cancels, and the routine that follows does nothing.
  executor.post([&] { timer.set(100); });
  executor.drain();
  std::promise<void> gate;
  auto blocked = gate.get_future().share();
  executor.post([blocked] { blocked.wait(); });
  executor.post([&] { wasArmed = timer.cancel(); });
  clock.advance(Clock::Duration(100));
  gate.set_value();
  executor.drain();
  EXPECT_TRUE(wasArmed);
  EXPECT_EQ(fired, 0);
}

TEST(TimerTest, RearmingReplacesTheEarlierArming) {
  ManualClock clock;
  Executor executor;
  std::atomic<int> fired{0};
  Timer timer(clock, executor, [&] { ++fired; });
  executor.post([&] { timer.set(100); });
  executor.drain();
  clock.advance(Clock::Duration(50));
  executor.post([&] { timer.set(100); });
  executor.drain();
  clock.advance(Clock::Duration(60));
  executor.drain();
  EXPECT_EQ(fired, 0);
  clock.advance(Clock::Duration(40));
  executor.drain();
  EXPECT_EQ(fired, 1);
}

} // namespace
} // namespace quenbar::kernel
