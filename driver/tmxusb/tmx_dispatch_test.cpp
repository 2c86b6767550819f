// Request checks and dispatch: what is refused at once, what waits behind a stream, cleanup of
// one handle and removal.
#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

// One row of the table below: a label printed on failure, the control code, the input bytes, the
// output length asked for, and the status the request must end with.
struct CheckCase {
  const char* what;
  std::uint32_t code;
  Bytes input;
  std::uint32_t outSize;
  std::uint32_t expected;
};

// Every row is refused by checkRequest or its default branch, so TmxDriverDispatch completes it at
// once with information 0 and never starts a packet; that is why no byte is sent and neither IN
// pipe sees a submission. For example, "write past the command buffer" gives 4,097 bytes against
// the 4,096-byte command buffer, and IOCTL_TMX_DEBUG has no case in the switch, so it gets
// kStatusNotImplemented like an unknown code.
TEST_F(TmxTest, BadLengthsFoldersAndCodesAreRefusedWithoutUsbTraffic) {
  const CheckCase cases[] = {
      {"file num folder 0", IOCTL_TMX_GET_FILE_NUM, {0, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"file num folder 5", IOCTL_TMX_GET_FILE_NUM, {5, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"file num 2-byte input", IOCTL_TMX_GET_FILE_NUM, {1, 0}, 0, kStatusInvalidParameter},
      {"voice first no input", IOCTL_TMX_VOICE_FILE_INFO_FIRST, {}, 0, kStatusInvalidParameter},
      {"voice next folder 9", IOCTL_TMX_VOICE_FILE_INFO_NEXT, {9, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"target 4 bytes", IOCTL_TMX_SET_TARGET_FILE, {1, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"target folder 0", IOCTL_TMX_SET_TARGET_FILE, {0, 1, 0}, 0, kStatusInvalidParameter},
      {"recording mode 3", IOCTL_TMX_START_RECORDING, {3, 0, 0}, 0, kStatusInvalidParameter},
      {"recording flag 2", IOCTL_TMX_START_RECORDING, {0, 2, 0}, 0, kStatusInvalidParameter},
      {"recording variant 2", IOCTL_TMX_START_RECORDING, {0, 0, 2}, 0, kStatusInvalidParameter},
      {"recording data 515", IOCTL_TMX_GET_RECORDING_DATA, {}, 515, kStatusInvalidParameter},
      {"picture data 516", IOCTL_TMX_GET_PICTURE_DATA, {}, 516, kStatusInvalidParameter},
      {"monitor data 1030", IOCTL_TMX_GET_REC_MONITOR_DATA, {}, 1030, kStatusInvalidParameter},
      {"delete 4 bytes", IOCTL_TMX_DELETE_FILE, {1, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"delete folder 5", IOCTL_TMX_DELETE_FILE, {5, 0, 0, 0, 0}, 0, kStatusInvalidParameter},
      {"playback 3 bytes", IOCTL_TMX_START_PLAYBACK, {0, 0, 0}, 0, kStatusInvalidParameter},
      {"upload 19 bytes", IOCTL_TMX_OPEN_UPLOAD_FILE, Bytes(19, 1), 0, kStatusInvalidParameter},
      {"upload folder 0", IOCTL_TMX_OPEN_UPLOAD_FILE, Bytes(20, 0), 0, kStatusInvalidParameter},
      {"write empty", IOCTL_TMX_WRITE_FILE, {}, 0, kStatusInvalidParameter},
      {"write past the command buffer", IOCTL_TMX_WRITE_FILE, Bytes(4097, 1), 0, kStatusInvalidParameter},
      {"link 6 bytes", IOCTL_TMX_SET_LINK_DATA, Bytes(6), 0, kStatusInvalidParameter},
      {"pc time 11 bytes", IOCTL_TMX_SET_PC_TIME, Bytes(11, '0'), 0, kStatusInvalidParameter},
      {"status 7", IOCTL_TMX_GET_LAST_STATUS, {}, 7, kStatusInvalidParameter},
      {"dev data 0", IOCTL_TMX_GET_DEV_DATA, {}, 0, kStatusInvalidParameter},
      {"dev data 4097", IOCTL_TMX_GET_DEV_DATA, {}, 4097, kStatusInvalidParameter},
      {"driver status 2", IOCTL_TMX_GET_DRIVER_STATUS, {}, 2, kStatusInvalidParameter},
      {"file data 1000", IOCTL_TMX_GET_FILE_DATA, {}, 1000, kStatusInvalidParameter},
      {"file data 4608", IOCTL_TMX_GET_FILE_DATA, {}, 4608, kStatusInvalidParameter},
      {"debug", IOCTL_TMX_DEBUG, {1, 2}, 4, kStatusNotImplemented},
      {"unknown code", 0x98182084, {}, 0, kStatusNotImplemented},
      {"other device type", 0x98142000, {}, 0, kStatusNotImplemented},
  };
  // Each row goes through the test's default handle on an idle device, so busy() is false and only
  // the length, folder and flag checks decide.
  for (const auto& c : cases) {
    const Result r = call(c.code, c.input, c.outSize);
    EXPECT_EQ(r.status, c.expected) << c.what;
    EXPECT_TRUE(r.output.empty()) << c.what;
  }
  EXPECT_TRUE(usb_->sent().empty());
  // Pipes 0 and 2 are the data IN and status IN pipes, so zero submissions on both means no
  // refused request reached the device.
  EXPECT_EQ(usb_->submissions(0) + usb_->submissions(2), 0u);
}

// GET_DRIVER_STATUS passes its exact-size check at 1 byte, where 2 bytes failed in the table
// above, and the idle device reports 0; CLOSE_USB_PORT is always accepted by checkRequest and
// still sends nothing.
TEST_F(TmxTest, DriverStatusAndPortCloseNeedNoUsb) {
  const Result r = call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, Bytes{0});
  EXPECT_EQ(call(IOCTL_TMX_CLOSE_USB_PORT).status, kStatusSuccess);
  EXPECT_TRUE(usb_->sent().empty());
}

// With a stream running, busy() is true, so every code that goes through busyOr is refused. The
// exact-size reads, the status request, bus reset and port close do not consult busy() and pass.
TEST_F(TmxTest, WhileStreamingOnlyTheStreamAndStatusRequestsPass) {
  startStream();
  struct BusyCase {
    std::uint32_t code;
    Bytes input;
    std::uint32_t outSize;
  };
  // START_STREAM is included although it bypasses checkRequest: a second start while one runs must
  // also end as busy.
  const BusyCase busy[] = {
      {IOCTL_TMX_CONECT_CONFIRM, {}, 0},
      {IOCTL_TMX_GET_DEVICE_INFO, {}, 0},
      {IOCTL_TMX_CONNECT, {}, 0},
      {IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}, 0},
      {IOCTL_TMX_VOICE_FILE_INFO_FIRST, {1, 0, 0, 0}, 0},
      {IOCTL_TMX_VOICE_FILE_INFO_NEXT, {1, 0, 0, 0}, 0},
      {IOCTL_TMX_PIC_FILE_INFO_FIRST, {}, 0},
      {IOCTL_TMX_PIC_FILE_INFO_NEXT, {}, 0},
      {IOCTL_TMX_SET_TARGET_FILE, {1, 0, 0}, 0},
      {IOCTL_TMX_READ_FILE, {}, 0},
      {IOCTL_TMX_START_RECORDING, {0, 0, 0}, 0},
      {IOCTL_TMX_START_MONITOR, {}, 0},
      {IOCTL_TMX_DELETE_FILE, {1, 0, 0, 0xB8, 0x0B}, 0},
      {IOCTL_TMX_START_PLAYBACK, {0, 0, 0, 0}, 0},
      {IOCTL_TMX_GET_PLAYBACK_DATA, {}, 0},
      {IOCTL_TMX_OPEN_UPLOAD_FILE, Bytes(20, 1), 0},
      {IOCTL_TMX_WRITE_FILE, Bytes(64, 1), 0},
      {IOCTL_TMX_GET_DEVICE_FREE_SPACE, {}, 0},
      {IOCTL_TMX_SET_LINK_DATA, Bytes(7), 0},
      {IOCTL_TMX_SET_PC_TIME, Bytes(12, '0'), 0},
      {IOCTL_TMX_SET_CMOS_SENSOR_IC, {}, 0},
      {IOCTL_TMX_SET_JPEG_ENCORD_IC, {}, 0},
      {IOCTL_TMX_GET_DEV_DATA, {}, 64},
      {IOCTL_TMX_GET_FILE_DATA, {}, 512},
      {IOCTL_TMX_START_STREAM, {}, 0},
  };
  // The stream's start may already have sent commands, so only growth after this point counts.
  const std::size_t sentBefore = usb_->sent().size();
  for (const auto& c : busy) {
    const Result r = call(c.code, c.input, c.outSize);
    EXPECT_EQ(r.status, kStatusDeviceBusy) << std::hex << c.code;
    EXPECT_TRUE(r.output.empty()) << std::hex << c.code;
  }
  EXPECT_EQ(usb_->sent().size(), sentBefore);
  EXPECT_EQ(usb_->submissions(0), 1u); // only the stream's read

  // 516, 519 and 1031 bytes pass where 515, 516 and 1030 failed in the table, because each of
  // these codes takes one exact output size.
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.size(), 516u);
  EXPECT_EQ(call(IOCTL_TMX_GET_PICTURE_DATA, {}, 519).output.size(), 519u);
  EXPECT_EQ(call(IOCTL_TMX_GET_REC_MONITOR_DATA, {}, 1031).output.size(), 1031u);
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusSuccess);
  // The status request reads pipe 2, so 8 bytes are pushed there first; 8 is the accepted length,
  // where 7 was refused.
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_BUS_RESET).status, kStatusSuccess);

  // A port close clears the flag, but "busy" holds until the stream has really ended.
  EXPECT_EQ(call(IOCTL_TMX_CLOSE_USB_PORT).status, kStatusSuccess);
  // busy() also checks streamActive_ under the stream mutex, so clearing the recording flag alone
  // does not free the device.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusDeviceBusy);
  // One block completes the stream's pending read, and with the flag already cleared no next read
  // is expected to follow it.
  usb_->pushData(0, block(1));
  // That read's completion is on the executor before this request's StartIo: once it is answered,
  // the stream has ended.
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusSuccess);
  // The stream has ended, so busy() is false and the folder-1 count request passes.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
  EXPECT_FALSE(usb_->pendingOn(0));
}

