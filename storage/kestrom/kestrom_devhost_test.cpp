// The vendor-class family's exports of the loaded library against the simulated device that
// devhost serves from another process: identify, firmware upload, sector read, reset and reopen.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/wait_for.h"
#include "platform/dll/library.h"
#include "proto/rt5usb.h"
#include "sim/devhost_testing/tmx_client.h"
#include "sim/rt5usb/rt5usb_device.h"
#include "storage/kestrom/kestrom.h"

namespace quenbar::kestrom {
namespace {

using namespace std::chrono_literals;

std::vector<int> gProgress;
void recordProgress(int percent) {
  gProgress.push_back(percent);
}

TEST(KestromDevhost, VendorClassExportsAgainstTheServedDevice) {
  devhost::testing::DevhostProcess host({"--sim-module=rt5usb_sim:model=RT-X0"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitUntilServing({proto::kRt5usbDeviceName}));

  std::uint32_t error = 0;
  dll::Library kestrom = dll::Library::load("Kestrom", &error);
  ASSERT_TRUE(kestrom.valid()) << error;
  auto open = kestrom.function<decltype(&RT5USBOpenVenderClass)>("RT5USBOpenVenderClass");
  auto upload = kestrom.function<decltype(&RT5UploadFirmware)>("RT5UploadFirmware");
  auto physical = kestrom.function<decltype(&RT5PhysicalSectorRead)>("RT5PhysicalSectorRead");
  auto reset = kestrom.function<decltype(&RT5DeviceReset)>("RT5DeviceReset");
  auto close = kestrom.function<decltype(&RT5USBClose)>("RT5USBClose");
  ASSERT_TRUE(open && upload && physical && reset && close);

  ASSERT_EQ(open(), 0);
  EXPECT_EQ(open(), SPTIERR_BUSY);
  std::vector<std::uint8_t> image1(1000, 0x11), image2(24, 0x22);
  gProgress.clear();
  ASSERT_EQ(upload(image1.data(), 1000, image2.data(), 24, 7, recordProgress), 0);
  EXPECT_EQ(gProgress, (std::vector<int>{0, 50, 97, 100}));

  std::vector<std::uint8_t> sector(528);
  ASSERT_EQ(physical(3, sector.data()), 0);
  EXPECT_EQ(sector, sim::Rt5usbDevice::sectorPattern(3, true));

  ASSERT_EQ(reset(), 0);
  EXPECT_EQ(physical(3, sector.data()), SPTIERR_BUSY); // the reset closed it
  // The device goes away and comes back; then it opens again.
  int opened = -1;
  base::waitFor([&] { return (opened = open()) == 0; }, base::kWaitLimit, 100ms);
  EXPECT_EQ(opened, 0);
  EXPECT_EQ(close(), 0);
  kestrom.release(); // kept to the end of the process, as the loading programs do
  EXPECT_EQ(host.stop(), 0);
}

} // namespace
} // namespace quenbar::kestrom
