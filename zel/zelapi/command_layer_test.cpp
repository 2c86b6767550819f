// The command layer against a recording driver entry: the open/close translation, the device id
// rules, the driver bit, and command strings end to end.
#include "zel/zelapi/command_layer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zel/zelapi/zel_api.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Copied during the call, as the block and its strings live on the caller's stack.
struct Call {
  std::uint32_t deviceId, message, flags;
  std::vector<std::uintptr_t> words;
  std::string alias;
};

// Globals, because DriverEntry is a plain function pointer and cannot capture state; SetUp resets
// them for each test.
std::vector<Call> gCalls;
std::uint32_t gResult = 0;

// Keeps the first five block words and, for a driver open, the alias text, then returns `gResult`
// so each test picks the driver's result.
std::uint32_t recordingEntry(std::uint32_t deviceId, std::uintptr_t, std::uint32_t message, std::uintptr_t flags,
                             std::uintptr_t block) {
  Call call{deviceId, message, static_cast<std::uint32_t>(flags), {}, {}};
  auto* words = reinterpret_cast<std::uintptr_t*>(block);
  if (words) {
    call.words.assign(words, words + 5);
    if (message == MCI_OPEN_DRIVER && words[4]) call.alias = reinterpret_cast<const char*>(words[4]);
  }
  gCalls.push_back(call);
  return gResult;
}

class CommandLayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    gCalls.clear();
    gResult = 0;
  }
  // Counts loader calls; setting `loadable` to false makes the loader report no driver. Both are
  // declared before `layer`, so they are set before its loader can run.
  int loads = 0;
  bool loadable = true;
  CommandLayer layer{[this]() -> DriverEntry {
    ++loads;
    return loadable ? recordingEntry : nullptr;
  }};
};

// 257 is the device-id refusal; with nothing open every id fails, and `loads` of 0 shows the
// checks come before loading.
TEST_F(CommandLayerTest, CommandsBeforeOpenAreRefusedWithoutLoadingTheDriver) {
  std::uintptr_t generic[5] = {};
  EXPECT_EQ(layer.sendCommand(1, MCI_CLOSE, 0, generic), 257u);
  EXPECT_EQ(layer.sendCommand(0, MCI_DVR_REFRESH, 0, generic), 257u);
  EXPECT_EQ(loads, 0);
}

TEST_F(CommandLayerTest, OpenTranslatesFillsTheAliasAndSetsDeviceIdOne) {
  MCI_OPEN_PARMS open{7, 0, "quendev", nullptr, nullptr};
  // Passing `&open.dwCallback` makes the struct's fields the block's words, so the lowercase type
  // is word 2 and `wDeviceID` is word 1.
  ASSERT_EQ(layer.sendCommand(0, MCI_OPEN, MCI_WAIT, &open.dwCallback), 0u);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].message, static_cast<std::uint32_t>(MCI_OPEN_DRIVER));
  EXPECT_EQ(gCalls[0].flags, static_cast<std::uint32_t>(MCI_WAIT | MCI_OPEN_ALIAS));
  EXPECT_EQ(gCalls[0].alias, "quendev");
  EXPECT_EQ(open.wDeviceID, 1u);

  MCI_OPEN_PARMS again{0, 0, "QuenDev", nullptr, nullptr};
  // The repeat open is refused before the driver: the call count stays 1.
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &again.dwCallback), 265u);
  EXPECT_EQ(gCalls.size(), 1u);

  std::uintptr_t generic[5] = {};
  EXPECT_EQ(layer.sendCommand(2, MCI_DVR_REFRESH, 0, generic), 257u);
  // Only the device id is checked; the message and flags reach the driver as given.
  EXPECT_EQ(layer.sendCommand(1, 0xC1E, 5, generic), 0u);
  EXPECT_EQ(gCalls.back().message, 0xC1Eu); // unknown messages pass unchanged
  EXPECT_EQ(gCalls.back().flags, 5u);

  // A failed close leaves the device open, and the driver's code carries the layer's bit.
  gResult = MCIERR_BACKGROUND;
  // The driver's 547 comes back with the layer bit 0x10000, and the device stays open.
  EXPECT_EQ(layer.sendCommand(1, MCI_CLOSE, 0, nullptr), static_cast<std::uint32_t>(547 | 0x10000));
  EXPECT_EQ(gCalls.back().message, static_cast<std::uint32_t>(MCI_CLOSE_DRIVER));
  EXPECT_TRUE(layer.isOpen());
  gResult = 0;
  EXPECT_EQ(layer.sendCommand(1, MCI_CLOSE, 0, nullptr), 0u);
  EXPECT_FALSE(layer.isOpen());
  EXPECT_EQ(layer.sendCommand(1, MCI_DVR_REFRESH, 0, generic), 257u);
}