// Handle 1's requests pass their checks while the device is idle and wait in the queue. The test
// expects the two still queued to end as busy once handle 2's stream has started, and only the
// request already on the bus to finish normally.
TEST_F(TmxTest, RequestQueuedBeforeAnotherHandleStartsAStreamIsRefusedAsBusy) {
  // Pipe 2 is held, so the status request stays in hand and the requests behind it cannot start.
  usb_->hold(2);
  auto status = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 1);
  ASSERT_TRUE(usb_->waitHeld());
  auto read = send(IOCTL_TMX_GET_DEV_DATA, {}, 64, 1); // passes its check, waits in the queue
  auto count = send(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}, 0, 1);
  // TmxDriverDispatch hands START_STREAM straight to startStream without the queue, so the stream
  // starts while handle 1's status read is still held.
  ASSERT_EQ(call(IOCTL_TMX_START_STREAM, {}, 0, 2).status, kStatusSuccess);
  usb_->release();
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(wait(std::move(status)).status, kStatusSuccess);
  EXPECT_EQ(wait(std::move(read)).status, kStatusDeviceBusy);
  EXPECT_EQ(wait(std::move(count)).status, kStatusDeviceBusy);
  EXPECT_TRUE(usb_->sent().empty());
  EXPECT_EQ(usb_->submissions(0), 1u); // the stream's read only
}

