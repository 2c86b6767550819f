// The fixture of the TMXUSB tests: the driver in-process against a scripted USB device on the
// virtual clock, with helpers that send requests and build file-data units.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/tmxusb/tmx_driver.h"
#include "platform/base/wait_for.h"
#include "platform/kernel/fake_usb_target.h"
#include "platform/kernel/nt_status.h"
#include "proto/ecc.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::tmxusb::test {

using namespace kernel;
using namespace proto; // the data units and their ECC
using Bytes = std::vector<std::uint8_t>;

struct Result {
  std::uint32_t status = 0;
  Bytes output;
};

class TmxTest : public ::testing::Test {
protected:
  void SetUp() override {
    host_.clock = &clock_;
    host_.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex_);
      log_.push_back(line);
    };
    ASSERT_EQ(DriverEntry(host_, &driver_), kStatusSuccess);
    usb_ = std::make_shared<FakeUsbTarget>();
    node_ = driver_->TmxAddDevice(usb_);
    ASSERT_TRUE(node_);
    ASSERT_EQ(node_->start(), kStatusSuccess);
    device_ = node_->deviceObjects().at(0);
  }
  void TearDown() override {
    if (node_) node_->remove();
  }

  std::future<Result> send(std::uint32_t code, Bytes input = {}, std::uint32_t outSize = 0, FileId file = 1) {
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    IoControlRequest request{file, ++nextId_, code, std::move(input), outSize};
    device_->ioControl(std::move(request), [promise](NtStatus status, Bytes output) {
      promise->set_value({status, std::move(output)});
    });
    return future;
  }
  Result call(std::uint32_t code, Bytes input = {}, std::uint32_t outSize = 0, FileId file = 1) {
    return wait(send(code, std::move(input), outSize, file));
  }
  static Result wait(std::future<Result> f) {
    if (f.wait_for(base::kWaitLimit) != std::future_status::ready) {
      ADD_FAILURE() << "request did not complete";
      return {0xFFFFFFFF, {}};
    }
    return f.get();
  }
  static bool done(std::future<Result>& f) {
    return f.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
  }

  // Starts a recording stream (the recorder has taken the 0xC0 command).
  void startStream(FileId file = 1) {
    ASSERT_EQ(call(IOCTL_TMX_START_RECORDING, {0, 0, 0}, 0, file).status, kStatusSuccess);
    ASSERT_EQ(call(IOCTL_TMX_START_STREAM, {}, 0, file).status, kStatusSuccess);
    ASSERT_TRUE(usb_->waitPending(0));
  }
  Bytes block(std::uint8_t fill) { return Bytes(512, fill); }

  // Answers each read of the stream with a block until `waiter` (a stop or cleanup on a thread of
  // its own) returns, and gives the number of blocks sent. The stream ends at the first read that
  // completes after the flag was cleared, and nothing shows when the waiter has cleared it: a block
  // sent earlier is taken by the running stream, whose next read must be answered too.
  template <class T> int feedStreamUntil(std::future<T>& waiter) {
    int fed = 0;
    const bool ended = base::waitFor(
        [&] { return waiter.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready; }, base::kWaitLimit,
        [&] {
          if (!usb_->pendingOn(0)) return;
          usb_->pushData(0, block(0x33));
          ++fed;
        });
    if (!ended) {
      ADD_FAILURE() << "the stream did not end after " << fed << " blocks";
      usb_->unplug(); // ends the stream, so that the waiter returns
      waiter.wait();
    }
    return fed;
  }

  ManualClock clock_;
  DriverHost host_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
  std::unique_ptr<TmxDriver> driver_;
  std::shared_ptr<FakeUsbTarget> usb_;
  std::shared_ptr<PnpDevice> node_;
  std::shared_ptr<DeviceObject> device_;
  std::uint64_t nextId_ = 0;
};

// One file-data unit with the ECC of both halves; `last` marks the file's last unit.
inline Bytes makeUnit(std::uint8_t seed, bool last, bool ecc) {
  Bytes unit(kUnitSize, 0xFF);
  unit[kUnitLastFlag] = last ? 0 : 1;
  unit[kUnitEccFlag] = ecc ? 1 : 0;
  for (std::size_t i = 0; i < kUnitDataSize; ++i) unit[kUnitData + i] = static_cast<std::uint8_t>(seed + i * 7);
  CalculateECC(&unit[kUnitData], &unit[kUnitEccFirstHalf]);
  CalculateECC(&unit[kUnitData + kEccDataSize], &unit[kUnitEccSecondHalf]);
  return unit;
}

inline Bytes dataOf(const Bytes& unit) {
  return {unit.begin() + kUnitData, unit.begin() + kUnitData + kUnitDataSize};
}

} // namespace quenbar::tmxusb::test
