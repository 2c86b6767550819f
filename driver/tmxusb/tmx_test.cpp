// TMXUSB in-process against a scripted USB device on the virtual clock: request checks, the
// command protocol, file-data units with ECC, the recording stream, time-outs, cleanup and removal.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "driver/tmxusb/tmx_driver.h"
#include "platform/kernel/fake_usb_target.h"
#include "platform/kernel/nt_status.h"
#include "proto/ecc.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::tmxusb {
namespace {

using namespace kernel;
using Bytes = std::vector<std::uint8_t>;

// The status a request completed with and its output bytes; wait gives 0xFFFFFFFF with no output
// when a request never completes.
struct Result {
  std::uint32_t status = 0;
  Bytes output;
};

// SetUp loads the driver on the manual clock, adds one device on a scripted FakeUsbTarget and
// starts it, so device_ is that device's first object, named TMX0; each test then drives it
// through send and call and feeds the fake pipes itself.
class TmxTest : public ::testing::Test {
protected:
  void SetUp() override {
    host_.clock = &clock_;
    // Driver threads may write log lines while the test reads them, so the vector is guarded by
    // logMutex_.
    host_.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    ASSERT_EQ(DriverEntry(host_, &driver_), kStatusSuccess);
    usb_ = std::make_shared<FakeUsbTarget>();
    node_ = driver_->TmxAddDevice(usb_);
    ASSERT_TRUE(node_);
    ASSERT_EQ(node_->start(), kStatusSuccess);
    device_ = node_->deviceObjects().at(0);
  }
  void TearDown() override {
    // node_ is checked because a removal test removes the device itself and then resets node_.
    if (node_) node_->remove();
  }

  // Issues the I/O control on handle file (1 unless given) with a fresh id and returns a future
  // that the completion fills; the promise is shared because the callback runs after send has
  // returned, possibly on another thread.
  std::future<Result> send(std::uint32_t code, Bytes input = {}, std::uint32_t outSize = 0, FileId file = 1) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    IoControlRequest request{file, ++nextId_, code, std::move(input), outSize};
    device_->ioControl(std::move(request), [promise](NtStatus status, Bytes output) {
      promise->set_value({status, std::move(output)});
    });
    return future;
  }
  // For requests that complete without the test supplying anything more, such as a reply pushed
  // beforehand.
  Result call(std::uint32_t code, Bytes input = {}, std::uint32_t outSize = 0, FileId file = 1) {
    return wait(send(code, std::move(input), outSize, file));
  }
  // Waits at most 10 real seconds, so a request that never completes records a failure and yields
  // status 0xFFFFFFFF instead of hanging the run.
  static Result wait(std::future<Result> f) {
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "request did not complete";
      return {0xFFFFFFFF, {}};
    }
    return f.get();
  }
  // Polls without waiting, to see whether a request is still outstanding.
  static bool done(std::future<Result>& f) {
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

  // Starts a recording stream (the recorder has taken the 0xC0 command).
  void startStream(FileId file = 1) {
    // START_STREAM is sent only after the recording command succeeded, and waitPending(0) confirms
    // the stream's first read is on the data pipe, so the test can feed blocks at once.
    ASSERT_EQ(call(IOCTL_TMX_START_RECORDING, {0, 0, 0}, 0, file).status, kStatusSuccess);
    ASSERT_EQ(call(IOCTL_TMX_START_STREAM, {}, 0, file).status, kStatusSuccess);
    ASSERT_TRUE(usb_->waitPending(0));
  }
  // One full 512-byte stream block filled with a single value.
  Bytes block(std::uint8_t fill) { return Bytes(512, fill); }

  // Answers each read of the stream with a block until `waiter` (a stop or cleanup on a thread of
  // its own) returns, and gives the number of blocks sent. The stream ends at the first read that
  // completes after the flag was cleared, and nothing shows when the waiter has cleared it: a block
  // sent earlier is taken by the running stream, whose next read must be answered too.
  template <class T> int feedStreamUntil(std::future<T>& waiter) {
    // The loop polls the waiter every millisecond with a 10-second real limit, so a stream that
    // never ends fails the test instead of blocking it.
    int fed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waiter.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the stream did not end after " << fed << " blocks";
        usb_->unplug(); // ends the stream, so that the waiter returns
        waiter.wait();
        break;
      }
      // A block is pushed only while a read is pending, so fed counts the reads the stream
      // actually had answered.
      if (usb_->pendingOn(0)) {
        usb_->pushData(0, block(0x33));
        ++fed;
      }
    }
    return fed;
  }

  // All driver timers run on this clock; time moves only when a test calls advance.
  ManualClock clock_;
  DriverHost host_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<TmxDriver> driver_;
  std::shared_ptr<FakeUsbTarget> usb_;
  std::shared_ptr<PnpDevice> node_;
  std::shared_ptr<DeviceObject> device_;
  // Starts at zero and is incremented before use, so the first request gets id 1.
  std::uint64_t nextId_ = 0;
};

