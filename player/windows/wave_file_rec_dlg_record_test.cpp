// The direct-recording dialog recording from the simulated DSS recorder in this process: the
// pause blinks the name, the time and the Pause button and keeps the paused blocks out of the
// file; Stop ends the blinking; a device error mid-stream is reported and stops the dialog; the disk
// filling stops it with the disk's text; Escape and the close box end it only when idle.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/dll/library.h"
#include "player/core/adpcm_wave.h"
#include "player/core/recorder_calls.h"
#include "player/core/settings_profile.h"
#include "player/windows/bit_button.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"
#include "proto/ph5_ioctl.h"
#include "sim/dss_driver/dss_driver.h"

namespace quenbar::player {
namespace {

using qt::testing::processEventsUntil;
namespace fs = std::filesystem;

class RecordingDialogRecordTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    download = testing::stateRoot() / "recording" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(download);
    fs::create_directories(download);
    profile::writeString("Download\\InstallSetting", "DownloadPath", download.string());
    ASSERT_TRUE(converter.valid());
    ASSERT_TRUE(dss.start({}));
    device.ResetDeviceStates(0);
    device.PollDevices();
    ASSERT_EQ(device.DssState().connected, 1);
    ASSERT_TRUE(bar.Load(QColor(192, 192, 192)));
  }
  void TearDown() override { dss.stop(); }
  RecordingDialogEnvironment env() {
    RecordingDialogEnvironment e;
    e.device = &device;
    e.resampling = converter.function<ResamplingFn>("Resampling");
    e.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); };
    e.reportError = [this](int source, int code) { errors.emplace_back(source, code); };
    return e;
  }
  QString name(CWaveFileRecDialog& d) { return d.findChild<QLineEdit*>("1077")->text(); }
  QString time(CWaveFileRecDialog& d) { return d.findChild<QLabel*>("1168")->text(); }
  unsigned pausePicture(CWaveFileRecDialog& d) {
    auto* button = dynamic_cast<CRecButton*>(d.findChild<QAbstractButton*>("1172"));
    button->grab();
    return button->lastPicture();
  }

  fs::path download;
  dll::Library converter = dll::Library::load("Ratefold");
  sim::DssDriver dss;
  CDssDeviceCtrl device;
  CBitButton256Dictation bar;
  std::vector<std::pair<int, int>> errors;
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner useBoxes{&boxes};
};

TEST_F(RecordingDialogRecordTest, PauseBlinksAndKeepsThePausedBlocksOutOfTheFile) {
  CWaveFileRecDialog dialog(env());
  dialog.m_pButtonBitmaps = &bar;
  ASSERT_TRUE(dialog.OnInitDialog());
  dialog.show();
  dialog.onRec();
  ASSERT_TRUE(dialog.isRecording());
  EXPECT_EQ(dialog.m_strFileName, "KQ_R0001.wav");
  EXPECT_FALSE(dialog.findChild<QAbstractButton*>("1177")->isEnabled());
  const CRecordWorker* worker = dialog.worker();
  ASSERT_TRUE(processEventsUntil([&] { return worker->blocksWritten() >= 3 && time(dialog) != "00H00M00S"; }));

  dialog.onPause();
  ASSERT_EQ(dialog.pauseState(), 2);
  const QString shownName = name(dialog), shownTime = time(dialog);
  EXPECT_EQ(shownName, "KQ_R0001");
  // Phase 1: the texts are shown and Pause shows its lit picture; phase 2: the texts are gone.
  ASSERT_TRUE(processEventsUntil([&] { return dialog.pauseState() == 1; }));
  EXPECT_EQ(name(dialog), shownName);
  EXPECT_EQ(time(dialog), shownTime);
  EXPECT_EQ(pausePicture(dialog), 1199u);
  ASSERT_TRUE(processEventsUntil([&] { return dialog.pauseState() == 2; }));
  EXPECT_EQ(name(dialog), "");
  EXPECT_EQ(time(dialog), "");
  EXPECT_EQ(pausePicture(dialog), 1196u);

  // Paused blocks are read but not written.
  const auto written = worker->blocksWritten(), read = worker->blocksRead();
  ASSERT_TRUE(processEventsUntil([&] { return worker->blocksRead() >= read + 5; }));
  EXPECT_LE(worker->blocksWritten(), written + 1); // a block in flight when the pause came
  const auto writtenWhilePaused = worker->blocksWritten();

  // Resumed: both texts come back and the blocks are written again.
  dialog.onPause();
  EXPECT_EQ(dialog.pauseState(), 0);
  EXPECT_EQ(name(dialog), shownName);
  EXPECT_FALSE(time(dialog).isEmpty());
  ASSERT_TRUE(processEventsUntil([&] { return worker->blocksWritten() >= writtenWhilePaused + 3; }));

  // Stop while paused ends the blinking and offers the next name.
  dialog.onPause();
  ASSERT_TRUE(processEventsUntil([&] { return dialog.pauseState() == 2 && name(dialog).isEmpty(); }));
  dialog.onStop();
  EXPECT_FALSE(dialog.isRecording());
  EXPECT_EQ(dialog.pauseState(), 0);
  EXPECT_EQ(device.DssState().session, 0);
  EXPECT_TRUE(fs::exists(download / "Recording" / "KQ_R0001.wav"));
  EXPECT_TRUE(processEventsUntil([&] { return name(dialog) == "KQ_R0002"; })) << name(dialog).toStdString();
  EXPECT_EQ(time(dialog), "00H00M00S");
  EXPECT_TRUE(dialog.findChild<QAbstractButton*>("1177")->isEnabled());
  EXPECT_TRUE(errors.empty());
}