TEST_F(CommandLayerTest, OpenRefusesOtherTypesMissingBlocksAndAMissingDriver) {
  MCI_OPEN_PARMS other{0, 0, "waveaudio", nullptr, nullptr};
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &other.dwCallback), 263u);
  MCI_OPEN_PARMS none{0, 0, nullptr, nullptr, nullptr};
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &none.dwCallback), 263u);
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, nullptr), 273u);
  loadable = false;
  MCI_OPEN_PARMS open{0, 0, "QuenDev", nullptr, nullptr};
  // No driver gives 266; the next open loads it, so `loads` is 2, while the three earlier refusals
  // loaded nothing.
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &open.dwCallback), 266u);
  loadable = true;
  EXPECT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &open.dwCallback), 0u);
  EXPECT_EQ(loads, 2);
}

TEST_F(CommandLayerTest, StringsOpenWithTheCallbackAndFollowTheAlias) {
  // No alias is given, so the type becomes the alias; notify puts 0x1234 into word 0. "device
  // change" is one two-word flag.
  ASSERT_EQ(layer.sendString("open QuenDev notify device change", 0x1234), 0u);
  ASSERT_EQ(gCalls.size(), 1u);
  EXPECT_EQ(gCalls[0].flags, static_cast<std::uint32_t>(0x12001 | MCI_OPEN_ALIAS));
  EXPECT_EQ(gCalls[0].words[0], 0x1234u);
  EXPECT_EQ(layer.stringAlias(), "QuenDev");

  // Another name is refused with 263, while "quendev" shows the alias matches without case.
  EXPECT_EQ(layer.sendString("refresh other wait", 0x1234), 263u);
  ASSERT_EQ(layer.sendString("refresh quendev wait", 0x1234), 0u);
  EXPECT_EQ(gCalls.back().deviceId, 1u);
  EXPECT_EQ(gCalls.back().words[0], 0u); // no notify: no callback

  gResult = 0x204;
  EXPECT_EQ(layer.sendString("refresh QuenDev notify", 0x99), 0x10204u);
  EXPECT_EQ(gCalls.back().words[0], 0x99u);
  gResult = 0;
  ASSERT_EQ(layer.sendString("close QuenDev wait", 0), 0u);

  // Reopening with an alias replaces the recorded name: afterwards the type no longer addresses
  // the device, but "REC1" does.
  ASSERT_EQ(layer.sendString("open QuenDev alias rec1", 0), 0u);
  EXPECT_EQ(gCalls.back().alias, "rec1");
  EXPECT_EQ(layer.sendString("refresh QuenDev", 0), 263u);
  EXPECT_EQ(layer.sendString("refresh REC1", 0), 0u);
}

TEST_F(CommandLayerTest, AnOpenByMessageCannotBeDrivenByStrings) {
  MCI_OPEN_PARMS open{0, 0, "QuenDev", nullptr, nullptr};
  ASSERT_EQ(layer.sendCommand(0, MCI_OPEN, 0, &open.dwCallback), 0u);
  // An open by message records no alias for strings, so a string naming the type is refused.
  EXPECT_EQ(layer.sendString("refresh QuenDev", 0), 263u);
}

TEST(CommandLayerExports, ErrorStringsForLayerCodesOnly) {
  char text[256];
  EXPECT_EQ(zelGetErrorString(MCIERR_INVALID_DEVICE_ID, text, sizeof text), 1);
  EXPECT_GT(std::strlen(text), 0u);
  // A code with the driver bit gets no text.
  EXPECT_EQ(zelGetErrorString(0x10200, text, sizeof text), 0);
  EXPECT_EQ(zelGetErrorString(MCIERR_INVALID_DEVICE_ID, text, 1), 0);
  char small[6];
  // Six bytes hold five characters plus the NUL, and a one-byte buffer fails.
  EXPECT_EQ(zelGetErrorString(MCIERR_INVALID_DEVICE_ID, small, sizeof small), 1);
  EXPECT_EQ(std::strlen(small), 5u);
}

} // namespace
} // namespace quenbar::zel