// ---- Checks ------------------------------------------------------------------------------------

struct CheckCase {
  // One refused request: its code, input, output length and the status it must complete with.
  const char* what;
  std::uint32_t code;
  Bytes input;
  std::uint32_t outSize;
  std::uint32_t expected;
};

// Each request fails its own check before anything reaches the device; for file data, 1000 is no
// whole number of 512-byte units and 4608, nine units, is more than the 4096-byte longest read,
// while the block fetches need 516, 519 and 1031 bytes, one more than each refused length.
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
  // Besides the status, a refused request must return no output bytes.
  for (const auto& c : cases) {
    const Result r = call(c.code, c.input, c.outSize);
    EXPECT_EQ(r.status, c.expected) << c.what;
    EXPECT_TRUE(r.output.empty()) << c.what;
  }
  // Nothing went out on the command pipe and no read was started on the data or status pipes.
  EXPECT_TRUE(usb_->sent().empty());
  EXPECT_EQ(usb_->submissions(0) + usb_->submissions(2), 0u);
}

// Before any file-data read the driver status byte is 0, and a port close completes without
// touching the device.
TEST_F(TmxTest, DriverStatusAndPortCloseNeedNoUsb) {
  const Result r = call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, Bytes{0});
  EXPECT_EQ(call(IOCTL_TMX_CLOSE_USB_PORT).status, kStatusSuccess);
  EXPECT_TRUE(usb_->sent().empty());
}

// ---- Commands ------------------------------------------------------------------------------------

struct CommandCase {
  const char* what;
  std::uint32_t code;
  Bytes input;
  // The block is this prefix followed by zeros up to wireLength.
  Bytes expectedStart; // the block's first bytes; the rest is zero
  std::size_t wireLength;
};