TEST_F(RecordingDialogRecordTest, ADeviceErrorIsReportedAndStopsTheRecording) {
  CWaveFileRecDialog dialog(env());
  ASSERT_TRUE(dialog.OnInitDialog());
  dialog.onRec();
  ASSERT_TRUE(dialog.isRecording());
  ASSERT_TRUE(processEventsUntil([&] { return dialog.worker()->blocksWritten() >= 3; }));
  dss.recorder(0)->injectFailure(ph5::IOCTL_PH5_GET_ENCODE_DATA, device::kStatusUnsuccessful);
  ASSERT_TRUE(processEventsUntil([&] { return !dialog.isRecording(); }));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].first, kErrorSourceDss);
  EXPECT_EQ(device.DssState().session, 0);
  EXPECT_TRUE(fs::exists(download / "Recording" / "KQ_R0001.wav"));
  EXPECT_TRUE(dialog.findChild<QAbstractButton*>("1177")->isEnabled());
}

// The disk filling faster than the dialog's own watch (the worker's check fails first) stops the
// recording with the disk's text, never a recorder's, and the file stays.
TEST_F(RecordingDialogRecordTest, TheDiskFillingStopsTheRecordingWithTheDisksText) {
  auto e = env();
  const auto dialogThread = std::this_thread::get_id();
  e.freeSpace = [dialogThread](const fs::path&) {
    return std::optional<std::uint64_t>(std::this_thread::get_id() == dialogThread ? 1ull << 40 : 100);
  };
  CWaveFileRecDialog dialog(e);
  ASSERT_TRUE(dialog.OnInitDialog());
  dialog.onRec();
  ASSERT_TRUE(dialog.isRecording());
  ASSERT_TRUE(processEventsUntil([&] { return !dialog.isRecording() && boxes.count() > 0; }));
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "ﾃﾞｨｽｸの容量が足りないため、録音を中止しました。");
  EXPECT_TRUE(fs::exists(download / "Recording" / "KQ_R0001.wav"));
  EXPECT_EQ(device.DssState().session, 0);
}

// What a recording killed mid-file left under the name the dialog would propose never makes the
// user's Rec fail: a left-over there when the dialog opens takes its name first, and one that
// appears after the proposal is recovered beside it.
TEST_F(RecordingDialogRecordTest, ALeftOverRecordingNeverTakesTheNameRecIsPressedFor) {
  const fs::path folder = download / "Recording";
  fs::create_directories(folder);
  auto leaveKilledRecording = [&](const char* name) {
    pid_t pid = ::fork();
    if (pid == 0) {
      std::vector<std::int16_t> pcm(505 * 6, 1000);
      AdpcmWaveWriter w;
      w.setTempKind(WaveTempKind::Recording);
      if (!w.SetPcmSourceFormat(nullptr, kQualityStandard, RecordFamily::Dss) ||
          !w.CreateAdpcmWaveFile(folder / name, nullptr, kQualityStandard, RecordFamily::Dss) || !w.OpenAdpcmStream() ||
          !w.PrepareAdpcmBuffers() || !w.ConvertAndWriteAdpcm(pcm.size() * 2, pcm.data(), false))
        ::_exit(1);
      ::raise(SIGKILL);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
  };
  ASSERT_TRUE(leaveKilledRecording("KQ_R0001.wav"));
  {
    CWaveFileRecDialog dialog(env());
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_TRUE(fs::exists(folder / "KQ_R0001.wav"));
    EXPECT_EQ(name(dialog), "KQ_R0002");
    dialog.onRec();
    ASSERT_TRUE(dialog.isRecording());
    dialog.onStop();
    EXPECT_EQ(dialog.m_strFileName, "KQ_R0002.wav");
  }
  {
    CWaveFileRecDialog dialog(env());
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_EQ(name(dialog), "KQ_R0003");
    ASSERT_TRUE(leaveKilledRecording("KQ_R0003.wav"));
    dialog.onRec();
    ASSERT_TRUE(dialog.isRecording());
    ASSERT_TRUE(processEventsUntil([&] { return dialog.worker()->blocksWritten() >= 1; }));
    dialog.onStop();
    EXPECT_EQ(dialog.m_strFileName, "KQ_R0003.wav");
    EXPECT_TRUE(fs::exists(folder / "KQ_R0003_1.wav"));
    EXPECT_EQ(fs::file_size(folder / "KQ_R0003_1.wav"), 128u + 6 * 256);
    EXPECT_GT(fs::file_size(folder / "KQ_R0003.wav"), 128u);
  }
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_TRUE(errors.empty());
}

// An idle dialog with a recorder closes on Escape; while it records neither Escape nor the
// close box ends it.
TEST_F(RecordingDialogRecordTest, EscapeAndTheCloseBoxCloseOnlyWhenNothingRecords) {
  CWaveFileRecDialog dialog(env());
  ASSERT_TRUE(dialog.OnInitDialog());
  dialog.show();
  ASSERT_FALSE(dialog.recBlocked());
  dialog.onRec();
  ASSERT_TRUE(dialog.isRecording());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  dialog.close();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.isRecording());
  dialog.onStop();
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(fs::exists(download / "Recording" / "KQ_R0001.wav"));
}

} // namespace
} // namespace quenbar::player
