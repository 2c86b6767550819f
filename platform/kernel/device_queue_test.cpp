// The device queue: one request current at a time, in order; queued ones cancel and flush by file.
#include "platform/kernel/device_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace quenbar::kernel {
namespace {

// Starts and completions are recorded under the fixture's mutex, because start routines run on the
// executor thread; the count of current-cancel calls is atomic for the same reason.
struct QueueFixture : ::testing::Test {
  Executor executor;
  std::mutex mutex;
  std::vector<std::uint32_t> started;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> completed; // code, status
  std::atomic<int> currentCancels{0};
  // The queue is declared after the members its lambdas use, so they exist before it and are
  // destroyed after it.
  DeviceQueue queue{executor,
                    [this](const std::shared_ptr<Irp>& irp) {
                      std::lock_guard lock(mutex);
                      started.push_back(irp->ioControlCode);
                    },
                    [this](const std::shared_ptr<Irp>&) { ++currentCancels; }};

  // Requests are told apart in the records by their I/O control code; each has no input and an
  // output length of 0.
  std::shared_ptr<Irp> make(FileId file, std::uint32_t code) {
    return Irp::deviceControl(file, code, {}, 0, [this](Irp& irp) {
      std::lock_guard lock(mutex);
      completed.emplace_back(irp.ioControlCode, irp.status);
    });
  }
  // Plays the driver: completes the current request, starts the next, and drains so that the next
  // start routine has run before the test checks anything.
  void finishCurrent() {
    auto irp = queue.current();
    ASSERT_TRUE(irp);
    irp->complete(kStatusSuccess);
    queue.startNextPacket();
    executor.drain();
  }
};

TEST_F(QueueFixture, StartsOneAtATimeInOrder) {
  auto a = make(1, 10), b = make(1, 11), c = make(2, 12);
  queue.startPacket(a);
  queue.startPacket(b);
  queue.startPacket(c);
  // The test thread is not a dispatch thread, so even the first start is posted and needs this
  // drain.
  executor.drain();
  EXPECT_EQ(started, (std::vector<std::uint32_t>{10}));
  finishCurrent();
  finishCurrent();
  EXPECT_EQ(started, (std::vector<std::uint32_t>{10, 11, 12}));
  finishCurrent();
  EXPECT_FALSE(queue.current());
}

TEST_F(QueueFixture, FlushCancelsOnlyTheFilesQueuedRequests) {
  auto a = make(1, 10), b = make(1, 11), c = make(2, 12);
  queue.startPacket(a);
  queue.startPacket(b);
  queue.startPacket(c);
  executor.drain();
  // Only request 11 is taken: 10 (file 1) is current and remains the driver's to end, and 12 (file
  // 2) stays queued and starts after 10.
  queue.flush(1);
  EXPECT_EQ(completed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, kStatusCancelled}}));
  EXPECT_FALSE(a->completed()); // the current one is the driver's to end
  finishCurrent();
  EXPECT_EQ(started, (std::vector<std::uint32_t>{10, 12}));
}

TEST_F(QueueFixture, CancelOfQueuedCompletesItAndOfCurrentAsksTheDriver) {
  auto a = make(1, 10), b = make(1, 11);
  queue.startPacket(a);
  queue.startPacket(b);
  executor.drain();
  // b is queued, so its cancel completes it right here. a is current, so its cancel only posts the
  // driver hook, which is why the test drains before counting.
  b->cancel();
  EXPECT_TRUE(b->completed());
  EXPECT_EQ(b->status, kStatusCancelled);
  a->cancel();
  executor.drain();
  EXPECT_EQ(currentCancels, 1);
  EXPECT_FALSE(a->completed());
}

TEST(IrpTest, BufferedCopyRules) {
  int completions = 0;
  // Three input bytes go into an 8-byte system buffer whose other bytes are zero. information=2
  // makes the output the first two bytes. A second complete returns false and does not call the
  // completion again. An error status gives empty output despite information=8.
  auto irp = Irp::deviceControl(1, 5, {1, 2, 3}, 8, [&](Irp&) { ++completions; });
  ASSERT_EQ(irp->systemBuffer.size(), 8u);
  EXPECT_EQ(irp->systemBuffer[2], 3);
  EXPECT_EQ(irp->systemBuffer[3], 0);
  irp->information = 2;
  EXPECT_TRUE(irp->complete(kStatusSuccess));
  EXPECT_FALSE(irp->complete(kStatusCancelled));
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(irp->output(), (std::vector<std::uint8_t>{1, 2}));
  auto failed = Irp::deviceControl(1, 5, {}, 8, nullptr);
  failed->information = 8;
  failed->complete(kStatusCancelled);
  EXPECT_TRUE(failed->output().empty());
}

} // namespace
} // namespace quenbar::kernel