// Each command must go out as exactly one block of whole 64-byte multiples: a 100-byte write
// becomes 128 bytes, a 512-byte write stays 512.
TEST_F(TmxTest, CommandsGoOutAsZeroPaddedBlocks) {
  Bytes upload(20, 0);
  upload[0] = 2;
  for (int i = 1; i < 20; ++i) upload[i] = static_cast<std::uint8_t>(0x10 + i);
  // The upload block is 0xE1, header byte 0, then header bytes 7 to 19; bytes 1 to 6 of the header
  // are left out, 15 meaningful bytes in all.
  Bytes uploadBlock{0xE1, 2};
  for (int i = 7; i < 20; ++i) uploadBlock.push_back(static_cast<std::uint8_t>(0x10 + i));
  // The picture listings add folder 3 themselves, the delete sends only folder and file number
  // (its time-out bytes stay in the driver), and a recording variant of 1 turns 0xC0 into 0xC2
  // with only mode and flag following.
  const CommandCase cases[] = {
      {"connect confirm", IOCTL_TMX_CONECT_CONFIRM, {}, {0xF0}, 64},
      {"connect", IOCTL_TMX_CONNECT, {}, {0xF0}, 64},
      {"device info", IOCTL_TMX_GET_DEVICE_INFO, {}, {0xB2}, 64},
      {"file num", IOCTL_TMX_GET_FILE_NUM, {3, 0, 0, 0}, {0x47, 3}, 64},
      {"voice first", IOCTL_TMX_VOICE_FILE_INFO_FIRST, {1, 0, 0, 0}, {0x40, 1}, 64},
      {"voice next", IOCTL_TMX_VOICE_FILE_INFO_NEXT, {4, 0, 0, 0}, {0x41, 4}, 64},
      {"pic first", IOCTL_TMX_PIC_FILE_INFO_FIRST, {}, {0x44, 3}, 64},
      {"pic next", IOCTL_TMX_PIC_FILE_INFO_NEXT, {}, {0x45, 3}, 64},
      {"target", IOCTL_TMX_SET_TARGET_FILE, {2, 0x34, 0x12}, {0x18, 2, 0x34, 0x12}, 64},
      {"read file", IOCTL_TMX_READ_FILE, {}, {0x80}, 64},
      {"record", IOCTL_TMX_START_RECORDING, {9, 1, 0}, {0xC0, 9, 1}, 64},
      {"record variant", IOCTL_TMX_START_RECORDING, {2, 0, 1}, {0xC2, 2, 0}, 64},
      {"monitor", IOCTL_TMX_START_MONITOR, {}, {0xC1}, 64},
      {"delete", IOCTL_TMX_DELETE_FILE, {1, 0xFF, 0xFF, 0x40, 0x9C}, {0xA0, 1, 0xFF, 0xFF}, 64},
      {"playback", IOCTL_TMX_START_PLAYBACK, {1, 2, 3, 4}, {0x51, 1, 2, 3, 4}, 64},
      {"playback data", IOCTL_TMX_GET_PLAYBACK_DATA, {}, {0x52}, 64},
      {"upload", IOCTL_TMX_OPEN_UPLOAD_FILE, upload, uploadBlock, 64},
      {"free space", IOCTL_TMX_GET_DEVICE_FREE_SPACE, {}, {0xD1}, 64},
      {"link", IOCTL_TMX_SET_LINK_DATA, {1, 2, 3, 4, 5, 6, 7}, {0x4A, 1, 2, 3, 4, 5, 6, 7}, 64},
      {"pc time", IOCTL_TMX_SET_PC_TIME, Bytes{'2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'},
       Bytes{0x90, '2', '4', '0', '1', '0', '2', '0', '3', '0', '4', '0', '5'}, 64},
      {"cmos", IOCTL_TMX_SET_CMOS_SENSOR_IC, {}, {0x7A}, 64},
      {"jpeg", IOCTL_TMX_SET_JPEG_ENCORD_IC, {}, {0x7A}, 64},
      {"write 100", IOCTL_TMX_WRITE_FILE, Bytes(100, 0xAB), Bytes(100, 0xAB), 128},
      {"write 512", IOCTL_TMX_WRITE_FILE, Bytes(512, 0xCD), Bytes(512, 0xCD), 512},
  };
  // The count of sent blocks is taken before each case, so each case must add exactly one.
  for (const auto& c : cases) {
    const std::size_t before = usb_->sent().size();
    const Result r = call(c.code, c.input);
    EXPECT_EQ(r.status, kStatusSuccess) << c.what;
    const auto sent = usb_->sent();
    ASSERT_EQ(sent.size(), before + 1) << c.what;
    const Bytes& wire = sent.back().data;
    ASSERT_EQ(wire.size(), c.wireLength) << c.what;
    // The expected block is built from zeros with the case's prefix copied over its start.
    Bytes expected(c.wireLength, 0);
    std::copy(c.expectedStart.begin(), c.expectedStart.end(), expected.begin());
    EXPECT_EQ(wire, expected) << c.what;
  }
}

// A failed transfer status is resent only within the request's send budget: connect has three
// sends, so two failures then success makes three submissions; the file count has one, so its
// single failure ends the request cancelled and the total reaches four.
TEST_F(TmxTest, FailedTransfersAreResentWithinTheBudget) {
  FakeUsbTarget::Reply fail;
  fail.transferStatus = kUsbdStatusError;
  // Connect has three sends: two failures and then success.
  usb_->push(1, fail);
  usb_->push(1, fail);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
  EXPECT_EQ(usb_->submissions(1), 3u);
  // File count has one: a failure ends it cancelled.
  usb_->push(1, fail);
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusCancelled);
  EXPECT_EQ(usb_->submissions(1), 4u);
}

// The stall is the request's own status, so the command fails with it at once and pipe 1 is reset
// before the next connect succeeds.
TEST_F(TmxTest, StallOfTheCommandPipeFailsAndResetsIt) {
  FakeUsbTarget::Reply stall;
  stall.requestStatus = kStatusStallPid;
  usb_->push(1, stall);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusStallPid);
  EXPECT_EQ(usb_->submissions(1), 1u); // the request's own error is not retried
  EXPECT_TRUE(usb_->waitResets(1, 1));
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
}

