// Error names by the low 16 bits and texts for the layer's own codes only.
#include "zel/zelapi/error_names.h"

#include <gtest/gtest.h>

#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Setting bit 16 or bit 17 must not change the name, and 600 and 258 have no row. The loop over
// every 16-bit code then checks that the longest name plus its terminator comes to 33 bytes.
TEST(ErrorNames, NamesComeFromTheLowSixteenBits) {
  EXPECT_EQ(errorName(MCIERR_DEVICE_BUSY | 0x10000), "MCIERR_DEVICE_BUSY");
  EXPECT_EQ(errorName(MCIERR_INVALID_HANDLE | 0x10000), "MCIERR_INVALID_HANDLE");
  EXPECT_EQ(errorName(MCIERR_SPTI_EXCEPTION_ERROR | 0x20000), "MCIERR_SPTI_EXCEPTION_ERROR");
  EXPECT_EQ(errorName(MCIERR_INVALID_DEVICE_ID), "MCIERR_INVALID_DEVICE_ID");
  EXPECT_EQ(errorName(0), "MCIERR_NO_ERROR");
  EXPECT_EQ(errorName(600), kNoSettingErrcode);
  EXPECT_EQ(errorName(258), kNoSettingErrcode);
  std::size_t longest = 0;
  for (std::uint32_t code = 0; code < 0x10000; ++code) longest = std::max(longest, errorName(code).size());
  EXPECT_EQ(longest + 1, 33u);
}

// Every code in the first list must have a text. Every code in the second, including zero and
// codes with the high bits set, must come back empty.
TEST(ErrorNames, OnlyTheLayersCodesHaveTexts) {
  for (std::uint32_t code : {257u, 259u, 261u, 263u, 264u, 265u, 266u, 267u, 270u, 273u, 276u, 290u, 292u})
    EXPECT_FALSE(errorText(code).empty()) << code;
  for (std::uint32_t code : {0u, 512u, 0x10200u, 0x10204u, 547u, 600u, 1000u})
    EXPECT_TRUE(errorText(code).empty()) << code;
}

} // namespace
} // namespace quenbar::zel
