// The driver object: each new device takes the first free "TMX" number, and a freed one is taken again.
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
