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

} // namespace
} // namespace quenbar::tmxusb::test
