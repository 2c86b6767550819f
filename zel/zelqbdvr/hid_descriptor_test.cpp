// The report-descriptor parser against the simulated recorder's descriptors and broken ones.
#include "zel/zelqbdvr/hid_descriptor.h"

#include <gtest/gtest.h>

#include "sim/hid_recorder/hid_recorder.h"

namespace quenbar::zel {
namespace {

std::vector<std::uint8_t> descriptorOf(sim::HidRecorderSettings settings) {
  return sim::HidRecorder(settings).descriptor();
}

TEST(HidDescriptor, BitmapButtonsGiveTheirUsagesAndReportLengths) {
  const auto layout = parseReportDescriptor(descriptorOf({}));
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->usesReportIds);
  EXPECT_EQ(layout->buttonPage(), kHidButtonPage);
  EXPECT_EQ(layout->inputReportLength, 2u);
  EXPECT_EQ(layout->outputReportLength, 9u) << "8 bytes and the report number hidraw takes first";
  const std::uint8_t report[] = {0x11, 0x80}; // usages 1, 5 and 16
  EXPECT_EQ(pressedButtons(*layout, report), (1u << 0) | (1u << 4) | (1u << 15));
}

TEST(HidDescriptor, ArrayButtonsAndReportIds) {
  const auto layout = parseReportDescriptor(descriptorOf({.arrayButtons = true, .reportIds = true}));
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->usesReportIds);
  EXPECT_EQ(layout->inputReportLength, 3u);
  EXPECT_EQ(layout->outputReportLength, 9u);
  const std::uint8_t twoPressed[] = {1, 12, 3};
  EXPECT_EQ(pressedButtons(*layout, twoPressed), (1u << 11) | (1u << 2));
  const std::uint8_t nonePressed[] = {1, 0, 0};
  EXPECT_EQ(pressedButtons(*layout, nonePressed), 0);
  const std::uint8_t otherReport[] = {2, 12, 3};
  EXPECT_EQ(pressedButtons(*layout, otherReport), 0) << "a report of another id holds no buttons";
  const std::uint8_t outOfRange[] = {1, 17, 200};
  EXPECT_EQ(pressedButtons(*layout, outOfRange), 0);
}

TEST(HidDescriptor, ShortReportsAndPushPop) {
  // Padding before the buttons, pushed and popped globals, a full 32-bit usage.
  const std::vector<std::uint8_t> d = {
      0x05, 0x01, 0x09, 0x05, 0xA1, 0x01, // generic desktop, game pad, collection
      0x75, 0x04, 0x95, 0x01, 0x81, 0x03, // 4 constant bits
      0xA4,                               // push
      0x05, 0x09, 0x19, 0x01, 0x29, 0x04, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x04, 0x81, 0x02,
      0xB4,                         // pop: back to generic desktop
      0x0B, 0x05, 0x00, 0x09, 0x00, // usage 0x00090005 (button 5, full form)
      0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01, 0x81, 0x02, 0x75, 0x07, 0x81, 0x03, 0xC0};
  const auto layout = parseReportDescriptor(d);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->inputReportLength, 2u);
  const std::uint8_t report[] = {0x30, 0x01}; // bits 4,5 (usages 1,2) and bit 8 (usage 5)
  EXPECT_EQ(pressedButtons(*layout, report), (1u << 0) | (1u << 1) | (1u << 4));
  const std::uint8_t truncated[] = {0x30};
  EXPECT_EQ(pressedButtons(*layout, truncated), (1u << 0) | (1u << 1));
}

// A field of no bits (the size never set) holds nothing whatever its count, and takes no place
// before the buttons; a range of usages as wide as a page is named without a list of them.
TEST(HidDescriptor, FieldsOfNoBitsAreLeftOutAndWideUsageRangesDecode) {
  const std::vector<std::uint8_t> d = {0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x00, // 0xFFFFFFFF elements of size 0
                                       0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, 0x75,
                                       0x01, 0x95, 0x10, 0x81, 0x02, 0x19, 0x00, 0x2A, 0xFF, 0xFF, 0x15,
                                       0x00, 0x26, 0xFF, 0xFF, 0x75, 0x10, 0x95, 0x02, 0x81, 0x00};
  const auto layout = parseReportDescriptor(d);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->inputs.size(), 2u);
  EXPECT_EQ(layout->inputs[0].bitOffset, 0u);
  EXPECT_EQ(layout->inputs[1].usageCount(), 0x10000u);
  EXPECT_EQ(layout->inputReportLength, 6u);
  const std::uint8_t report[] = {0x01, 0x00, 0x03, 0x00, 0x10, 0x00}; // usage 1; selectors 3 and 16
  EXPECT_EQ(pressedButtons(*layout, report), (1u << 0) | (1u << 2) | (1u << 15));
  const std::uint8_t selectorOutOfRange[] = {0x00, 0x00, 0x11, 0x00, 0x00, 0x00}; // usage 17
  EXPECT_EQ(pressedButtons(*layout, selectorOutOfRange), 0);

  const std::vector<std::uint8_t> onlyEmpty = {0x97, 0x04, 0x00, 0x85, 0x9E, 0x81, 0x04};
  const auto empty = parseReportDescriptor(onlyEmpty);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->hasButtons());
  EXPECT_EQ(empty->inputReportLength, 0u);
}

TEST(HidDescriptor, RefusesBrokenGrammar) {
  const std::vector<std::vector<std::uint8_t>> broken = {
      {0x05},                                                 // item cut short
      {0xA1, 0x01},                                           // collection never ended
      {0xC0},                                                 // end without a collection
      {0xB4},                                                 // pop without push
      {0x85, 0x00},                                           // report id 0
      {0x75, 0x40, 0x95, 0x01, 0x81, 0x02},                   // 64-bit field
      {0x75, 0x08, 0x97, 0xFF, 0xFF, 0xFF, 0x00, 0x81, 0x02}, // a report bigger than any device's
      {0x75, 0x10, 0x97, 0x00, 0x00, 0x00, 0x10, 0x81, 0x00}, // 16 bits times 2^28: 0 in 32 bits
      {0xFE, 0x10, 0x00, 0x01},                               // long item cut short
  };
  for (const auto& d : broken) EXPECT_FALSE(parseReportDescriptor(d)) << ::testing::PrintToString(d);
}

} // namespace
} // namespace quenbar::zel
