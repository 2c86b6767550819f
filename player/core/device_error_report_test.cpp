// Tests of the player's device-error reporter.
#include "player/core/device_error_report.h"

#include <gtest/gtest.h>

#include "platform/text/message_box.h"
#include "platform/win/message_loop.h"
#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace quenbar::player {

namespace {

using quenbar::text::ScopedMessageBoxRunner;
using quenbar::text::ScriptedMessageBoxes;

// Each row gives a code, its DSS and WAV string ids, and whether a DSS report polls; kind 0 is
// expected to read like the WAV family.
TEST(DeviceErrorMessage, TablePerFamily) {
  struct Case {
    int code;
    unsigned dss, wav;
    bool poll;
  } cases[] = {{3, 11013, 11014, true},      {4, 11017, 11038, true},    {5, 11039, 11040, false},
               {7, 11008, 11041, false},     {132, 11046, 11047, true},  {255, 11048, 11049, true},
               {256, 11012, 11012, false},   {257, 11011, 11011, false}, {258, 11016, 11016, false},
               {259, 61634, 61634, false},   {260, 11015, 11015, false}, {261, 11042, 11042, false},
               {0x10FF, 11050, 11051, true}, {99, 11009, 11010, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(deviceErrorMessage(1, c.code).stringId, c.dss) << c.code;
    EXPECT_EQ(deviceErrorMessage(2, c.code).stringId, c.wav) << c.code;
    EXPECT_EQ(deviceErrorMessage(0, c.code).stringId, c.wav) << c.code;
    EXPECT_EQ(deviceErrorMessage(1, c.code).pollAfterwards, c.poll) << c.code;
  }
  // These codes must map to string 0, so the reporter shows nothing for them.
  for (int silent : {6, 8, 13, 14}) EXPECT_EQ(deviceErrorMessage(1, silent).stringId, 0u);
  // Kind 0 with code 0 is silent too; this is the one pair whose silence depends on the kind.
  EXPECT_EQ(deviceErrorMessage(0, 0).stringId, 0u);
}

TEST(ReportDeviceError, NamesTheConnectedModelAndAsksForAPoll) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxRunner scoped(&boxes);
  // The frame's procedure does nothing, because the test reads the posted message off the queue
  // instead.
  auto frame = quenbar::win::createWindow([](auto, auto, auto, auto) -> std::intptr_t { return 0; });
  ASSERT_NE(frame, quenbar::win::kNoWindow);
  DeviceErrorContext context;
  context.wavConnected = true;
  context.wavModel = "BK-610PC";
  // The default osGeneration is NT5, so the poll is posted rather than sent and waits in the queue
  // for peekMessage.
  context.mainFrame = frame;
  // WAV source, code 4, no text: the WAV model from the context is inserted.
  EXPECT_EQ(ReportDeviceError(2, 4, nullptr, context), "Tremmick(BK-610PC)との通信でｴﾗｰが発生しました。");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].style, quenbar::text::kMbIconWarning);
  quenbar::win::Message m;
  ASSERT_TRUE(quenbar::win::peekMessage(m));
  EXPECT_EQ(m.message, win::WM_DEVICECHANGE);
  EXPECT_EQ(m.wParam, win::DBT_DEVNODES_CHANGED);
  quenbar::win::destroyWindow(frame);
}