// A status is passed on byte for byte, its last four bytes included; three zero-length answers use
// up the three status reads, and the driver then writes 3 as the first little-endian word over a
// zeroed 8-byte record, after 1 + 3 = 4 reads on pipe 2.
TEST_F(TmxTest, StatusIsReturnedAsItCameAndZeroLengthAnswersRunOutTheBudget) {
  usb_->pushData(2, {6, 0, 0x05, 0x01, 9, 9, 9, 9});
  Result r = call(IOCTL_TMX_GET_LAST_STATUS, {}, 8);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, (Bytes{6, 0, 0x05, 0x01, 9, 9, 9, 9}));
  for (int i = 0; i < 3; ++i) usb_->pushData(2, {});
  r = call(IOCTL_TMX_GET_LAST_STATUS, {}, 8);
  EXPECT_EQ(r.status, kStatusSuccess);
  EXPECT_EQ(r.output, (Bytes{3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(usb_->submissions(2), 4u);
}

// A 100-byte read answered in pieces of 40 and 60 bytes is joined in order into one reply.
TEST_F(TmxTest, DataReadGathersPieces) {
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 100);
  usb_->pushData(0, Bytes(40, 1));
  usb_->pushData(0, Bytes(60, 2));
  const Result r = wait(std::move(f));
  EXPECT_EQ(r.status, kStatusSuccess);
  Bytes expected(40, 1);
  expected.insert(expected.end(), 60, 2);
  EXPECT_EQ(r.output, expected);
}

// Stop and bus reset each send one vendor request, recorded in the order they were made.
TEST_F(TmxTest, StopAndBusResetSendVendorRequests) {
  EXPECT_EQ(call(IOCTL_TMX_STOP).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_BUS_RESET).status, kStatusSuccess);
  EXPECT_EQ(usb_->vendorRequests(), (Bytes{0x60, 0xF7}));
}

// ---- File data and ECC -----------------------------------------------------------------------------

Bytes makeUnit(std::uint8_t seed, bool last, bool ecc) {
  // All bytes start at 0xFF; a last flag of 0 marks the file's last unit, where decoding stops,
  // and an ECC flag of 1 makes the driver check both halves.
  Bytes unit(kUnitSize, 0xFF);
  unit[kUnitLastFlag] = last ? 0 : 1;
  unit[kUnitEccFlag] = ecc ? 1 : 0;
  // The data is seed + 7 × i, cut to a byte, so units with different seeds hold different data.
  for (std::size_t i = 0; i < kUnitDataSize; ++i) unit[kUnitData + i] = static_cast<std::uint8_t>(seed + i * 7);
  // Both ECCs are written whatever the flag, so a unit with the flag cleared still carries valid
  // ECC that the driver then ignores.
  CalculateECC(&unit[kUnitData], &unit[kUnitEccFirstHalf]);
  CalculateECC(&unit[kUnitData + kEccDataSize], &unit[kUnitEccSecondHalf]);
  return unit;
}

// The 512 data bytes of a unit, as the driver should deliver them.
Bytes dataOf(const Bytes& unit) {
  return {unit.begin() + kUnitData, unit.begin() + kUnitData + kUnitDataSize};
}

// Eight 576-byte units, 4608 bytes on the wire, fill a 4096-byte read of 8 × 512 data bytes; unit
// 5 is the last, so the output of units 6 and 7 must stay zero.
TEST_F(TmxTest, FileDataCorrectsSingleBitsAndStopsAtTheLastUnit) {
  std::vector<Bytes> units;
  for (int u = 0; u < 8; ++u) units.push_back(makeUnit(static_cast<std::uint8_t>(u), u == 5, true));
  Bytes expected;
  for (int u = 0; u < 8; ++u) {
    auto d = dataOf(units[u]);
    if (u > 5) d.assign(512, 0); // nothing past the last unit is delivered
    expected.insert(expected.end(), d.begin(), d.end());
  }
  // Each of these units has a single flipped bit in one half, which its ECC can mend.
  units[1][kUnitData + 200] ^= 0x10;      // first half
  units[2][kUnitData + 256 + 17] ^= 0x01; // second half
  Bytes wire;
  for (auto& u : units) wire.insert(wire.end(), u.begin(), u.end());
  auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 4096);
  // The split at 1000 bytes falls inside the second unit (1000 = 576 + 424), so the read must join
  // a unit cut across two transfers.
  usb_->pushData(0, Bytes(wire.begin(), wire.begin() + 1000));
  usb_->pushData(0, Bytes(wire.begin() + 1000, wire.end()));
  const Result r = wait(std::move(f));
  EXPECT_EQ(r.status, kStatusSuccess);
  ASSERT_EQ(r.output.size(), 4096u);
  EXPECT_EQ(r.output, expected);
  // Reaching the last unit sets the driver status read by the 1-byte request.
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).output, Bytes{kDriverStatusLastUnit});
}

