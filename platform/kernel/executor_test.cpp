// The executor runs its tasks one at a time and in order, whether on its own thread or on a
// dispatch thread that found it idle.
#include "platform/kernel/executor.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "platform/kernel/dispatch_thread.h"

namespace quenbar::kernel {
namespace {

TEST(ExecutorTest, DispatchThreadRunsAStartOnAnIdleExecutorAndWhatItPosts) {
  Executor executor;
  std::vector<int> order;
  const auto me = std::this_thread::get_id();
  std::thread::id ranOn, postedRanOn;
  {
    DispatchThread dispatching;
    executor.runOrPost([&] {
      ranOn = std::this_thread::get_id();
      order.push_back(1);
      executor.post([&] {
        postedRanOn = std::this_thread::get_id();
        order.push_back(2);
      });
      order.push_back(3); // a task posted from a task runs after it
    });
  }
  EXPECT_EQ(ranOn, me);
  EXPECT_EQ(postedRanOn, me);
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));
}

TEST(ExecutorTest, OtherThreadsAndABusyExecutorQueueInOrder) {
  Executor executor;
  std::mutex mutex;
  std::vector<int> order;
  auto note = [&](int n) {
    std::lock_guard lock(mutex);
    order.push_back(n);
  };
  const auto me = std::this_thread::get_id();
  std::promise<std::thread::id> notMarked;
  executor.runOrPost([&] { notMarked.set_value(std::this_thread::get_id()); });
  EXPECT_NE(notMarked.get_future().get(), me);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  executor.post([&, released] {
    released.wait();
    note(1);
  });
  std::thread::id ranOn;
  {
    DispatchThread dispatching;
    executor.runOrPost([&] {
      ranOn = std::this_thread::get_id();
      note(2);
    });
  }
  release.set_value();
  executor.drain();
  EXPECT_NE(ranOn, me);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace quenbar::kernel
