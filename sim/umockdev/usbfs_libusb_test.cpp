// The libusb bus against the simulated WAV-family recorder behind emulated usbfs: arrival with and
// without a udev daemon, transfers through the real libusb and usbfs ioctls, removal, and a device
// held past the bus's stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/base/wait_for.h"
#include "platform/usb/libusb_bus.h"
#include "proto/tmx_commands.h"
#include "sim/umockdev/usbfs_device.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace {

using namespace quenbar;
using namespace std::chrono_literals;
using sim::umockdev::Testbed;
using sim::umockdev::UsbfsDevice;

constexpr usb::UsbId kRecorderId{0xFFFF, 0x0001}; // the simulated recorder's ids

// Arrivals and removals as the bus reports them.
class Events {
public:
  usb::LibusbBus::Listener listener() {
    return {[this](auto, auto dev) {
              std::lock_guard lock(mutex_);
              devices_.push_back(dev);
              changed_.notify_all();
            },
            [this](auto, auto) {
              std::lock_guard lock(mutex_);
              ++removed_;
              changed_.notify_all();
            }};
  }
  std::shared_ptr<usb::UsbDevice> waitArrival(std::size_t n = 1, std::chrono::milliseconds deadline = base::kWaitLimit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, deadline, [&] { return devices_.size() >= n; })) return nullptr;
    return devices_[n - 1];
  }
  bool waitRemoval(int n = 1, std::chrono::milliseconds deadline = base::kWaitLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return removed_ >= n; });
  }
  void forget() {
    std::lock_guard lock(mutex_);
    devices_.clear();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<usb::UsbDevice>> devices_;
  int removed_ = 0;
};

struct Outcome {
  usb::TransferStatus status = usb::TransferStatus::Error;
  std::uint32_t actual = 0;
};

// Submits and waits for the callback (a generous safety net, never reached when it works).
std::future<Outcome> submit(usb::UsbDevice& dev, std::size_t pipe, std::uint8_t* buffer, std::uint32_t length,
                            std::chrono::milliseconds timeout, usb::TransferPtr* handle = nullptr) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  auto t = std::make_shared<usb::Transfer>();
  t->pipe = pipe;
  t->buffer = buffer;
  t->length = length;
  t->timeout = timeout;
  t->callback = [promise](usb::Transfer& x) { promise->set_value({x.status, x.actualLength}); };
  if (handle) *handle = t;
  if (dev.submit(t) != usb::UsbError::Success) promise->set_value({usb::TransferStatus::Error, 0});
  return future;
}

Outcome run(usb::UsbDevice& dev, std::size_t pipe, std::uint8_t* buffer, std::uint32_t length,
            std::chrono::milliseconds timeout = 3000ms) {
  auto f = submit(dev, pipe, buffer, length, timeout);
  if (f.wait_for(20s) != std::future_status::ready) return {usb::TransferStatus::Error, 0xFFFFFFFF};
  return f.get();
}

// One exchange of the recorder's protocol: the device-information command, its status, the
// 64-byte reply and the status after it.
void deviceInfoExchange(usb::UsbDevice& dev) {
  std::vector<std::uint8_t> block(64, 0), status(8), reply(64);
  block[0] = tmxusb::command::kGetDeviceInfo;
  auto sent = run(dev, sim::kCommandPipe, block.data(), 64);
  ASSERT_EQ(sent.status, usb::TransferStatus::Completed);
  EXPECT_EQ(sent.actual, 64u);
  auto st = run(dev, sim::kStatusPipe, status.data(), 8);
  ASSERT_EQ(st.status, usb::TransferStatus::Completed);
  EXPECT_EQ(status[0], 6); // valid
  EXPECT_EQ(status[1], 0); // ok
  auto data = run(dev, sim::kDataPipe, reply.data(), 64);
  ASSERT_EQ(data.status, usb::TransferStatus::Completed);
  ASSERT_EQ(data.actual, 64u);
  EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "TMX-SIM1");
  EXPECT_EQ(run(dev, sim::kStatusPipe, status.data(), 8).status, usb::TransferStatus::Completed);
}

class UsbfsLibusb : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(Testbed::active()) << "run under umockdev-wrapper"; }

  Testbed testbed_;
  std::shared_ptr<sim::WavRecorder> recorder_ = std::make_shared<sim::WavRecorder>();
  Events events_;
};

