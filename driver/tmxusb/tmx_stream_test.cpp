// The recording stream: blocks through the ring, a full ring, a stream that fails, and the stop
// or cleanup that waits for the stream to end.
#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

TEST_F(TmxTest, StreamDeliversBlocksAndRefusesOtherWorkWhileItRuns) {
  startStream();
  Result r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  EXPECT_EQ(r.output.at(0), kBlockNotReady);
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusDeviceBusy);
  EXPECT_EQ(call(IOCTL_TMX_START_STREAM).status, kStatusDeviceBusy);
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);

  usb_->pushData(0, block(0x11));
  usb_->pushData(0, Bytes(100, 0x22)); // a short block is stored whole, its tail zero
  ASSERT_TRUE(usb_->waitSubmissions(0, 3));
  r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  ASSERT_EQ(r.output.size(), 516u);
  EXPECT_EQ(r.output[0], kBlockFollows);
  EXPECT_EQ(Bytes(r.output.begin() + 4, r.output.end()), block(0x11));
  r = call(IOCTL_TMX_GET_REC_MONITOR_DATA, {}, 1031);
  ASSERT_EQ(r.output.size(), 1031u);
  EXPECT_EQ(r.output[0], kBlockNotReady); // one block in the ring: the second read found none
  EXPECT_EQ(r.output[4], 0x22);
  EXPECT_EQ(r.output[4 + 100], 0);

  // Stop waits for the stream to end (the next block sees the cleared flag), then sends 0x60.
  // The stop's dispatch waits, so it runs on a thread of its own, as the host's server threads do.
  auto stop = std::async(std::launch::async, [this] { return call(IOCTL_TMX_STOP); });
  EXPECT_FALSE(stop.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready);
  EXPECT_TRUE(usb_->vendorRequests().empty());
  EXPECT_GE(feedStreamUntil(stop), 1);
  EXPECT_EQ(stop.get().status, kStatusSuccess);
  EXPECT_EQ(usb_->vendorRequests(), Bytes{0x60});
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockStreamEnded);
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
}

TEST_F(TmxTest, FullRingDropsTheNewestAndTheStreamGoesOn) {
  startStream();
  for (int i = 0; i < 129; ++i) usb_->pushData(0, block(static_cast<std::uint8_t>(i)));
  ASSERT_TRUE(usb_->waitSubmissions(0, 130));
  for (int i = 0; i < 128; ++i) {
    const Result r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
    ASSERT_EQ(r.output.at(0), kBlockFollows);
    ASSERT_EQ(r.output.at(4), i);
  }
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockNotReady);
}

TEST_F(TmxTest, BlocksLeftWhenTheStreamFailsAreDeliveredBeforeTheEnd) {
  startStream();
  usb_->pushData(0, block(1));
  usb_->pushData(0, block(2));
  ASSERT_TRUE(usb_->waitSubmissions(0, 3));
  ASSERT_TRUE(clock_.waitPending(1));
  clock_.advance(std::chrono::milliseconds(3000)); // the recorder goes silent: pipe 0 is aborted
  // The abort runs on the pipe-abort thread; the stream ends from the aborted read's completion.
  EXPECT_TRUE(base::waitFor(
      [&] {
        return call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status != kStatusDeviceBusy;
      },
      base::kWaitLimit, std::chrono::milliseconds(1)))
      << "the stream did not end";
  EXPECT_EQ(usb_->aborts(0), 1u);
  Result r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  EXPECT_EQ(r.output.at(0), kBlockFollows);
  EXPECT_EQ(r.output.at(4), 1);
  r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  EXPECT_EQ(r.output.at(0), kBlockFollows);
  EXPECT_EQ(r.output.at(4), 2);
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockStreamEnded);
}

TEST_F(TmxTest, StopOrCleanupBeforeTheStreamsFirstReadEndsTheStream) {
  // The stop (or the owner's cleanup) comes after START_STREAM but before the stream's start has
  // run on the executor, which a status read in hand keeps busy: the stream must not run on.
  // Nothing shows when the waiting thread has cleared the flag, so the thread is started first and
  // only let go here; should it still come after the stream's start, the stream has sent its first
  // read and must end at that read's block.
  for (const bool viaCleanup : {false, true}) {
    SCOPED_TRACE(viaCleanup ? "cleanup" : "stop");
    const unsigned readsBefore = usb_->submissions(0);
    usb_->hold(2);
    auto status = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 1);
    ASSERT_TRUE(usb_->waitHeld());
    std::promise<void> go;
    auto stop = std::async(std::launch::async, [&, ready = go.get_future()] {
      ready.wait();
      if (!viaCleanup) return call(IOCTL_TMX_STOP, {}, 0, 2);
      device_->cleanup(2);
      return Result{kStatusSuccess, {}};
    });
    const bool started = call(IOCTL_TMX_START_STREAM, {}, 0, 2).status == kStatusSuccess;
    go.set_value();
    ASSERT_TRUE(started);
    EXPECT_FALSE(stop.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready);
    usb_->release();
    usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
    // The status read completes on the executor after the stream's start has run.
    EXPECT_EQ(wait(std::move(status)).status, kStatusSuccess);
    const bool startFoundTheStop = usb_->submissions(0) == readsBefore;
    const int fed = feedStreamUntil(stop);
    EXPECT_EQ(stop.get().status, kStatusSuccess);
    if (startFoundTheStop) {
      EXPECT_EQ(fed, 0);
      EXPECT_EQ(usb_->submissions(0), readsBefore);
    }
    EXPECT_FALSE(usb_->pendingOn(0));
    EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockStreamEnded);
  }
}

} // namespace
} // namespace quenbar::tmxusb::test
