// The play bar in the frame, offscreen: its controls by id, the marks' triangles drawn where the
// time axis publishes them, a zoomed window and its dark-red partial end, held buttons, a click
// and a wheel turn on the position slider, the volume following the mixer, and the mark tips.
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QToolTip>

#include "platform/keys/key.h"
#include "platform/win/post_message.h"
#include "player/core/adpcm_wave_test_util.h"
#include "player/core/index_marks.h"
#include "player/core/play_commands.h"
#include "player/res/command_ids.h"
#include "player/res/player_strings.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/frame_playback.h"
#include "player/windows/position_slider.h"
#include "player/windows/time_axis_view.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player::testing {
namespace {

namespace at = quenbar::player::adpcmtest;

class PlayBarTest : public FrameTest {
protected:
  // A recording of the given seconds with marks, made the current file.
  void load(double seconds, const IndexMarks& marks) {
    frame = makeFrame();
    ASSERT_NE(frame, nullptr);
    const auto* q = adpcmQualityFor(kQualityStandard);
    auto rec = at::makeRecord(kQualityStandard);
    const auto file = download / "marks.wav";
    ASSERT_TRUE(at::writeWave(file, &rec, kQualityStandard, RecordFamily::Wav,
                              at::speechLike(static_cast<std::size_t>(seconds * q->samplesPerSec), q->samplesPerSec),
                              q->sourceBufferSize));
    ASSERT_TRUE(WriteIndexChunk(file, marks));
    app->m_strCurFolder = download.string();
    app->m_strCurFile = "marks.wav";
    app->m_nDeviceKind = 17;
    frame->playback()->LoadCurrentFile();
    bar = frame->playBar();
    ASSERT_NE(bar, nullptr);
    slider = bar->positionSlider();
  }
  bool redAt(const QImage& img, int x, int y) const { return img.pixelColor(x, y) == QColor(255, 0, 0); }

  CMainFrame* frame = nullptr;
  CDictationDialogBar* bar = nullptr;
  CSliderCtrlEx* slider = nullptr;
};

TEST_F(PlayBarTest, MarksAreDrawnWhereTheAxisPublishesThem) {
  load(70.0, IndexMarks{-1, 20000, 65000});
  for (int id : {1000, 1001, 1002, 1006, 1180, 1003, 1005, 1012, 1047, 1048, 1202, 1203, 1205})
    EXPECT_NE(bar->body()->findChild<QWidget*>(QString::number(id)), nullptr) << id;
  EXPECT_EQ(bar->body()->findChild<QLabel*>("1047")->text(), "0H01M10S");
  EXPECT_EQ(bar->body()->findChild<QLabel*>("1048")->text(), "0H00M00S");
  EXPECT_EQ(bar->body()->height(), 86);
  EXPECT_EQ(bar->m_nIndexCount, 3);

  const std::uint32_t length = frame->playback()->ctrl().GetLength();
  EXPECT_EQ(app->m_nAxisSliderMax, slider->rangeMax());
  EXPECT_EQ(app->m_nAxisSliderMax, bar->timeAxis()->drawingWidth());
  EXPECT_EQ(app->m_nAxisWindowLength, length);
  EXPECT_EQ(app->m_nAxisWindowStart, 0);
  EXPECT_EQ(app->m_nMarkTimes[0], 0u) << "the lone start mark is published as 0";
  EXPECT_EQ(app->m_nMarkTimes[1], 20000u);

  QImage img = slider->grab().toImage();
  const int channelLeft = CSliderCtrlEx::kChannelLeft, span = slider->channelWidth() - 12;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const int* t = app->m_ptMarkTriangles[i];
    EXPECT_EQ(t[0],
              channelLeft + 6 + static_cast<int>(static_cast<std::uint64_t>(span) * app->m_nMarkTimes[i] / length));
    EXPECT_EQ(t[1], CSliderCtrlEx::kThumbBottom + 2);
    EXPECT_TRUE(redAt(img, t[0], t[1] + 3));
  }
  EXPECT_FALSE(redAt(img, app->m_ptMarkTriangles[1][0] + 30, app->m_ptMarkTriangles[1][1] + 3));

  // One minute per window: the first shows the marks at 0 and 20 s, not the one at 65 s.
  bar->scaleSlider()->setValue(2);
  bar->onVScroll(1012, kTbEndTrack);
  EXPECT_EQ(app->m_nTimeScale, 2);
  EXPECT_EQ(app->m_nAxisWindowLength, 60000u);
  EXPECT_TRUE(bar->timeAxis()->markShown(1));
  EXPECT_FALSE(bar->timeAxis()->markShown(2));
  img = slider->grab().toImage();
  EXPECT_TRUE(redAt(img, channelLeft + 6 + span / 3, CSliderCtrlEx::kThumbBottom + 5));

