// The vendor-class device simulator as devhost serves it to another process.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/base/wait_for.h"
#include "platform/device/device_file.h"
#include "proto/rt5usb.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::sim {
namespace {

using namespace devhost::testing;

TEST(Rt5usbDevhost, ServesTheModelAndComesBackAfterAReset) {
  // devhost runs in another process with the module loaded under model LOXA, which the read below
  // must return zero-padded to eight bytes.
  DevhostProcess host({"--sim-module=rt5usb_sim:model=LOXA"});
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(host.waitUntilServing({proto::kRt5usbDeviceName}));

  device::DeviceFile file = device::DeviceFile::open(proto::kRt5usbDeviceName);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(request(file, proto::IOCTL_RT5USB_MODEL_ID).ok);
  Result id = request(file, proto::IOCTL_RT5USB_READ, {}, 64);
  ASSERT_TRUE(id.ok);
  ASSERT_EQ(id.out.size(), 64u);
  EXPECT_EQ(0, std::memcmp(id.out.data(), "LOXA\0\0\0\0", 8));

  // The reset needs a 4-byte input. The device answers it before the host withdraws the device and
  // plugs in a new one.
  ASSERT_TRUE(request(file, proto::IOCTL_RT5USB_RESET, {0, 0, 0, 0}).ok);
  ASSERT_TRUE(waitForDevice(proto::kRt5usbDeviceName, true));
  // The handle from before the reset is dead; a new one works.
  base::waitFor("the old handle dead", [&] { return !request(file, proto::IOCTL_RT5USB_OPEN).ok; });
  // The polling above ends only once the old served device has gone; from then on the old handle
  // keeps failing.
  EXPECT_FALSE(request(file, proto::IOCTL_RT5USB_OPEN).ok);
  ASSERT_TRUE(waitForDevice(proto::kRt5usbDeviceName, true));
  file = device::DeviceFile::open(proto::kRt5usbDeviceName);
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(request(file, proto::IOCTL_RT5USB_OPEN).ok);
  file.close();
  // A clean shutdown of the devhost process is expected to report 0.
  EXPECT_EQ(host.stop(), 0);
}

} // namespace
} // namespace quenbar::sim