// TmxCleanup cancels the request in hand only when its handle matches, flushes only that handle's
// queued requests, and waits for the stream only when that handle owns it.
TEST_F(TmxTest, CleanupCancelsOnlyThatHandlesRequestsAndStream) {
  startStream(2);                                         // handle 2 owns the stream
  auto other = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 1); // handle 1's request is in hand
  ASSERT_TRUE(usb_->waitPending(2));
  auto queued = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 3); // handle 3's waits behind it
  // Handle 3's request is still queued, so the flush for handle 3 ends it as cancelled, while the
  // request in hand belongs to handle 1 and is left alone.
  device_->cleanup(3);
  EXPECT_EQ(wait(std::move(queued)).status, kStatusCancelled);
  EXPECT_FALSE(done(other));
  EXPECT_TRUE(usb_->pendingOn(0)); // the stream of handle 2 runs on

  // Now the request in hand matches, so it is cancelled; the stream of handle 2 is not touched.
  device_->cleanup(1);
  EXPECT_EQ(wait(std::move(other)).status, kStatusCancelled);
  EXPECT_TRUE(usb_->pendingOn(0));

  // Cleanup of the owner returns once the stream has ended, at the first block after the flag.
  auto closing = std::async(std::launch::async, [this] { device_->cleanup(2); });
  // Cleanup of handle 2 blocks in waitStreamEnd, so it must still be running after 50 ms with no
  // block fed.
  EXPECT_FALSE(closing.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready);
  // Blocks are fed on pipe 0 until the cleanup returns; at least one is needed to complete the
  // pending read and let the stream see the cleared flag.
  EXPECT_GE(feedStreamUntil(closing), 1);
  closing.get();
  EXPECT_FALSE(usb_->pendingOn(0));
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
}

