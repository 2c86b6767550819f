// Tests of the simulated bus: transfers in both directions, time-outs, abort and reset, control
// requests, and unplugging with transfers in flight.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "platform/usb/sim_bus.h"

namespace quenbar::usb {
namespace {

// Loops OUT data on pipe 1 back to IN pipe 0; pipe 2 is never answered; request 0xEE stalls.
class Loopback : public SimulatedDevice {
public:
  DeviceDescriptor descriptor() const override {
    DeviceDescriptor d;
    d.vendorId = 0x1234;
    d.productId = 0x5678;
    return d;
  }
  // Pipe indices follow this order: 0 is the bulk IN endpoint 0x81, 1 the bulk OUT endpoint 0x02,
  // and 2 the interrupt IN endpoint 0x83, which the tests leave unanswered.
  Configuration configuration() const override {
    Configuration c;
    c.pipes = {{0x81, EndpointType::Bulk, 64}, {0x02, EndpointType::Bulk, 64}, {0x83, EndpointType::Interrupt, 8}};
    return c;
  }
  // Every field is touched under m because the test thread also reads these members. OUT data is
  // taken whole at once. An IN transfer is queued and served as soon as bytes are there. A
  // transfer on any other pipe is kept by no one, so only its time-out, a cancel or an abort ends
  // it.
  void transferSubmitted(DeviceTransferPtr t) override {
    std::lock_guard lock(m);
    if (t->pipe() == 1) {
      data.insert(data.end(), t->outData().begin(), t->outData().end());
      t->completeOut(t->length());
    } else if (t->pipe() == 0) {
      waiting.push_back(t);
    }
    serve();
  }
  // Only records why. The withdrawn transfer stays in waiting, where serve() or a test finds that
  // answering it returns false.
  void transferWithdrawn(const DeviceTransfer&, TransferStatus why) override {
    std::lock_guard lock(m);
    withdrawn.push_back(why);
  }
  void pipeReset(std::size_t pipe) override {
    std::lock_guard lock(m);
    resets.push_back(pipe);
  }
  ControlAnswer controlRequest(const ControlSetup& s, std::span<const std::uint8_t>, std::uint32_t) override {
    std::lock_guard lock(m);
    requests.push_back(s.request);
    return {s.request == 0xEE ? TransferStatus::Stall : TransferStatus::Completed, {}};
  }
  // Set without m because the flag is atomic; the test thread reads it after unplug() returns.
  void unplugged() override { gone = true; }

  // Hands the queued bytes to waiting IN transfers in order. With 5 bytes queued, a 64-byte read
  // gets all 5 as a short transfer, while a 1-byte read gets the first byte and the rest waits.
  // Bytes are dropped only when completeIn() returns true, so a read withdrawn meanwhile loses
  // nothing.
  void serve() {
    while (!waiting.empty() && !data.empty()) {
      auto t = waiting.front();
      waiting.pop_front();
      auto n = std::min<std::size_t>(t->length(), data.size());
      std::vector<std::uint8_t> chunk(data.begin(), data.begin() + static_cast<long>(n));
      if (t->completeIn(chunk)) data.erase(data.begin(), data.begin() + static_cast<long>(n));
    }
  }