TEST(ReportDeviceError, ModelFallbacksTextInsertionAndSilentCodes) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxRunner scoped(&boxes);
  DeviceErrorContext none;
  // No recorder connected: the default name goes in, whichever family failed.
  EXPECT_EQ(ReportDeviceError(1, 7, nullptr, none), "Tremmick(Tremmick)が接続されていません。");
  DeviceErrorContext dss;
  dss.dssConnected = true;
  // The DSS recorder is connected but has no model string, so the DSS fallback name is used.
  EXPECT_EQ(ReportDeviceError(1, 7, nullptr, dss), "Tremmick(KQ-70)が接続されていません。");
  DeviceErrorContext wav;
  wav.wavConnected = true;
  wav.dssConnected = true;
  // Both families are connected and the WAV one fails with an empty model string, so the WAV
  // fallback name is used.
  EXPECT_EQ(ReportDeviceError(2, 256, nullptr, wav), "Tremmick(BK)にｶｰﾄﾞがありません。");
  // The recorder that failed is named, not another one still connected: the WAV recorder was
  // unplugged mid-recording while the DSS one stays, and the other way round.
  DeviceErrorContext afterWavUnplug;
  // Only the DSS flag is set, yet the WAV model from the context is named because the WAV family
  // failed.
  afterWavUnplug.dssConnected = true;
  afterWavUnplug.wavModel = "BK-610PC";
  EXPECT_EQ(ReportDeviceError(2, 0x10FF, nullptr, afterWavUnplug),
            "Tremmick(BK-610PC)の通信で予期しない異常が発生しました。");
  DeviceErrorContext afterDssUnplug;
  afterDssUnplug.wavConnected = true;
  afterDssUnplug.wavModel = "BK-610PC";
  // In the mirror case the DSS fallback is named, although only the WAV recorder is connected.
  EXPECT_EQ(ReportDeviceError(1, 3, nullptr, afterDssUnplug), "Tremmick(KQ-70)から応答がありません。");
  // An inserted text is taken literally, never as a format.
  EXPECT_EQ(ReportDeviceError(2, 7, "%s%n", none), "Tremmick(%s%n)が接続されていません。");
  // A silent code returns an empty string and opens no box.
  EXPECT_EQ(ReportDeviceError(1, 6, nullptr, dss), "");
  // The recorder's own device errors have texts of their own, without a model name.
  EXPECT_EQ(ReportDeviceError(1, 261, nullptr, dss), "ﾚｺｰﾀﾞｰでｴﾗｰが発生しました。");
  EXPECT_EQ(ReportDeviceError(2, 259, nullptr, wav), "ｶｰﾄﾞへのｱｸｾｽでｴﾗｰが発生しました。");
  // Eight boxes: every call above opens one except the silent code.
  EXPECT_EQ(boxes.count(), 8u);
}

TEST(ReportDeviceError, OlderSystemsEndTheBusyStateAndSend) {
  ScriptedMessageBoxes boxes;
  ScopedMessageBoxRunner scoped(&boxes);
  int handled = 0;
  // This frame counts the device-change message in its procedure; on older systems the message is
  // sent, so it is handled during the report itself.
  auto frame = quenbar::win::createWindow([&](auto, std::uint32_t msg, std::uintptr_t wp, auto) -> std::intptr_t {
    if (msg == win::WM_DEVICECHANGE && wp == win::DBT_DEVNODES_CHANGED) ++handled;
    return 0;
  });
  bool ended = false;
  DeviceErrorContext context;
  // The test expects 512 to fall below kOsGenerationNt3, which takes the send branch.
  context.osGeneration = 512;
  context.mainFrame = frame;
  context.endDeviceBusy = [&] { ended = true; };
  // DSS code 3 asks for a poll in the table, so the busy state ends and the message is handled
  // exactly once.
  ReportDeviceError(1, 3, nullptr, context);
  EXPECT_TRUE(ended);
  EXPECT_EQ(handled, 1);
  quenbar::win::destroyWindow(frame);
}

TEST(ReportWavBinding, SaysWhatFailedToLoadAndNothingWhenBound) {
  using quenbar::usbclient::BindStatus;
  struct Case {
    BindStatus status;
    const char* text;
  } cases[] = {{BindStatus::kBound, nullptr},
               {BindStatus::kLibraryMissing, "BKUSB.DLLの読み込みに失敗しました。"},
               {BindStatus::kEntriesMissing, "BKUSB.DLLの関数の読み込みに失敗しました。"}};
  // A fresh box recorder for each case keeps each count to that case alone.
  for (const auto& c : cases) {
    ScriptedMessageBoxes boxes;
    ScopedMessageBoxRunner scoped(&boxes);
    std::string shown = reportWavBinding(c.status);
    // When bound, nothing is returned and no box opens.
    if (!c.text) {
      EXPECT_EQ(shown, "");
      EXPECT_EQ(boxes.count(), 0u);
      continue;
    }
    EXPECT_EQ(shown, c.text);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, c.text);
    // Binding failures use the error icon, not the warning one.
    EXPECT_EQ(boxes.boxes()[0].style, quenbar::text::kMbIconError);
  }
}

} // namespace

} // namespace quenbar::player