// A device removed while a reply read is on the bus and another request is queued: both end with
// an error, later requests are refused, and the name is released for reuse.
TEST_F(TmxTest, RemovalMidRequestFailsItAndTheDeviceGoes) {
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 64);
  ASSERT_TRUE(usb_->waitPending(0));
  auto queued = send(IOCTL_TMX_GET_DEVICE_INFO);
  // The unplug fails what is on the bus, as on a real surprise removal; the removal then flushes
  // both queues.
  usb_->unplug();
  node_->remove();
  const Result r = wait(std::move(f));
  EXPECT_TRUE(ntError(r.status));
  EXPECT_TRUE(ntError(wait(std::move(queued)).status));
  // removed_ is checked first in TmxDriverDispatch, so even a request that needs no USB gets
  // kStatusDeviceNotConnected.
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusDeviceNotConnected);
  // Dropping the node runs ~TmxPnpDevice, whose second remove() returns at once on its removed_
  // flag.
  node_.reset();
  // The name is free again for the next recorder.
  auto again = driver_->TmxAddDevice(std::make_shared<FakeUsbTarget>());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deviceObjects().at(0)->name(), "TMX0");
  again->remove();
}

TEST_F(TmxTest, RemovalWhileStreaming) {
  startStream();
  usb_->unplug();
  node_->remove();
  // Exact-size stream reads, accepted while streaming, are refused after removal because the
  // removed_ check comes before checkRequest.
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).status, kStatusDeviceNotConnected);
}

// An orderly removal (the recorder still plugged in) while the next read of the stream or of a
// reply goes down just after the removal aborted the pipes: that read is aborted too, and the
// removal returns.
class TmxRemovalTest : public TmxTest {
protected:
  // Holds pipe 0 and completes the pending read with 8 bytes, so the next read goes down and stays
  // held. The removal is started on another thread, and that read is released only after the
  // removal has aborted pipe 0.
  void removeWhileTheNextReadGoesDown() {
    usb_->hold(0);
    usb_->pushData(0, Bytes(8, 0x44)); // the read that follows waits in the bus until release()
    ASSERT_TRUE(usb_->waitHeld());
    auto removal = std::async(std::launch::async, [this] { node_->remove(); });
    ASSERT_TRUE(base::waitFor([&] { return usb_->aborts(0) >= 1; }));
    usb_->release();
    const bool returned = removal.wait_for(base::kWaitLimit) == std::future_status::ready;
    // Without this the test would hang on the future's destructor, because an async future waits
    // for its task.
    if (!returned) usb_->unplug(); // fails the read, so that the removal returns
    EXPECT_TRUE(returned) << "the removal waits for ever";
  }
};

// The held read is the stream's next read: the removal must abort it too, so nothing stays pending
// on pipe 0.
TEST_F(TmxRemovalTest, AbortsAStreamReadThatWentDownAfterItsAbort) {
  startStream();
  removeWhileTheNextReadGoesDown();
  EXPECT_FALSE(usb_->pendingOn(0));
}

// Here the held read is a reply read for GET_DEV_DATA, and that request must end with an error.
TEST_F(TmxRemovalTest, AbortsAReplyReadThatWentDownAfterItsAbort) {
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 64);
  ASSERT_TRUE(usb_->waitPending(0));
  removeWhileTheNextReadGoesDown();
  EXPECT_TRUE(ntError(wait(std::move(f)).status));
}

} // namespace
} // namespace quenbar::tmxusb::test