  // The last ten seconds: a partial window, its ticks dark red, the 65 s mark in its middle.
  bar->SetPlayPosition(length, 65000);
  EXPECT_EQ(app->m_nAxisWindowStart, 60000);
  EXPECT_TRUE(bar->timeAxis()->axisWindow().partial);
  EXPECT_TRUE(bar->timeAxis()->markShown(2));
  EXPECT_EQ(bar->body()->findChild<QLabel*>("1048")->text(), "0H01M05S");
  const QImage axis = bar->timeAxis()->grab().toImage();
  bool darkRed = false;
  for (int x = 0; x < axis.width() && !darkRed; ++x)
    for (int y = 0; y < axis.height() && !darkRed; ++y) darkRed = axis.pixelColor(x, y) == QColor(128, 0, 0);
  EXPECT_TRUE(darkRed);
}

TEST_F(PlayBarTest, AClickSeeksAndTheWheelTurnsAStoppedSlider) {
  load(30.0, IndexMarks{});
  CPlayCtrl& ctrl = frame->playback()->ctrl();
  QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(40, 10));
  EXPECT_EQ(slider->position(), 28);
  const std::uint32_t at28 = static_cast<std::uint32_t>(28.0 * ctrl.GetLength() / slider->rangeMax());
  EXPECT_NEAR(bar->timeAxis()->position(), at28, 1);
  EXPECT_NEAR(ctrl.m_nPosition, at28, 1);
  EXPECT_EQ(ctrl.m_bStopped, 1);

  // The registered message is answered as a wheel turn toward the end.
  ASSERT_NE(positionSliderMessage(), 0u);
  win::sendMessage(slider->hwnd(), positionSliderMessage(), std::uintptr_t{0xFF88} << 16, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(slider->position(), 29);
  EXPECT_NEAR(bar->timeAxis()->position(), 29.0 * ctrl.GetLength() / slider->rangeMax(), 1);
  EXPECT_EQ(ctrl.m_bWheelScroll, 0) << "the bar's scroll handling clears it";
}

