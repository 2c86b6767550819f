// The frame's play command end to end: with no sound card the recording plays on the null device,
// silently and at its own pace, until the end check stops it.
#include <QElapsedTimer>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/pcm_wave_test_util.h"
#include "player/res/command_ids.h"
#include "player/windows/frame_playback.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player::testing {
namespace {

// The player's own recordings and PCM files of other programs play alike: the play bar and the
// time axis get the length, and the end stops playback there.
TEST_F(FrameTest, PlayCommandPlaysTheCurrentFileToItsEnd) {
  const auto* q = AdpcmQualityFor(kQualityStandard);
  auto rec = adpcmtest::makeRecord(kQualityStandard);
  ASSERT_TRUE(adpcmtest::writeWave(download / "one.wav", &rec, kQualityStandard, RecordFamily::Wav,
                                   adpcmtest::speechLike(q->samplesPerSec, q->samplesPerSec), q->sourceBufferSize));
  adpcmtest::makePcmWave(download, "stereo.wav", 44100, 2, 16, 44100);
  adpcmtest::makePcmWave(download, "mono8.wav", 22050, 1, 8, 22050);
  for (const char* name : {"one.wav", "stereo.wav", "mono8.wav"}) {
    SCOPED_TRACE(name);
    CMainFrame* frame = makeFrame(); // each file the first played since the start
    ASSERT_NE(frame, nullptr);
    app->m_strCurFolder = download.string();
    app->m_strCurFile = name;
    app->m_nDeviceKind = 17;
    FramePlayback* playback = frame->Playback();
    ASSERT_NE(playback, nullptr);
    playback->LoadCurrentFile();
    CPlayCtrl& ctrl = playback->Ctrl();
    ASSERT_GT(ctrl.GetLength(), 900u);
    EXPECT_EQ(playback->ShownLength(), ctrl.GetLength());

    QElapsedTimer clock;
    clock.start();
    frame->OnCommand(cmd::kPlay);
    ASSERT_EQ(ctrl.m_bStopped, 0);
    ASSERT_NE(ctrl.Device().output(), nullptr);
    const bool card = !ctrl.Device().output()->isNull();
    EXPECT_TRUE(frame->CurrentUiState().playerStopped == false);
    ASSERT_TRUE(qt::testing::processEventsUntil([&] { return ctrl.m_bStopped != 0; }, 10000));
    EXPECT_EQ(ctrl.m_bAtEnd, 1);
    EXPECT_EQ(ctrl.m_nPosition, ctrl.GetLength());
    if (!card) {
      // The null device does not run ahead of the recording's own pace.
      EXPECT_GE(clock.elapsed(), static_cast<qint64>(ctrl.GetLength()) - 50);
    }
    ASSERT_TRUE(qt::testing::processEventsUntil([&] { return playback->ShownPosition() == ctrl.GetLength(); }, 2000))
        << "the bar shows " << playback->ShownPosition();
  }
}

} // namespace
} // namespace quenbar::player::testing
