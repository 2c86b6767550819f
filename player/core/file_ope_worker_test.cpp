// The progress worker's handshake: results, cancel before and after the job ended, the join.
#include "player/core/file_ope_worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/wait_for.h"

namespace {

using namespace quenbar::player;
using namespace std::chrono_literals;

// Records what reached the dialog and lets a test wait for the end.
class RecordingSink : public NullProgressSink {
public:
  void EndWithResult(int result) override {
    std::lock_guard lock(mutex_);
    ended_ = result;
    cv_.notify_all();
  }
  int waitEnded() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, quenbar::base::kWaitLimit, [&] { return ended_ != 0; });
    return ended_;
  }
  int ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int ended_ = 0;
};

TEST(FileOpeWorker, TheJobsResultReachesTheDialogAndFinish) {
  for (int result : {kOpeDone, kOpeStopped}) {
    RecordingSink sink;
    CFileOpeWorker worker;
    ASSERT_TRUE(worker.start([result](IProgressSink&, const std::atomic<bool>&) { return result; }, sink));
    EXPECT_FALSE(worker.start([](IProgressSink&, const std::atomic<bool>&) { return kOpeDone; }, sink));
    EXPECT_EQ(sink.waitEnded(), result);
    EXPECT_TRUE(worker.ended());
    // A cancel pressed after the job ended keeps the job's result.
    EXPECT_EQ(worker.finish(true), result);
  }
  CFileOpeWorker never;
  EXPECT_EQ(never.finish(false), kOpeStopped);
}

TEST(FileOpeWorker, ACancelWhileTheJobRunsWaitsForItAndStops) {
  RecordingSink sink;
  std::atomic<bool> cleanedUp{false};
  CFileOpeWorker worker;
  std::atomic<bool> running{false};
  worker.start(
      [&](IProgressSink&, const std::atomic<bool>& cancel) {
        running = true;
        while (!cancel) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms); // clean-up after the cancel point
        cleanedUp = true;
        return kOpeDone; // even a job that claims success is stopped by the user's cancel
      },
      sink);
  ASSERT_TRUE(quenbar::base::waitFor("the job running", [&] { return running.load(); }));
  EXPECT_EQ(worker.finish(true), kOpeStopped);
  EXPECT_TRUE(cleanedUp);     // finish() returned only after the job had finished
  EXPECT_EQ(sink.ended(), 0); // the dialog is already closing: nothing more is posted to it
}

TEST(FileOpeWorker, DestroyingAWorkerStopsAndJoinsItsJob) {
  RecordingSink sink;
  std::atomic<bool> sawCancel{false};
  {
    CFileOpeWorker worker;
    worker.start(
        [&](IProgressSink&, const std::atomic<bool>& cancel) {
          while (!cancel) std::this_thread::sleep_for(1ms);
          sawCancel = true;
          return kOpeStopped;
        },
        sink);
  }
  EXPECT_TRUE(sawCancel);
}

} // namespace
