// The frame's play command end to end: with no sound card the recording plays on the null device,
// silently and at its own pace, until the end check stops it.
#include <QElapsedTimer>

#include "player/core/adpcm_wave_test_util.h"
#include "player/res/command_ids.h"
#include "player/windows/frame_playback.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player::testing {
namespace {

TEST_F(FrameTest, PlayCommandPlaysTheCurrentFileToItsEnd) {
  CMainFrame* frame = makeFrame();
  ASSERT_NE(frame, nullptr);
  const auto* q = AdpcmQualityFor(kQualityStandard);
  auto rec = quenbar::player::adpcmtest::makeRecord(kQualityStandard);
  const auto file = download / "one.wav";
  ASSERT_TRUE(quenbar::player::adpcmtest::writeWave(
      file, &rec, kQualityStandard, RecordFamily::Wav,
      quenbar::player::adpcmtest::speechLike(q->samplesPerSec, q->samplesPerSec), q->sourceBufferSize));
  app->m_strCurFolder = download.string();
  app->m_strCurFile = "one.wav";
  app->m_nDeviceKind = 17;
  FramePlayback* playback = frame->Playback();
  ASSERT_NE(playback, nullptr);
  playback->LoadCurrentFile();
  CPlayCtrl& ctrl = playback->Ctrl();
  ASSERT_GT(ctrl.GetLength(), 900u);

  QElapsedTimer clock;
  clock.start();
  frame->OnCommand(cmd::kPlay);
  ASSERT_EQ(ctrl.m_bStopped, 0);
  ASSERT_NE(ctrl.Device().output(), nullptr);
  const bool card = !ctrl.Device().output()->isNull();
  EXPECT_TRUE(frame->CurrentUiState().playerStopped == false);
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.m_bAtEnd != 0; }, 10000));
  EXPECT_EQ(ctrl.m_bStopped, 1);
  EXPECT_EQ(ctrl.m_nPosition, ctrl.GetLength());
  if (!card) {
    // The null device does not run ahead of the recording's own pace.
    EXPECT_GE(clock.elapsed(), static_cast<qint64>(ctrl.GetLength()) - 50);
  }
}

} // namespace
} // namespace quenbar::player::testing
