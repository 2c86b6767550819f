// Time-outs and pipe recovery: silent pipes are aborted when their timer runs out, stalled pipes
// are reset, and the next request works.
#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

// Each case leaves one pipe silent, then moves the virtual clock to one millisecond short of the
// time-out and then onto it, so the request must still be pending at timeoutMs - 1 (2999 ms for
// the 3000 ms default) and be cancelled at timeoutMs itself.
TEST_F(TmxTest, SilentPipeFailsTheRequestAfterItsTimeOutAndTheNextRequestWorks) {
  struct TimeoutCase {
    const char* what;
    std::uint32_t code;
    Bytes input;
    std::uint32_t outSize;
    unsigned pipe;
    std::uint32_t timeoutMs;
  };
  // The delete input carries its time-out little-endian at byte 3 (0xF4, 0x01 is 500 ms) and the
  // status read takes a 4-byte little-endian time-out (0x40, 0x9C is 0x9C40, 40,000 ms); the other
  // cases run on the 3000 ms default.
  const TimeoutCase cases[] = {
      {"command", IOCTL_TMX_CONNECT, {}, 0, 1, 3000},
      {"delete with its own time-out", IOCTL_TMX_DELETE_FILE, {1, 2, 0, 0xF4, 0x01}, 0, 1, 500},
      {"status without input", IOCTL_TMX_GET_LAST_STATUS, {}, 8, 2, 3000},
      {"status with 40,000 ms", IOCTL_TMX_GET_LAST_STATUS, {0x40, 0x9C, 0, 0}, 8, 2, 40'000},
      {"data read", IOCTL_TMX_GET_DEV_DATA, {}, 64, 0, 3000},
      {"file-data read", IOCTL_TMX_GET_FILE_DATA, {}, 512, 0, 3000},
  };
  for (const auto& c : cases) {
    const unsigned abortsBefore = usb_->aborts(c.pipe);
    const unsigned sendsBefore = usb_->submissions(c.pipe);
    FakeUsbTarget::Reply silent;
    silent.silent = true;
    usb_->push(c.pipe, silent);
    auto f = send(c.code, c.input, c.outSize);
    ASSERT_TRUE(usb_->waitPending(c.pipe)) << c.what;
    // The transfer's timer must be set before the clock moves, or the advance would pass before
    // any deadline exists.
    ASSERT_TRUE(clock_.waitPending(1)) << c.what;
    clock_.advance(std::chrono::milliseconds(c.timeoutMs - 1));
    EXPECT_FALSE(f.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) << c.what;
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(wait(std::move(f)).status, kStatusCancelled) << c.what;
    EXPECT_EQ(usb_->aborts(c.pipe), abortsBefore + 1) << c.what;
    EXPECT_EQ(usb_->submissions(c.pipe), sendsBefore + 1) << c.what; // an aborted transfer is not retried
  }
  // Every pipe has been aborted once by now; a request on each of the three pipes must still
  // succeed.
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 4);
  usb_->pushData(0, {1, 2, 3, 4});
  EXPECT_EQ(wait(std::move(f)).output, (Bytes{1, 2, 3, 4}));
}

// The stall arrives as the request status, so the command is not resent; the reset is done later
// on the pipe-abort thread, hence the wait rather than an immediate count.
TEST_F(TmxTest, StallOfTheCommandPipeFailsAndResetsIt) {
  FakeUsbTarget::Reply stall;
  stall.requestStatus = kStatusStallPid;
  usb_->push(1, stall);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusStallPid);
  EXPECT_EQ(usb_->submissions(1), 1u); // the request's own error is not retried
  EXPECT_TRUE(usb_->waitResets(1, 1));
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
}

TEST_F(TmxTest, StalledDataPipeIsResetAndTheNextReadWorks) {
  FakeUsbTarget::Reply stall;
  stall.requestStatus = kStatusStallPid;
  auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
  usb_->push(0, stall);
  EXPECT_EQ(wait(std::move(f)).status, kStatusStallPid);
  EXPECT_TRUE(usb_->waitResets(0, 1));
  const Bytes unit = makeUnit(3, true, true);
  auto g = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
  usb_->pushData(0, unit);
  EXPECT_EQ(wait(std::move(g)).output, dataOf(unit));
}

// The vendor timer cancels the request in hand instead of aborting a pipe, so only the cancelled
// status is checked.
TEST_F(TmxTest, SilentVendorRequestIsCancelled) {
  FakeUsbTarget::Reply silent;
  silent.silent = true;
  usb_->setVendorReply(silent);
  auto f = send(IOCTL_TMX_BUS_RESET);
  ASSERT_TRUE(usb_->waitPending(FakeUsbTarget::kVendorPipe));
  ASSERT_TRUE(clock_.waitPending(1));
  clock_.advance(std::chrono::milliseconds(3000));
  EXPECT_EQ(wait(std::move(f)).status, kStatusCancelled);
}

} // namespace
} // namespace quenbar::tmxusb::test