// A unit marked for ECC that cannot be mended fails the read: the request still succeeds but
// returns no output, and the driver status becomes the ECC-failure byte.
TEST_F(TmxTest, UncorrectableUnitsFailTheRead) {
  struct Damage {
    const char* what;
    std::size_t a, b; // unit byte offsets to flip (bit 0)
  };
  const Damage cases[] = {
      {"two bits in one half", kUnitData + 3, kUnitData + 90},
      {"ecc area only", kUnitEccSecondHalf + 1, kUnitEccSecondHalf + 1}, // a single flip of the stored ECC
  };
  for (const auto& c : cases) {
    Bytes unit = makeUnit(7, false, true);
    // In the ECC-area case both offsets are the same, so only one bit is flipped.
    unit[c.a] ^= 0x01;
    if (c.b != c.a) unit[c.b] ^= 0x01;
    auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
    usb_->pushData(0, unit);
    const Result r = wait(std::move(f));
    EXPECT_EQ(r.status, kStatusSuccess) << c.what;
    EXPECT_TRUE(r.output.empty()) << c.what;
    EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).output, Bytes{kDriverStatusEccFailure}) << c.what;
  }
  // Without the ECC flag the data is taken as it is.
  Bytes unit = makeUnit(9, false, false);
  // With the ECC flag clear the flipped bit reaches the output unchanged, since dataOf is taken
  // after the flip.
  unit[kUnitData + 5] ^= 0x80;
  auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
  usb_->pushData(0, unit);
  EXPECT_EQ(wait(std::move(f)).output, dataOf(unit));
}

// ---- Time-outs -------------------------------------------------------------------------------------

TEST_F(TmxTest, SilentPipeFailsTheRequestAfterItsTimeOutAndTheNextRequestWorks) {
  struct TimeoutCase {
    const char* what;
    std::uint32_t code;
    Bytes input;
    std::uint32_t outSize;
    unsigned pipe;
    std::uint32_t timeoutMs;
  };
  const TimeoutCase cases[] = {
      {"command", IOCTL_TMX_CONNECT, {}, 0, 1, 3000},
      {"delete with its own time-out", IOCTL_TMX_DELETE_FILE, {1, 2, 0, 0xF4, 0x01}, 0, 1, 500},
      {"status without input", IOCTL_TMX_GET_LAST_STATUS, {}, 8, 2, 3000},
      {"status with 40,000 ms", IOCTL_TMX_GET_LAST_STATUS, {0x40, 0x9C, 0, 0}, 8, 2, 40'000},
      {"data read", IOCTL_TMX_GET_DEV_DATA, {}, 64, 0, 3000},
      {"file-data read", IOCTL_TMX_GET_FILE_DATA, {}, 512, 0, 3000},
  };
  // Each case silences one pipe and checks that the time-out aborts that pipe exactly once and
  // fails the request cancelled.
  for (const auto& c : cases) {
    const unsigned abortsBefore = usb_->aborts(c.pipe);
    const unsigned sendsBefore = usb_->submissions(c.pipe);
    FakeUsbTarget::Reply silent;
    silent.silent = true;
    usb_->push(c.pipe, silent);
    auto f = send(c.code, c.input, c.outSize);
    ASSERT_TRUE(usb_->waitPending(c.pipe)) << c.what;
    ASSERT_TRUE(clock_.waitPending(1)) << c.what;
    // For the 40,000 ms case this is 39,999 ms; the 50 ms real wait then shows the request has not
    // completed early.
    clock_.advance(std::chrono::milliseconds(c.timeoutMs - 1));
    EXPECT_FALSE(f.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) << c.what;
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(wait(std::move(f)).status, kStatusCancelled) << c.what;
    EXPECT_EQ(usb_->aborts(c.pipe), abortsBefore + 1) << c.what;
    EXPECT_EQ(usb_->submissions(c.pipe), sendsBefore + 1) << c.what; // an aborted transfer is not retried
  }
  // After all six time-outs, requests on the status, command and data pipes must each succeed
  // again.
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_CONNECT).status, kStatusSuccess);
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 4);
  usb_->pushData(0, {1, 2, 3, 4});
  EXPECT_EQ(wait(std::move(f)).output, (Bytes{1, 2, 3, 4}));
}