TEST_F(PlayBarTest, HeldButtonsRepeatOnlyAwayFromTheirEnd) {
  load(30.0, IndexMarks{});
  FramePlayback* playback = frame->playback();
  auto* rew = bar->body()->findChild<CBarButton*>("1000");
  auto* ff = bar->body()->findChild<CBarButton*>("1006");
  ASSERT_TRUE(rew && ff);

  QTest::mousePress(rew, Qt::LeftButton, {}, QPoint(30, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->m_bRepeatPosted, 0) << "REW at the start starts nothing";
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatNone);
  QTest::mouseRelease(rew, Qt::LeftButton, {}, QPoint(30, 10));

  QTest::mousePress(ff, Qt::LeftButton, {}, QPoint(30, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatForward);
  // Dragged off while held: fast-forwarding ends at once; back on, it does not start again.
  QMouseEvent off(QEvent::MouseMove, QPointF(200, 10), ff->mapToGlobal(QPointF(200, 10)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(ff, &off);
  QCoreApplication::processEvents();
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatNone);
  EXPECT_EQ(bar->m_bRepeatPosted, 1) << "still held";
  EXPECT_FALSE(ff->isDown());
  QMouseEvent on(QEvent::MouseMove, QPointF(30, 10), ff->mapToGlobal(QPointF(30, 10)), Qt::NoButton, Qt::LeftButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(ff, &on);
  QCoreApplication::processEvents();
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatNone);
  QTest::mouseRelease(ff, Qt::LeftButton, {}, QPoint(30, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(bar->m_bRepeatPosted, 0);

  // Released: the next press starts it again.
  QTest::mousePress(ff, Qt::LeftButton, {}, QPoint(30, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatForward);
  QTest::mouseRelease(ff, Qt::LeftButton, {}, QPoint(30, 10));
  QCoreApplication::processEvents();
  EXPECT_EQ(playback->commands().m_nRepeatKind, kRepeatNone);
}

TEST_F(PlayBarTest, VolumeFollowsTheMixer) {
  load(5.0, IndexMarks{});
  if (!bar->volume().mixer().isNull()) GTEST_SKIP() << "a sound card's mixer: its volume is not ours to change";
  bar->volume().mixer().setVolume(65535);
  bar->onMixerControlChange();
  EXPECT_EQ(bar->volumeSlider()->value(), 1) << "the loudest level at the top";
  EXPECT_EQ(app->m_Settings.m_nVolumeLevel, 16);
  bar->volume().mixer().setVolume(4369 * 3);
  bar->onMixerControlChange();
  EXPECT_EQ(app->m_Settings.m_nVolumeLevel, 4);
  EXPECT_EQ(bar->volume().mixer().volume(), 4369 * 3) << "following the mixer does not set it back";
  bar->volumeSlider()->setValue(9);
  EXPECT_EQ(bar->volume().mixer().volume(), volumeForLevel(8));
}

// The recording route's mute switched on outside turns the wave output's own mute off; switched
// off, or while it stays on, the output's mute is left as the user set it.
TEST_F(PlayBarTest, TheRecordingMuteSwitchedOnUnmutesTheOutput) {
  load(5.0, IndexMarks{});
  auto* mixer = dynamic_cast<audio::NullMixer*>(&bar->volume().mixer());
  if (!mixer) GTEST_SKIP() << "a sound card's mixer: its mutes are not ours to change";
  mixer->setMute(true);
  mixer->setRecordingMute(true);
  // The bar's watch of the mixer sees the change.
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return !mixer->muted(); }));
  mixer->setMute(true);
  bar->onMixerControlChange();
  EXPECT_TRUE(mixer->muted()) << "still on: no new change";
  mixer->setRecordingMute(false);
  bar->onMixerControlChange();
  EXPECT_TRUE(mixer->muted());
  mixer->setRecordingMute(true);
  bar->onMixerControlChange();
  EXPECT_FALSE(mixer->muted());
}

TEST_F(PlayBarTest, IndexEditsReachTheAxisAndTheEleventhIsRefused) {
  load(70.0, IndexMarks{5000, 10000, 15000, 20000, 25000, 30000, 35000, 40000, 45000});
  FramePlayback* playback = frame->playback();
  playback->setAxisPosition(60000);
  ASSERT_TRUE(playback->onCommand(cmd::kIndexInsert));
  EXPECT_EQ(bar->m_nIndexCount, 10);
  EXPECT_EQ(app->m_nMarkTimes[9], 60000u);
  EXPECT_TRUE(bar->timeAxis()->markShown(9));
  EXPECT_TRUE(boxes.boxes().empty());

  playback->setAxisPosition(65000);
  playback->onCommand(cmd::kIndexInsert);
  ASSERT_EQ(boxes.boxes().size(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(61791));
  EXPECT_EQ(bar->m_nIndexCount, 10);

  playback->setAxisPosition(5500);
  playback->onCommand(cmd::kIndexDelete);
  EXPECT_EQ(bar->m_nIndexCount, 9);
  EXPECT_EQ(app->m_nMarkTimes[0], 10000u);
  EXPECT_FALSE(bar->timeAxis()->markShown(9));
}

// The browser version the frame reads to choose real tooltips (the install step writes one).
void setBrowserVersion(const char* version) {
  keys::setMachineWritable(true);
  keys::Key ie;
  ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", keys::Access::Write, ie),
            keys::kErrorSuccess);
  if (version)
    ASSERT_EQ(ie.setString("Version", version), keys::kErrorSuccess);
  else
    ie.deleteValue("Version");
  keys::setMachineWritable(false);
}

TEST_F(PlayBarTest, HoveringAMarkTellsItsTimeInTheFallbackTipWhole) {
  setBrowserVersion(nullptr);
  load(70.0, IndexMarks{20000, 62000});
  ASSERT_FALSE(bar->ownsToolTexts());
  // Layouts still pending would publish the file's own mark times over the one set here.
  QApplication::processEvents();
  app->m_nMarkTimes[1] = 3723000;
  const int* t = app->m_ptMarkTriangles[1];
  const QPoint over(t[0], t[1] + 3);
  QTest::mouseMove(slider, over);
  EXPECT_EQ(app->m_nHoverMark, 1);
  QLabel* tip = slider->fallbackTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->text(), "01:02:03");
  // Below the marks, beyond the slider's own height: a tip window of its own shows it whole.
  EXPECT_TRUE(tip->isVisible());
  EXPECT_TRUE(tip->isWindow());
  EXPECT_EQ(tip->geometry(), QRect(slider->mapToGlobal(over + QPoint(10, 5)), QSize(48, 14)));
  EXPECT_EQ(tip->visibleRegion().boundingRect(), tip->rect());
  QTest::mouseMove(slider, QPoint(t[0] + 20, t[1] + 3));
  EXPECT_EQ(app->m_nHoverMark, kNoMarkHovered);
  EXPECT_EQ(tip->text(), "時間軸");
  app->m_nMarkTimes[1] = 0;
  QTest::mouseMove(slider, over);
  EXPECT_EQ(tip->text(), "") << "a mark at 0 leaves the fallback tip empty";
  bar->hide();
  EXPECT_FALSE(tip->isVisible()) << "the tip goes with the bar";
}

TEST_F(PlayBarTest, WithTheInstalledBrowserVersionAMarksTimeIsARealTooltip) {
  setBrowserVersion("6.0.2900.5512");
  load(70.0, IndexMarks{20000, 62000});
  setBrowserVersion(nullptr);
  ASSERT_TRUE(bar->ownsToolTexts());
  EXPECT_EQ(slider->fallbackTip(), nullptr);
  // A real tooltip shows for a window on the screen.
  frame->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
  QCoreApplication::processEvents();
  slider->repaint();
  // Layouts still pending would publish the file's own mark times over the one set here.
  QApplication::processEvents();
  app->m_nMarkTimes[1] = 3723000;
  const int* t = app->m_ptMarkTriangles[1];
  // The pointer's moves straight to the slider, wherever the screen's pointer is.
  auto hover = [&](QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
  };
  hover(QPoint(t[0], t[1] + 3));
  EXPECT_TRUE(slider->tipShown());
  EXPECT_EQ(QToolTip::text(), "01:02:03");
  hover(QPoint(t[0] + 20, t[1] + 3));
  EXPECT_FALSE(slider->tipShown());
  EXPECT_EQ(slider->toolTip(), "時間軸");
}

} // namespace
} // namespace quenbar::player::testing
