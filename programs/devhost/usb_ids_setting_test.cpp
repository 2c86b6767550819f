// Tests of TMXUSB's setting of real recorders' ids.
#include "programs/devhost/usb_ids_setting.h"

#include <gtest/gtest.h>

#include "platform/keys/key.h"

namespace quenbar::devhost {
namespace {

void writeRaw(std::string_view text) {
  keys::setMachineWritable(true);
  keys::Key key;
  ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Write, key),
            keys::kErrorSuccess);
  ASSERT_EQ(key.setString(kUsbIdsValue, text), keys::kErrorSuccess);
  keys::setMachineWritable(false);
}

TEST(UsbIdsSetting, MissingKeyIsTheEmptyList) {
  std::vector<usb::UsbId> ids = {{1, 2}};
  EXPECT_TRUE(readUsbIds(ids));
  EXPECT_TRUE(ids.empty());
}

TEST(UsbIdsSetting, AddKeepsEachPairOnceAndLeavesWritesOff) {
  ASSERT_TRUE(addUsbId({0x1234, 0x5678}));
  ASSERT_TRUE(addUsbId({0x1234, 0x5679}));
  ASSERT_TRUE(addUsbId({0x1234, 0x5678}));
  EXPECT_FALSE(keys::machineWritable());
  std::vector<usb::UsbId> ids;
  ASSERT_TRUE(readUsbIds(ids));
  EXPECT_EQ(ids, (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x1234, 0x5679}}));
  keys::Key key;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Read, key),
            keys::kErrorSuccess);
  std::string text;
  ASSERT_EQ(key.readString(kUsbIdsValue, text), keys::kErrorSuccess);
  EXPECT_EQ(text, "0x1234:0x5678,0x1234:0x5679");
}

TEST(UsbIdsSetting, MalformedValueIsReportedAndNotOverwritten) {
  writeRaw("0x1234:0x5678,oops");
  std::vector<usb::UsbId> ids;
  std::string error;
  EXPECT_FALSE(readUsbIds(ids, &error));
  EXPECT_NE(error.find("oops"), std::string::npos) << error;
  EXPECT_FALSE(addUsbId({1, 2}));
  keys::Key key;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Read, key),
            keys::kErrorSuccess);
  std::string text;
  ASSERT_EQ(key.readString(kUsbIdsValue, text), keys::kErrorSuccess);
  EXPECT_EQ(text, "0x1234:0x5678,oops");
}

} // namespace
} // namespace quenbar::devhost