// The file-data read fails with the stall status, pipe 0 is reset by the pipe-abort thread, and a
// following read of one last unit returns that unit's data.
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

// The vendor request's timer runs out at the default 3000 ms and the request in hand is cancelled.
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

// ---- Recording stream --------------------------------------------------------------------------------

TEST_F(TmxTest, StreamDeliversBlocksAndRefusesOtherWorkWhileItRuns) {
  // The ring starts empty, so the first fetch reports no block ready.
  startStream();
  Result r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  EXPECT_EQ(r.output.at(0), kBlockNotReady);
  // While the stream runs, other device work and a second START_STREAM are refused busy, but a
  // status read on pipe 2 still passes.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusDeviceBusy);
  EXPECT_EQ(call(IOCTL_TMX_START_STREAM).status, kStatusDeviceBusy);
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);

  usb_->pushData(0, block(0x11));
  usb_->pushData(0, Bytes(100, 0x22)); // a short block is stored whole, its tail zero
  // Three reads on pipe 0 means the first read plus one resubmission per answered block, so both
  // blocks are in the ring.
  ASSERT_TRUE(usb_->waitSubmissions(0, 3));
  r = call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516);
  ASSERT_EQ(r.output.size(), 516u);
  EXPECT_EQ(r.output[0], kBlockFollows);
  // The block follows the 4-byte status word.
  EXPECT_EQ(Bytes(r.output.begin() + 4, r.output.end()), block(0x11));
  r = call(IOCTL_TMX_GET_REC_MONITOR_DATA, {}, 1031);
  ASSERT_EQ(r.output.size(), 1031u);
  EXPECT_EQ(r.output[0], kBlockNotReady); // one block in the ring: the second read found none
  // The short block came second: 100 bytes of 0x22 from offset 4, then zero at offset 104.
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
  // Once stopped, a fetch reports the stream ended and ordinary requests are accepted again.
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockStreamEnded);
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
}

// Every request below that would use the device is refused busy without any traffic; the block
// fetches, driver status, status read and bus reset still pass.
TEST_F(TmxTest, WhileStreamingOnlyTheStreamAndStatusRequestsPass) {
  startStream();
  struct BusyCase {
    std::uint32_t code;
    Bytes input;
    std::uint32_t outSize;
  };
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
  const std::size_t sentBefore = usb_->sent().size();
  for (const auto& c : busy) {
    const Result r = call(c.code, c.input, c.outSize);
    EXPECT_EQ(r.status, kStatusDeviceBusy) << std::hex << c.code;
    EXPECT_TRUE(r.output.empty()) << std::hex << c.code;
  }
  EXPECT_EQ(usb_->sent().size(), sentBefore);
  // The only data-pipe read is the stream's own, so none of the refused reads reached the device.
  EXPECT_EQ(usb_->submissions(0), 1u); // only the stream's read

  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.size(), 516u);
  EXPECT_EQ(call(IOCTL_TMX_GET_PICTURE_DATA, {}, 519).output.size(), 519u);
  EXPECT_EQ(call(IOCTL_TMX_GET_REC_MONITOR_DATA, {}, 1031).output.size(), 1031u);
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusSuccess);
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(call(IOCTL_TMX_GET_LAST_STATUS, {}, 8).status, kStatusSuccess);
  EXPECT_EQ(call(IOCTL_TMX_BUS_RESET).status, kStatusSuccess);

  // A port close clears the flag, but "busy" holds until the stream has really ended.
  EXPECT_EQ(call(IOCTL_TMX_CLOSE_USB_PORT).status, kStatusSuccess);
  // The port close clears the recording flag, but the stream ends only at its next completion, so
  // the device stays busy until a block arrives.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusDeviceBusy);
  usb_->pushData(0, block(1));
  // That read's completion is on the executor before this request's StartIo: once it is answered,
  // the stream has ended.
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusSuccess);
  // The stream has ended and no new read was sent on pipe 0.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
  EXPECT_FALSE(usb_->pendingOn(0));
}