TEST_F(UsbfsLibusb, ARecorderPresentAtStartIsOpenedAndWorkedThroughUsbfs) {
  UsbfsDevice device(testbed_, recorder_, 1, 1, 2);
  ASSERT_TRUE(device.plug());
  for (const char* udevControl : {"/nonexistent/udev/control", "/"}) { // polling, then hot-plug
    SCOPED_TRACE(udevControl);
    usb::LibusbBus bus({kRecorderId}, {}, udevControl);
    events_.forget();
    ASSERT_TRUE(bus.start(events_.listener()));
    auto dev = events_.waitArrival();
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->descriptor().vendorId, kRecorderId.vendorId);
    EXPECT_EQ(dev->descriptor().serialNumber, "TMX-SIM1"); // a string descriptor by a control transfer
    ASSERT_EQ(dev->configuration().pipes.size(), 3u);
    EXPECT_EQ(dev->configuration().pipes[2].type, usb::EndpointType::Interrupt);
    ASSERT_NO_FATAL_FAILURE(deviceInfoExchange(*dev));

    // A stalled data pipe stays halted until it is reset, then works.
    sim::Faults faults;
    faults.stall[sim::kDataPipe] = 1;
    recorder_->setFaults(faults);
    std::vector<std::uint8_t> buffer(64);
    const auto resets = recorder_->pipeResets(sim::kDataPipe);
    EXPECT_EQ(run(*dev, sim::kDataPipe, buffer.data(), 64).status, usb::TransferStatus::Stall);
    EXPECT_EQ(run(*dev, sim::kDataPipe, buffer.data(), 64, 200ms).status, usb::TransferStatus::Stall);
    EXPECT_EQ(dev->resetPipe(sim::kDataPipe), usb::UsbError::Success);
    EXPECT_EQ(recorder_->pipeResets(sim::kDataPipe), resets + 1);
    // Nothing to say: the read times out, as libusb times out a URB the device never answers.
    EXPECT_EQ(run(*dev, sim::kDataPipe, buffer.data(), 64, 100ms).status, usb::TransferStatus::TimedOut);
    ASSERT_NO_FATAL_FAILURE(deviceInfoExchange(*dev));
    bus.stop();
  }
}

// Without a udev daemon libusb never hears of a device plugged in later: the bus looks for itself.
TEST_F(UsbfsLibusb, WithoutAUdevDaemonARecorderPluggedInLaterArrivesAndLeaves) {
  usb::LibusbBus bus({kRecorderId}, {}, "/nonexistent/udev/control");
  ASSERT_TRUE(bus.start(events_.listener()));
  UsbfsDevice device(testbed_, recorder_, 1, 1, 2);
  ASSERT_TRUE(device.plug(false)); // no daemon relays the kernel's uevent
  auto dev = events_.waitArrival();
  ASSERT_NE(dev, nullptr) << "the recorder plugged in after the start was never reported";
  ASSERT_NO_FATAL_FAILURE(deviceInfoExchange(*dev));

  // Unplugged with a read in flight: it ends at once as "no device", and the device leaves.
  std::vector<std::uint8_t> buffer(64);
  auto pending = submit(*dev, sim::kDataPipe, buffer.data(), 64, 0ms);
  device.unplug();
  ASSERT_EQ(pending.wait_for(base::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(pending.get().status, usb::TransferStatus::NoDevice);
  EXPECT_TRUE(events_.waitRemoval());
  EXPECT_EQ(bus.deviceCount(), 0u);

  // Plugged in again (a new address): it arrives and works.
  auto again = std::make_shared<sim::WavRecorder>();
  UsbfsDevice replugged(testbed_, again, 1, 1, 3);
  ASSERT_TRUE(replugged.plug(false));
  auto dev2 = events_.waitArrival(2);
  ASSERT_NE(dev2, nullptr);
  ASSERT_NO_FATAL_FAILURE(deviceInfoExchange(*dev2));
}

// A device still held after the bus stopped keeps a live libusb context: its pending transfer
// still completes, and closing it later touches nothing freed.
TEST_F(UsbfsLibusb, ADeviceHeldPastTheBusStopIsReleasedOnALiveContext) {
  UsbfsDevice device(testbed_, recorder_, 1, 1, 2);
  ASSERT_TRUE(device.plug());
  std::shared_ptr<usb::UsbDevice> held;
  std::future<Outcome> pending;
  std::vector<std::uint8_t> buffer(8);
  {
    usb::LibusbBus bus({kRecorderId}, {}, "/");
    ASSERT_TRUE(bus.start(events_.listener()));
    held = events_.waitArrival();
    ASSERT_NE(held, nullptr);
    // A status read the recorder never answers, without a time-out of its own.
    pending = submit(*held, sim::kStatusPipe, buffer.data(), 8, 0ms);
    bus.stop();
    EXPECT_TRUE(events_.waitRemoval(1, 0ms));
  }
  EXPECT_FALSE(held->connected());
  std::vector<std::uint8_t> more(8);
  EXPECT_EQ(submit(*held, sim::kStatusPipe, more.data(), 8, 0ms).get().status, usb::TransferStatus::Error);
  events_.forget();                                                     // the test's pointer is the last one
  auto release = std::async(std::launch::async, [&] { held.reset(); }); // cancels the read, closes
  ASSERT_EQ(release.wait_for(20s), std::future_status::ready) << "the held device hung on its way out";
  ASSERT_EQ(pending.wait_for(base::kWaitLimit), std::future_status::ready);
  auto outcome = pending.get().status;
  EXPECT_TRUE(outcome == usb::TransferStatus::Cancelled || outcome == usb::TransferStatus::NoDevice);
}

} // namespace
