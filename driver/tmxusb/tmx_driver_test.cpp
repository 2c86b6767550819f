// The driver object: each new device takes the first free "TMX" number, and a freed one is taken
// again; the host's services for names and requests, and their failures.
#include <algorithm>
#include <atomic>

#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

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

// The host lends the names and the recording's request: a name another host serves makes the
// device take the next number, and a request that cannot be allocated fails the stream's start;
// each failure writes its event-log line.
class TmxHostServices : public TmxTest {
protected:
  void SetUp() override {
    host_.nameDevice = [this](std::shared_ptr<DeviceObject> object, NtStatus* status) -> std::shared_ptr<void> {
      std::lock_guard lock(namesMutex_);
      if (object->name() == "TMX0") {
        *status = 0xC0000035; // the name collides with one served elsewhere
        return nullptr;
      }
      named_.push_back(object->name());
      return std::shared_ptr<void>(new int(0), [this, name = object->name()](void* p) {
        delete static_cast<int*>(p);
        std::lock_guard lock(namesMutex_);
        released_.push_back(name);
      });
    };
    host_.allocateIrp = [this]() -> std::shared_ptr<Irp> {
      if (failAllocations_ > 0) {
        --failAllocations_;
        return nullptr;
      }
      return std::make_shared<Irp>();
    };
    TmxTest::SetUp();
  }
  int logLines(const std::string& text) {
    std::lock_guard lock(logMutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), text));
  }

  std::mutex namesMutex_;
  std::vector<std::string> named_, released_;
  std::atomic<int> failAllocations_{0};
};

TEST_F(TmxHostServices, ANameServedElsewhereMakesTheDeviceTakeTheNextOne) {
  EXPECT_EQ(device_->name(), "TMX1");
  EXPECT_EQ(logLines("TMX:CTmx::CTmx CreateWin32Name failed"), 1);
  {
    std::lock_guard lock(namesMutex_);
    EXPECT_EQ(named_, std::vector<std::string>{"TMX1"});
    EXPECT_TRUE(released_.empty()) << "the name lasts as long as the device";
  }
  node_->remove();
  std::lock_guard lock(namesMutex_);
  EXPECT_EQ(released_, std::vector<std::string>{"TMX1"});
}

TEST_F(TmxHostServices, ARecordingRequestThatCannotBeAllocatedFailsTheStart) {
  ASSERT_EQ(call(IOCTL_TMX_START_RECORDING, {0, 0, 0}).status, kStatusSuccess);
  failAllocations_ = 1;
  EXPECT_EQ(call(IOCTL_TMX_START_STREAM).status, kStatusInsufficientResources);
  EXPECT_EQ(logLines("TMX:CTmx:: Allocate Recording irp failed"), 1);
  EXPECT_FALSE(usb_->pendingOn(0)) << "no stream runs";
  // Nothing is left half-started: the next start runs the stream.
  ASSERT_EQ(call(IOCTL_TMX_START_STREAM).status, kStatusSuccess);
  EXPECT_TRUE(usb_->waitPending(0)); // the removal at the end ends it
}

// Only a device with the recorder's three pipes is driven; the bulk-or-interrupt choice is free.
TEST(TmxPipes, OnlyTheRecordersThreePipesFit) {
  using usb::EndpointType;
  const usb::PipeInfo dataIn{0x81, EndpointType::Bulk}, commandOut{0x02, EndpointType::Bulk},
      statusIn{0x83, EndpointType::Interrupt};
  struct Case {
    std::vector<usb::PipeInfo> pipes;
    bool fits;
  } cases[] = {
      {{dataIn, commandOut, statusIn}, true},
      {{dataIn, commandOut, {0x83, EndpointType::Bulk}}, true},
      {{{0x81, EndpointType::Interrupt}, {0x02, EndpointType::Interrupt}, statusIn}, true},
      {{dataIn, commandOut}, false},
      {{dataIn, commandOut, statusIn, {0x04, EndpointType::Bulk}}, false},
      {{commandOut, dataIn, statusIn}, false},                            // directions swapped
      {{dataIn, {0x82, EndpointType::Bulk}, statusIn}, false},            // no OUT pipe
      {{dataIn, commandOut, {0x03, EndpointType::Interrupt}}, false},     // status OUT
      {{{0x81, EndpointType::Isochronous}, commandOut, statusIn}, false}, // isochronous data
      {{}, false},
  };
  for (auto& c : cases) {
    usb::Configuration config;
    config.pipes = c.pipes;
    EXPECT_EQ(TmxPipesFit(config), c.fits) << &c - cases;
  }
}

} // namespace
} // namespace quenbar::tmxusb::test
