// Tests of TMXUSB's setting of real recorders' ids.
#include "programs/devhost/usb_ids_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "platform/os/process.h"

namespace quenbar::devhost {
namespace {

// Writes the value's text exactly as given, without parsing it, so a test can plant a value that
// addUsbId would never write; machine writes are on only around the write.
void writeRaw(std::string_view text) {
  keys::setMachineWritable(true);
  keys::Key key;
  ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Write, key),
            keys::kErrorSuccess);
  ASSERT_EQ(key.setString(kUsbIdsValue, text), keys::kErrorSuccess);
  keys::setMachineWritable(false);
}

TEST(UsbIdsSetting, MissingKeyIsTheEmptyList) {
  // The vector starts non-empty, so the test also checks that a missing value clears it.
  std::vector<usb::UsbId> ids = {{1, 2}};
  EXPECT_TRUE(readUsbIds(ids));
  EXPECT_TRUE(ids.empty());
}

// Many pairs at once, with repeats among them and with the list: each kept once, in their order.
TEST(UsbIdsSetting, AddingAListKeepsEachPairOnceInOrder) {
  ASSERT_TRUE(addUsbId({0x1234, 0x0002}));
  std::vector<usb::UsbId> added;
  // 3000 new pairs plus a repeat of 0x0001; the repeat of the earlier 0x0002 is dropped too,
  // leaving 3000 distinct pairs: 0x0002 first, then 0x0001, 0x0003 … 3000.
  for (std::uint16_t p = 1; p <= 3000; ++p) added.push_back({0x1234, p});
  added.push_back({0x1234, 0x0001});
  ASSERT_TRUE(addUsbIds(added));
  std::vector<usb::UsbId> ids;
  ASSERT_TRUE(readUsbIds(ids));
  ASSERT_EQ(ids.size(), 3000u);
  EXPECT_EQ(ids[0], (usb::UsbId{0x1234, 0x0002}));
  EXPECT_EQ(ids[1], (usb::UsbId{0x1234, 0x0001}));
  EXPECT_EQ(ids[2], (usb::UsbId{0x1234, 0x0003}));
  EXPECT_EQ(ids.back(), (usb::UsbId{0x1234, 3000}));
}

TEST(UsbIdsSetting, AddKeepsEachPairOnceAndLeavesWritesOff) {
  ASSERT_TRUE(addUsbId({0x1234, 0x5678}));
  ASSERT_TRUE(addUsbId({0x1234, 0x5679}));
  ASSERT_TRUE(addUsbId({0x1234, 0x5678}));
  // addUsbId turns machine writes on for itself, and must turn them off before it returns.
  EXPECT_FALSE(keys::machineWritable());
  std::vector<usb::UsbId> ids;
  ASSERT_TRUE(readUsbIds(ids));
  EXPECT_EQ(ids, (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x1234, 0x5679}}));
  keys::Key key;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Read, key),
            keys::kErrorSuccess);
  std::string text;
  ASSERT_EQ(key.readString(kUsbIdsValue, text), keys::kErrorSuccess);
  // The stored form: comma-separated, four hex digits each, in the order added.
  EXPECT_EQ(text, "0x1234:0x5678,0x1234:0x5679");
}

TEST(UsbIdsSetting, MalformedValueIsReportedAndNotOverwritten) {
  writeRaw("0x1234:0x5678,oops");
  std::vector<usb::UsbId> ids;
  std::string error;
  EXPECT_FALSE(readUsbIds(ids, &error));
  EXPECT_NE(error.find("oops"), std::string::npos) << error;
  // The add reads the value first, so a bad value makes it fail rather than replace the value.
  EXPECT_FALSE(addUsbId({1, 2}));
  // The bad entry is shown with its control characters escaped: one line, nothing forged.
  writeRaw("0x1234:0x5678,0x1:0x2\nready\x1b[2J\r");
  EXPECT_FALSE(readUsbIds(ids, &error));
  // The newline, escape and carriage return appear as \n, \x1b and \r, so the message stays one
  // line.
  EXPECT_EQ(error, "UsbIds: not a VID:PID pair: \"0x1:0x2\\nready\\x1b[2J\\r\"");
  writeRaw("0x1234:0x5678,oops");
  keys::Key key;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, kTmxUsbParametersKey, keys::Access::Read, key),
            keys::kErrorSuccess);
  std::string text;
  ASSERT_EQ(key.readString(kUsbIdsValue, text), keys::kErrorSuccess);
  EXPECT_EQ(text, "0x1234:0x5678,oops");
}

// Eight devhost runs adding eight pairs at once, three rounds: each reads the list and writes it
// back, and none may write over a pair that another added in between.
TEST(UsbIdsSetting, ConcurrentAddsFromSeveralProcessesKeepEveryPair) {
  // The devhost program is found beside the test's own folder, under ../bin.
  const std::filesystem::path devhost = base::executableDir() / ".." / "bin" / "devhost";
  std::vector<usb::UsbId> wanted;
  for (std::uint16_t round = 0; round < 3; ++round) {
    std::vector<os::Process> runs;
    for (std::uint16_t n = 1; n <= 8; ++n) {
      // Vendor 0x1000+round and product n, so `wanted` is built already sorted: 24 pairs after
      // three rounds.
      wanted.push_back({static_cast<std::uint16_t>(0x1000 + round), n});
      auto run = os::startProcess(devhost, {"--add-usb-id=" + usb::formatUsbIdList({wanted.back()})});
      ASSERT_TRUE(run) << devhost;
      runs.push_back(std::move(*run));
    }
    // Every run must exit with 0 within a minute; a lost pair would show as a missing entry below.
    for (os::Process& run : runs) EXPECT_EQ(run.wait(std::chrono::seconds(60)), 0);
  }
  std::vector<usb::UsbId> ids;
  ASSERT_TRUE(readUsbIds(ids));
  // The runs finish in any order, so the list is sorted by vendor, then product, before comparing.
  std::sort(ids.begin(), ids.end(),
            [](auto a, auto b) { return std::pair(a.vendorId, a.productId) < std::pair(b.vendorId, b.productId); });
  EXPECT_EQ(ids, wanted);
}

} // namespace
} // namespace quenbar::devhost
