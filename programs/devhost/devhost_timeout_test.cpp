// Time-outs and pipe recovery of the real TMXUSB module on the simulated bus, on the virtual
// clock: the driver as devhost attaches it, over platform/usb and the simulated recorder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "driver/tmxusb/tmx_driver.h"
#include "platform/base/wait_for.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/nt_status.h"
#include "platform/usb/sim_bus.h"
#include "sim/devhost_testing/tmx_client.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::devhost::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// call() returns this default, with no output, when no reply arrives within the wait limit, so any
// check for success fails.
struct Outcome {
  kernel::NtStatus status = 0xFFFFFFFF;
  Bytes out;
};

class TimeoutTest : public ::testing::Test {
protected:
  // The driver gets the manual clock, so its time-outs fire only when a test advances it. The
  // fault observer is set before the recorder is plugged, and the device used is the node's first
  // object.
  void SetUp() override {
    kernel::DriverHost host;
    host.clock = &clock;
    host.log = [](const std::string&) {};
    ASSERT_EQ(tmxusb::DriverEntry(host, &driver), kernel::kStatusSuccess);
    // The list is guarded and waiters in faultFired are woken on each fault.
    recorder->setFaultObserver([this](const std::string& fault) {
      std::lock_guard lock(mutex);
      faults.push_back(fault);
      changed.notify_all();
    });
    id = bus.plug(recorder);
    node = driver->addDevice(bus.hostDevice(id));
    ASSERT_TRUE(node);
    ASSERT_EQ(node->start(), kernel::kStatusSuccess);
    device = node->deviceObjects().at(0);
  }
  void TearDown() override {
    // node stays null if SetUp stopped before addDevice succeeded. It is removed before the bus is
    // unplugged.
    if (node) node->remove();
    bus.unplugAll();
  }
  std::future<Outcome> send(std::uint32_t code, Bytes in = {}, std::uint32_t outSize = 0) {
    // The shared_ptr keeps the promise alive in the callback after send returns. Request ids count
    // up from 1.
    auto p = std::make_shared<std::promise<Outcome>>();
    auto f = p->get_future();
    device->ioControl({1, ++nextId, code, std::move(in), outSize}, [p](kernel::NtStatus s, Bytes out) {
      p->set_value({s, std::move(out)});
    });
    return f;
  }
  Outcome call(std::uint32_t code, Bytes in = {}, std::uint32_t outSize = 0) {
    auto f = send(code, std::move(in), outSize);
    if (f.wait_for(base::kWaitLimit) != std::future_status::ready) return {};
    return f.get();
  }
  // Waits until the recorder has swallowed a transfer with the fault.
  bool faultFired(const std::string& fault) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, base::kWaitLimit,
                            [&] { return std::find(faults.begin(), faults.end(), fault) != faults.end(); });
  }
  // The command exchange a library runs, with the status read answered by the recorder.
  bool deviceInfoWorks() {
    // Every step must succeed: the status reply is 8 bytes beginning 6, 0, and the data begins
    // "TMX-SIM1". The tests use this to show the pipes work again after a fault.
    if (call(kGetDeviceInfo).status != kernel::kStatusSuccess) return false;
    auto s = call(kGetLastStatus, {}, 8);
    if (s.status != kernel::kStatusSuccess || s.out.size() != 8 || s.out[0] != 6 || s.out[1] != 0) return false;
    auto d = call(kGetDevData, {}, 64);
    if (d.status != kernel::kStatusSuccess || std::string(d.out.begin(), d.out.begin() + 8) != "TMX-SIM1") return false;
    return call(kGetLastStatus, {}, 8).status == kernel::kStatusSuccess;
  }

  kernel::ManualClock clock;
  std::unique_ptr<tmxusb::TmxDriver> driver;
  usb::SimBus bus;
  std::shared_ptr<sim::WavRecorder> recorder = std::make_shared<sim::WavRecorder>(sim::generatedContent(false));
  usb::SimBus::DeviceId id = 0;
  std::shared_ptr<kernel::PnpDevice> node;
  std::shared_ptr<kernel::DeviceObject> device;
  std::uint64_t nextId = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> faults;
};

TEST_F(TimeoutTest, SilentCommandPipeFailsAfterThreeSecondsAndTheNextRequestWorks) {
  sim::Faults f;
  // One command-pipe transfer goes unanswered. faultFired confirms the recorder swallowed it, and
  // waitPending(1) confirms the driver's timer is armed before time moves.
  f.silence[sim::kCommandPipe] = 1;
  recorder->setFaults(f);
  auto pending = send(kGetDeviceInfo);
  ASSERT_TRUE(faultFired("silence 1"));
  ASSERT_TRUE(clock.waitPending(1));
  // The time-out is three seconds: at 2999 ms the request still waits, and the next millisecond
  // ends it with a failure.
  clock.advance(2999ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(pending.wait_for(base::kWaitLimit), std::future_status::ready);
  EXPECT_NE(pending.get().status, kernel::kStatusSuccess);
  EXPECT_TRUE(deviceInfoWorks());
}

TEST_F(TimeoutTest, StatusReadHonoursItsOwnTimeout) {
  sim::Faults f;
  f.silence[sim::kStatusPipe] = 1;
  recorder->setFaults(f);
  // The request carries its own time-out of 40,000 ms, which outlasts the three-second default.
  auto pending = send(kGetLastStatus, u32Bytes(40'000), 8);
  ASSERT_TRUE(faultFired("silence 2"));
  ASSERT_TRUE(clock.waitPending(1));
  clock.advance(3000ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout) << "the default time-out ended it";
  // 3000 + 36,999 = 39,999 ms, still one short; the final millisecond reaches 40,000 and ends the
  // read.
  clock.advance(36'999ms);
  EXPECT_EQ(pending.wait_for(50ms), std::future_status::timeout);
  clock.advance(1ms);
  ASSERT_EQ(pending.wait_for(base::kWaitLimit), std::future_status::ready);
  pending.get();
  EXPECT_TRUE(deviceInfoWorks());
}

TEST_F(TimeoutTest, StalledDataPipeIsResetAndTheNextReadWorks) {
  // Selects folder 1, file 1 and runs the status, data and status exchange, so the following read
  // is of that file.
  ASSERT_TRUE(call(kSetTargetFile, {1, 1, 0}).status == kernel::kStatusSuccess);
  call(kGetLastStatus, {}, 8);
  call(kGetDevData, {}, 64);
  call(kGetLastStatus, {}, 8);
  sim::Faults f;
  f.stall[sim::kDataPipe] = 1;
  // The next data-pipe transfer stalls: the read command succeeds but fetching the data fails.
  recorder->setFaults(f);
  ASSERT_EQ(call(kReadFile).status, kernel::kStatusSuccess);
  call(kGetLastStatus, {}, 8);
  EXPECT_NE(call(kGetFileData, {}, 512).status, kernel::kStatusSuccess);
  // The pipe-abort thread resets the pipe; the units the recorder still holds then come.
  base::waitFor("the data pipe reset", [&] { return recorder->pipeResets(sim::kDataPipe) != 0; });
  EXPECT_EQ(recorder->pipeResets(sim::kDataPipe), 1u);
  auto data = call(kGetFileData, {}, 512);
  EXPECT_EQ(data.status, kernel::kStatusSuccess);
  // The 512 bytes must equal the file's first 512, so the stall lost nothing.
  auto expected = recorder->content().folders[1][0].data;
  ASSERT_EQ(data.out.size(), 512u);
  EXPECT_TRUE(std::equal(data.out.begin(), data.out.end(), expected.begin()));
}

} // namespace
} // namespace quenbar::devhost::testing
