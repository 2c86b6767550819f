// File-data reads: units decoded with their ECC, the last unit, and units the ECC cannot mend.
#include "driver/tmxusb/tmx_test_fixture.h"

namespace quenbar::tmxusb::test {
namespace {

TEST_F(TmxTest, FileDataCorrectsSingleBitsAndStopsAtTheLastUnit) {
  std::vector<Bytes> units;
  for (int u = 0; u < 8; ++u) units.push_back(makeUnit(static_cast<std::uint8_t>(u), u == 5, true));
  Bytes expected;
  for (int u = 0; u < 8; ++u) {
    auto d = dataOf(units[u]);
    if (u > 5) d.assign(512, 0); // nothing past the last unit is delivered
    expected.insert(expected.end(), d.begin(), d.end());
  }
  units[1][kUnitData + 200] ^= 0x10;      // first half
  units[2][kUnitData + 256 + 17] ^= 0x01; // second half
  Bytes wire;
  for (auto& u : units) wire.insert(wire.end(), u.begin(), u.end());
  auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 4096);
  usb_->pushData(0, Bytes(wire.begin(), wire.begin() + 1000));
  usb_->pushData(0, Bytes(wire.begin() + 1000, wire.end()));
  const Result r = wait(std::move(f));
  EXPECT_EQ(r.status, kStatusSuccess);
  ASSERT_EQ(r.output.size(), 4096u);
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).output, Bytes{proto::kDriverEndOfData});
}

TEST_F(TmxTest, UncorrectableUnitsFailTheRead) {
  struct Damage {
    const char* what;
    std::size_t a, b; // unit byte offsets to flip (bit 0)
  };
  const Damage cases[] = {
      {"two bits in one half", kUnitData + 3, kUnitData + 90},
      {"ecc area only", kUnitEccSecondHalf + 1, kUnitEccSecondHalf + 1}, // a single flip of the stored ECC
  };
  for (const auto& c : cases) {
    Bytes unit = makeUnit(7, false, true);
    unit[c.a] ^= 0x01;
    if (c.b != c.a) unit[c.b] ^= 0x01;
    auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
    usb_->pushData(0, unit);
    const Result r = wait(std::move(f));
    EXPECT_EQ(r.status, kStatusSuccess) << c.what;
    EXPECT_TRUE(r.output.empty()) << c.what;
    EXPECT_EQ(call(IOCTL_TMX_GET_DRIVER_STATUS, {}, 1).output, Bytes{kDriverStatusEccFailure}) << c.what;
  }
  // Without the ECC flag the data is taken as it is.
  Bytes unit = makeUnit(9, false, false);
  unit[kUnitData + 5] ^= 0x80;
  auto f = send(IOCTL_TMX_GET_FILE_DATA, {}, 512);
  usb_->pushData(0, unit);
  EXPECT_EQ(wait(std::move(f)).output, dataOf(unit));
}

} // namespace
} // namespace quenbar::tmxusb::test