// The held status read keeps handle 1's data read and file count waiting in the queue; handle 2
// then starts a stream, so when their turn comes they are refused busy and nothing goes out on the
// command pipe.
TEST_F(TmxTest, RequestQueuedBeforeAnotherHandleStartsAStreamIsRefusedAsBusy) {
  usb_->hold(2);
  auto status = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 1);
  ASSERT_TRUE(usb_->waitHeld());
  auto read = send(IOCTL_TMX_GET_DEV_DATA, {}, 64, 1); // passes its check, waits in the queue
  auto count = send(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}, 0, 1);
  // START_STREAM completes at once: it only queues the stream's request, which runs after the held
  // status read.
  ASSERT_EQ(call(IOCTL_TMX_START_STREAM, {}, 0, 2).status, kStatusSuccess);
  usb_->release();
  usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(wait(std::move(status)).status, kStatusSuccess);
  EXPECT_EQ(wait(std::move(read)).status, kStatusDeviceBusy);
  EXPECT_EQ(wait(std::move(count)).status, kStatusDeviceBusy);
  EXPECT_TRUE(usb_->sent().empty());
  EXPECT_EQ(usb_->submissions(0), 1u); // the stream's read only
}

TEST_F(TmxTest, FullRingDropsTheNewestAndTheStreamGoesOn) {
  // 129 blocks take 130 reads, the first plus one per block; the ring keeps blocks 0 to 127 in
  // order, block 128 is dropped and the next fetch finds none.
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

// Two blocks are stored before the read times out; because the stream ended on an error, the
// fetches still deliver them in order before reporting the end.
TEST_F(TmxTest, BlocksLeftWhenTheStreamFailsAreDeliveredBeforeTheEnd) {
  startStream();
  usb_->pushData(0, block(1));
  usb_->pushData(0, block(2));
  ASSERT_TRUE(usb_->waitSubmissions(0, 3));
  ASSERT_TRUE(clock_.waitPending(1));
  clock_.advance(std::chrono::milliseconds(3000)); // the recorder goes silent: pipe 0 is aborted
  // The abort runs on the pipe-abort thread; the stream ends from the aborted read's completion.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls the file count until it is no longer refused busy, meaning the stream has ended, within
  // 10 real seconds.
  while (call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status == kStatusDeviceBusy &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The silent read was aborted once, on the data pipe.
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
    // Holding pipe 2 keeps the status read in hand, so the stream's start waits behind it on the
    // executor.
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
    // The stream is started before the waiting thread is let go, so the stop or cleanup comes
    // after START_STREAM has completed.
    const bool started = call(IOCTL_TMX_START_STREAM, {}, 0, 2).status == kStatusSuccess;
    go.set_value();
    ASSERT_TRUE(started);
    EXPECT_FALSE(stop.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready);
    usb_->release();
    usb_->pushData(2, {6, 0, 0, 0, 0, 0, 0, 0});
    // The status read completes on the executor after the stream's start has run.
    EXPECT_EQ(wait(std::move(status)).status, kStatusSuccess);
    // If no read was added on pipe 0, the stream's start found the flag already cleared and ended
    // without a read, so nothing may be fed.
    const bool startFoundTheStop = usb_->submissions(0) == readsBefore;
    const int fed = feedStreamUntil(stop);
    EXPECT_EQ(stop.get().status, kStatusSuccess);
    if (startFoundTheStop) {
      EXPECT_EQ(fed, 0);
      EXPECT_EQ(usb_->submissions(0), readsBefore);
    }
    // Either way the stream has no read left on the data pipe and the fetches report it ended.
    EXPECT_FALSE(usb_->pendingOn(0));
    EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).output.at(0), kBlockStreamEnded);
  }
}

// ---- Cleanup and removal -------------------------------------------------------------------------------

