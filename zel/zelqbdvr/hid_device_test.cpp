// A HID device over the simulated recorder's report socket: reads, time-outs, writes, unplug.
#include "zel/zelqbdvr/hid_device.h"

#include <gtest/gtest.h>

#include "sim/hid_recorder/hid_recorder.h"

namespace quenbar::zel {
namespace {

using std::chrono::milliseconds;

// The device runs over the recorder's host end of the socket, exactly as a found node would.
TEST(HidDeviceOverFd, ReadsReportsTimesOutWritesAndSeesTheUnplug) {
  sim::HidRecorder recorder;
  auto device =
      hidDeviceOverFd(recorder.openHostEnd(), recorder.vendorId(), recorder.productId(), recorder.descriptor());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->vendorId(), recorder.vendorId());
  EXPECT_EQ(device->productId(), recorder.productId());

  std::vector<std::uint8_t> report;
  // Nothing is pressed yet, so a short wait must end in a time-out rather than a read.
  EXPECT_EQ(device->readInput(report, milliseconds(10)), HidDevice::Read::Timeout);
  // Bit 11 stands for usage 12. In the default bitmap report without ids it is bit 3 of the second
  // byte, hence {0x00, 0x08}.
  ASSERT_TRUE(recorder.press(1u << 11));
  ASSERT_EQ(device->readInput(report, milliseconds(1000)), HidDevice::Read::Report);
  EXPECT_EQ(report, (std::vector<std::uint8_t>{0x00, 0x08}));
  EXPECT_EQ(pressedButtons(device->layout(), report), 1u << 11);

  // The report number 0 comes first, then 8 data bytes, matching an output report length of 9.
  // Bytes left unset are zero.
  const std::uint8_t output[9] = {0, 0xE2, 0x02};
  ASSERT_TRUE(device->writeOutput(output));
  EXPECT_EQ(recorder.outputReports(), (std::vector<std::vector<std::uint8_t>>{{0, 0xE2, 0x02, 0, 0, 0, 0, 0, 0}}));

  recorder.unplug();
  // After the unplug, the read sees the hang-up and fails, and the write no longer goes through
  // whole.
  EXPECT_EQ(device->readInput(report, milliseconds(1000)), HidDevice::Read::Failed);
  EXPECT_FALSE(device->writeOutput(output));
}

// The interface stays, without buttons: its reports are read and hold none, and it still takes
// the output report that returns a recorder to storage mode.
TEST(HidDeviceOverFd, ADescriptorThatDoesNotParseGivesADeviceWithoutButtons) {
  sim::HidRecorder recorder;
  const std::uint8_t broken[] = {0xA1, 0x01};
  // The descriptor opens a collection it never ends. The ids 1 and 2 stand beside the recorder's
  // own.
  auto device = hidDeviceOverFd(recorder.openHostEnd(), 1, 2, broken);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->layout().hasButtons());
  ASSERT_TRUE(recorder.press(1u << 3));
  std::vector<std::uint8_t> report;
  ASSERT_EQ(device->readInput(report, milliseconds(1000)), HidDevice::Read::Report);
  EXPECT_EQ(pressedButtons(device->layout(), report), 0);
  const std::uint8_t output[9] = {0, 0xE2, 0x02};
  ASSERT_TRUE(device->writeOutput(output));
  EXPECT_EQ(recorder.outputReports(), (std::vector<std::vector<std::uint8_t>>{{0, 0xE2, 0x02, 0, 0, 0, 0, 0, 0}}));
  device.reset();
  // The press fails because dropping the last reference closed the descriptor.
  EXPECT_FALSE(recorder.press(1)) << "the device's descriptor is closed with it";
}

TEST(HidrawBackend, PathThatIsNoHidrawNodeDoesNotOpen) {
  auto backend = hidrawBackend();
  EXPECT_FALSE(backend->open("/nonexistent/hidraw9"));
  // /dev/null opens for reading and writing, so only the HID ioctls can refuse it.
  EXPECT_FALSE(backend->open("/dev/null")) << "no HID ioctls there";
}

} // namespace
} // namespace quenbar::zel
