// The device poll worker: polls run off the caller's thread, requests fold while one is queued,
// one more poll follows a request made while a poll runs, and destruction waits for a poll.
#include "player/core/device_poll_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/wait_for.h"

namespace quenbar::player {
namespace {

using namespace std::chrono_literals;

// A poll that waits, inside, until the test lets it go; the time-outs are safety nets only.
class HeldPoll {
public:
  int poll() {
    std::unique_lock lock(mutex_);
    ++entered_;
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
    changed_.wait_for(lock, 20s, [&] { return released_ >= entered_; });
    return entered_;
  }
  void done(int change) {
    std::lock_guard lock(mutex_);
    results_.push_back(change);
    changed_.notify_all();
  }
  bool waitEntered(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return entered_ >= n; });
  }
  bool waitDone(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return results_.size() >= n; });
  }
  void release(int n) {
    {
      std::lock_guard lock(mutex_);
      released_ = n;
    }
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard lock(mutex_);
    return entered_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int entered_ = 0;
  int released_ = 0;
  std::vector<int> results_;
  std::vector<std::thread::id> threads_;
};

// What is asked for before the wait is polled before it ends: the poll under way and the one
// asked for meanwhile.
TEST(DevicePollWorker, WaitIdleEndsOnlyOnceThePollUnderWayAndTheOneAskedForHaveRun) {
  HeldPoll held;
  DevicePollWorker worker([&] { return held.poll(); }, [&](int change) { held.done(change); });
  worker.waitIdle(); // nothing asked for: returns at once
  worker.request();
  ASSERT_TRUE(held.waitEntered(1));
  worker.request();
  std::atomic<bool> idle{false};
  std::jthread waiter([&] {
    worker.waitIdle();
    idle = true;
  });
  held.release(1);
  ASSERT_TRUE(held.waitEntered(2));
  EXPECT_FALSE(idle.load()) << "the wait ended with a poll still to run";
  held.release(2);
  waiter.join();
  EXPECT_TRUE(idle.load());
  EXPECT_EQ(worker.pollsRun(), 2);
  EXPECT_FALSE(worker.busy());
}

TEST(DevicePollWorker, RequestsDuringAPollFoldIntoOneMore) {
  HeldPoll held;
  DevicePollWorker worker([&] { return held.poll(); }, [&](int change) { held.done(change); });
  EXPECT_FALSE(worker.busy());
  worker.request();
  ASSERT_TRUE(held.waitEntered(1));
  EXPECT_NE(held.threads_[0], std::this_thread::get_id()) << "the poll runs off the caller's thread";
  EXPECT_TRUE(worker.busy());
  for (int i = 0; i < 50; ++i) worker.request(); // a burst while the first poll waits
  held.release(1);
  ASSERT_TRUE(held.waitEntered(2));
  held.release(2);
  ASSERT_TRUE(held.waitDone(2));
  EXPECT_EQ(held.results_, (std::vector<int>{1, 2})) << "each poll's result reaches done";
  // Nothing was asked since the second poll began: no third one.
  EXPECT_TRUE(base::waitFor("the worker idle", [&] { return !worker.busy(); }));
  EXPECT_EQ(held.entered(), 2);
  EXPECT_EQ(worker.pollsRun(), 2);
}

TEST(DevicePollWorker, DestructionWaitsForThePollUnderWay) {
  HeldPoll held;
  bool finished = false;
  {
    DevicePollWorker worker(
        [&] {
          const int r = held.poll();
          finished = true;
          return r;
        },
        nullptr);
    worker.request();
    ASSERT_TRUE(held.waitEntered(1));
    held.release(1);
  }
  EXPECT_TRUE(finished);
}

} // namespace
} // namespace quenbar::player