TEST_F(TmxTest, CleanupCancelsOnlyThatHandlesRequestsAndStream) {
  // Handle 2 owns the stream, handle 1's status read is in hand on pipe 2, and handle 3's request
  // waits in the queue behind it.
  startStream(2);                                         // handle 2 owns the stream
  auto other = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 1); // handle 1's request is in hand
  ASSERT_TRUE(usb_->waitPending(2));
  auto queued = send(IOCTL_TMX_GET_LAST_STATUS, {}, 8, 3); // handle 3's waits behind it
  // Cleanup of handle 3 cancels its queued request only; handle 1's read and handle 2's stream go
  // on.
  device_->cleanup(3);
  EXPECT_EQ(wait(std::move(queued)).status, kStatusCancelled);
  EXPECT_FALSE(done(other));
  EXPECT_TRUE(usb_->pendingOn(0)); // the stream of handle 2 runs on

  // Cleanup of handle 1 cancels its request in hand, still leaving the stream's read pending.
  device_->cleanup(1);
  EXPECT_EQ(wait(std::move(other)).status, kStatusCancelled);
  EXPECT_TRUE(usb_->pendingOn(0));

  // Cleanup of the owner returns once the stream has ended, at the first block after the flag.
  auto closing = std::async(std::launch::async, [this] { device_->cleanup(2); });
  EXPECT_FALSE(closing.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready);
  EXPECT_GE(feedStreamUntil(closing), 1);
  closing.get();
  EXPECT_FALSE(usb_->pendingOn(0));
  // After the owner's cleanup the stream is gone and ordinary requests pass again.
  EXPECT_EQ(call(IOCTL_TMX_GET_FILE_NUM, {1, 0, 0, 0}).status, kStatusSuccess);
}

// Removal fails the request in hand and the queued one with NT errors, and later requests see the
// device as not connected.
TEST_F(TmxTest, RemovalMidRequestFailsItAndTheDeviceGoes) {
  auto f = send(IOCTL_TMX_GET_DEV_DATA, {}, 64);
  ASSERT_TRUE(usb_->waitPending(0));
  auto queued = send(IOCTL_TMX_GET_DEVICE_INFO);
  usb_->unplug();
  node_->remove();
  const Result r = wait(std::move(f));
  EXPECT_TRUE(ntError(r.status));
  EXPECT_TRUE(ntError(wait(std::move(queued)).status));
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).status, kStatusDeviceNotConnected);
  // Dropping the node frees its name, so the next device added takes TMX0 again.
  node_.reset();
  // The name is free again for the next recorder.
  auto again = driver_->TmxAddDevice(std::make_shared<FakeUsbTarget>());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->deviceObjects().at(0)->name(), "TMX0");
  again->remove();
}

// After removal, even a block fetch, which needs no USB traffic, is refused as not connected.
TEST_F(TmxTest, RemovalWhileStreaming) {
  startStream();
  usb_->unplug();
  node_->remove();
  EXPECT_EQ(call(IOCTL_TMX_GET_RECORDING_DATA, {}, 516).status, kStatusDeviceNotConnected);
}

// Names run from TMX0 to TMX127 and adding beyond that fails; removing TMX5 lets the next device
// take the lowest free number, 5, rather than a new one.
TEST_F(TmxTest, NamesTakeTheFirstFreeNumber) {
  EXPECT_EQ(device_->name(), "TMX0");
  std::vector<std::shared_ptr<PnpDevice>> nodes;
  for (unsigned n = 1; n < kMaxDevices; ++n) {
    nodes.push_back(driver_->TmxAddDevice(std::make_shared<FakeUsbTarget>()));
    ASSERT_TRUE(nodes.back());
  }
  EXPECT_EQ(nodes.front()->deviceObjects().at(0)->name(), "TMX1");
  EXPECT_EQ(nodes.back()->deviceObjects().at(0)->name(), "TMX127");
  EXPECT_FALSE(driver_->TmxAddDevice(std::make_shared<FakeUsbTarget>()));
  nodes[4]->remove(); // TMX5 goes
  auto next = driver_->TmxAddDevice(std::make_shared<FakeUsbTarget>());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->deviceObjects().at(0)->name(), "TMX5");
  next->remove();
  for (auto& n : nodes) n->remove();
}

} // namespace
} // namespace quenbar::tmxusb