  std::mutex m;
  std::deque<std::uint8_t> data;
  std::deque<DeviceTransferPtr> waiting;
  std::vector<TransferStatus> withdrawn;
  std::vector<std::size_t> resets;
  std::vector<std::uint8_t> requests;
  std::atomic<bool> gone{false};
};

// The transfer's callback sets the promise, and the test waits on the future.
struct Done {
  std::promise<TransferStatus> promise;
  std::future<TransferStatus> future = promise.get_future();
};

// The callback refers to `done`, so `done` must live until the transfer completes. When submit
// fails, the callback never runs.
TransferPtr makeTransfer(std::size_t pipe, std::uint8_t* buf, std::uint32_t len, Done& done,
                         std::chrono::milliseconds timeout = {}) {
  auto t = std::make_shared<Transfer>();
  t->pipe = pipe;
  t->buffer = buf;
  t->length = len;
  t->timeout = timeout;
  t->callback = [&done](Transfer& x) { done.promise.set_value(x.status); };
  return t;
}

class SimBusTest : public testing::Test {
protected:
  // The listener is set before plug() so that the arrival is counted. device is declared before
  // bus, so it is still alive when the bus's destructor unplugs it.
  void SetUp() override {
    device = std::make_shared<Loopback>();
    bus.setListener({[&](SimBus::DeviceId, std::shared_ptr<UsbDevice>) { ++arrived; },
                     [&](SimBus::DeviceId, std::shared_ptr<UsbDevice>) { ++removed; }});
    id = bus.plug(device);
    host = bus.hostDevice(id);
  }
  std::shared_ptr<Loopback> device;
  SimBus bus;
  SimBus::DeviceId id{};
  std::shared_ptr<UsbDevice> host;
  std::atomic<int> arrived{0}, removed{0};
};

TEST_F(SimBusTest, OutThenShortInTransfer) {
  EXPECT_EQ(arrived, 1);
  ASSERT_EQ(host->configuration().pipes.size(), 3u);
  EXPECT_TRUE(host->configuration().pipes[0].isIn());
  std::uint8_t out[5] = {1, 2, 3, 4, 5};
  Done sent;
  auto t = makeTransfer(1, out, 5, sent);
  ASSERT_EQ(host->submit(t), UsbError::Success);
  EXPECT_EQ(sent.future.get(), TransferStatus::Completed);
  EXPECT_EQ(t->actualLength, 5u);

  // The 5 bytes just sent are queued, so this 64-byte read completes at once, short, with
  // actualLength 5.
  std::uint8_t in[64] = {};
  Done got;
  auto r = makeTransfer(0, in, 64, got);
  ASSERT_EQ(host->submit(r), UsbError::Success);
  EXPECT_EQ(got.future.get(), TransferStatus::Completed);
  EXPECT_EQ(r->actualLength, 5u);
  EXPECT_EQ(in[4], 5);

  std::uint8_t bad[1];
  Done never;
  // The device has 3 pipes, so index 7 is refused at submit and its callback never runs.
  EXPECT_EQ(host->submit(makeTransfer(7, bad, 1, never)), UsbError::InvalidParam);
}

TEST_F(SimBusTest, CallbackMaySubmitTheNextTransfer) {
  std::uint8_t out[3] = {9, 8, 7};
  Done sent;
  host->submit(makeTransfer(1, out, 3, sent));
  sent.future.get();
  // Read one byte at a time, resubmitting from the callback, as a stream reader does.
  std::uint8_t in[1];
  std::vector<std::uint8_t> got;
  std::promise<void> finished;
  auto t = std::make_shared<Transfer>();
  t->pipe = 0;
  t->buffer = in;
  t->length = 1;
  // Each completion copies one byte into in before the callback reads it. Resubmitting the same
  // object from its own callback is allowed. The third byte ends the chain, giving 9, 8, 7 in the
  // order they were sent.
  t->callback = [&](Transfer& x) {
    got.push_back(in[0]);
    if (got.size() < 3)
      EXPECT_EQ(host->submit(std::static_pointer_cast<Transfer>(t)), UsbError::Success);
    else
      finished.set_value();
    (void)x;
  };
  host->submit(t);
  finished.get_future().get();
  EXPECT_EQ(got, (std::vector<std::uint8_t>{9, 8, 7}));
  // The callback refers to this function's locals by reference, so it is cleared before they go
  // out of scope.
  t->callback = nullptr;
}

TEST_F(SimBusTest, SilentPipeTimesOut) {
  std::uint8_t in[8];
  Done d;
  // Loopback never answers pipe 2, so only the 30 ms time-out can end this read, with no byte
  // moved.
  auto t = makeTransfer(2, in, 8, d, std::chrono::milliseconds(30));
  ASSERT_EQ(host->submit(t), UsbError::Success);
  EXPECT_EQ(d.future.get(), TransferStatus::TimedOut);
  EXPECT_EQ(t->actualLength, 0u);
}

TEST_F(SimBusTest, AbortCompletesPendingTransfersBeforeItReturnsAndResetTellsTheDevice) {
  std::uint8_t a[8], b[8];
  Done da, db;
  // With no data queued, both reads wait on pipe 0, so the abort is what completes them.
  host->submit(makeTransfer(0, a, 8, da));
  host->submit(makeTransfer(0, b, 8, db));
  EXPECT_EQ(host->abortPipe(0), UsbError::Success);
  // A zero wait checks that they were ready when abortPipe() returned, not merely later.
  ASSERT_EQ(da.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(db.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(da.future.get(), TransferStatus::Cancelled);
  EXPECT_EQ(db.future.get(), TransferStatus::Cancelled);
  // Nothing is pending on pipe 2, so the reset reaches the device only as pipeReset(2). The two
  // withdrawn entries are the aborted reads.
  EXPECT_EQ(host->resetPipe(2), UsbError::Success);
  // The device's vectors are written on its event thread, so they are read under its lock.
  std::lock_guard lock(device->m);
  EXPECT_EQ(device->resets, (std::vector<std::size_t>{2}));
  EXPECT_EQ(device->withdrawn.size(), 2u);
}

TEST_F(SimBusTest, ControlRequests) {
  EXPECT_EQ(controlRequestSync(*host, {kRequestTypeVendorOut, 0x60, 0, 0}, std::chrono::seconds(1)), UsbError::Success);
  // Loopback answers 0xEE with Stall, which controlRequestSync() turns into UsbError::Pipe.
  EXPECT_EQ(controlRequestSync(*host, {kRequestTypeVendorOut, 0xEE, 0, 0}, std::chrono::seconds(1)), UsbError::Pipe);
  std::lock_guard lock(device->m);
  EXPECT_EQ(device->requests, (std::vector<std::uint8_t>{0x60, 0xEE}));
}

TEST_F(SimBusTest, UnplugCompletesTransfersInFlightWithNoDevice) {
  std::uint8_t in[8];
  Done d;
  // This read has no data to answer it, so it stays pending and the unplug is what ends it.
  host->submit(makeTransfer(0, in, 8, d));
  EXPECT_TRUE(bus.unplug(id));
  ASSERT_EQ(d.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(d.future.get(), TransferStatus::NoDevice);
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(device->gone);
  EXPECT_FALSE(host->connected());
  Done never;
  EXPECT_EQ(host->submit(makeTransfer(0, in, 8, never)), UsbError::NoDevice);
  EXPECT_FALSE(bus.unplug(id));
  // A device answering late (its own thread) after the unplug is told it was too late.
  std::lock_guard lock(device->m);
  // Loopback never removes a withdrawn read from waiting, so the unplugged read is still there to
  // be answered late.
  ASSERT_EQ(device->waiting.size(), 1u);
  std::uint8_t x = 1;
  EXPECT_FALSE(device->waiting.front()->completeIn({&x, 1}));
}

} // namespace
} // namespace quenbar::usb
