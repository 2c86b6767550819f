// Tests of the vendor:product id lists.
#include "platform/usb/usb_id_list.h"

#include <gtest/gtest.h>

namespace quenbar::usb {
namespace {

// Covers the blank list, 0X in capitals, blanks around colons and commas, digits without 0x read
// as hexadecimal, and a repeated pair kept once.
TEST(UsbIdList, ReadsTheSettingsForm) {
  struct Case {
    const char* text;
    std::vector<UsbId> ids;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"0x1234:0x5678", {{0x1234, 0x5678}}},
      {"0x1234:0x5678,0x1234:0x5679", {{0x1234, 0x5678}, {0x1234, 0x5679}}},
      {" 0X0ABC : 0x00ff , 1234:5679 ", {{0x0ABC, 0x00FF}, {0x1234, 0x5679}}},
      {"0x1:0x2,0x1:0x2", {{1, 2}}},
      {"ffff:FFFF", {{0xFFFF, 0xFFFF}}},
  };
  for (auto& c : cases) {
    auto ids = parseUsbIdList(c.text);
    ASSERT_TRUE(ids) << c.text;
    EXPECT_EQ(*ids, c.ids) << c.text;
  }
}

TEST(UsbIdList, RefusesMalformedEntries) {
  // Each text fails for one reason: no colon, an empty side, five digits, a trailing or leading
  // comma, a non-hex digit, a semicolon instead of a colon, "0x" without digits, a sign, a bad
  // later entry, or a blank inside a number.
  for (const char* text : {"1234", "0x1234:", ":0x5678", "0x12345:0x1", "0x1234:0x5678,", ",0x1:0x2", "0xg:0x1",
                           "0x1234;0x5678", "0x:0x1", "-1:2", "0x1234:0x5678,junk", "1 2:3"}) {
    std::string error;
    EXPECT_FALSE(parseUsbIdList(text, &error)) << text;
    // Every refusal must also fill the message.
    EXPECT_FALSE(error.empty()) << text;
  }
}

TEST(UsbIdList, VendorOrProductZeroIsNoRecordersId) {
  EXPECT_EQ(whyNoRecorderId({0x1234, 0x5678}), "");
  // With both ids zero, the vendor reason wins because it is checked first.
  EXPECT_NE(whyNoRecorderId({0, 0}).find("vendor id 0"), std::string::npos);
  EXPECT_NE(whyNoRecorderId({0, 0x5678}).find("vendor id 0"), std::string::npos);
  EXPECT_NE(whyNoRecorderId({0x1234, 0}).find("product id 0"), std::string::npos);
}

TEST(UsbIdList, MessagesQuoteTextWithItsControlCharactersEscaped) {
  EXPECT_EQ(quotedForMessage("0x12:zz"), "\"0x12:zz\"");
  EXPECT_EQ(quotedForMessage("a\nb\rc\td\x1b\x7f\"e\\f"), "\"a\\nb\\rc\\td\\x1b\\x7f\\\"e\\\\f\"");
  EXPECT_EQ(quotedForMessage("\xc3\xa9"), "\"\xc3\xa9\""); // UTF-8 text stays as it is
  std::string error;
  // The message quotes the failing entry, trimmed, with its line break escaped so the message
  // stays on one line.
  EXPECT_FALSE(parseUsbIdList("0x1:0x2,x\ny", &error));
  EXPECT_EQ(error, "not a VID:PID pair: \"x\\ny\"");
}

TEST(UsbIdList, WritesWhatItReads) {
  std::vector<UsbId> ids = {{0x1234, 0x5678}, {0x00AB, 0x0001}};
  EXPECT_EQ(formatUsbIdList(ids), "0x1234:0x5678,0x00ab:0x0001");
  // Formatting then parsing gives back the same pairs in the same order.
  EXPECT_EQ(parseUsbIdList(formatUsbIdList(ids)), ids);
  EXPECT_EQ(formatUsbIdList({}), "");
}

} // namespace
} // namespace quenbar::usb
