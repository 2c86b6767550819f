// The direct-recording dialog by its controls' ids: the folder from the settings, the name
// proposal, the name filter and its messages, the quality choice, Rec refused without a recorder,
// pause and help, the button pictures, and the free-space warnings' texts and self-closing.
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>

#include "player/core/settings_profile.h"
#include "player/windows/bit_button.h"
#include "player/windows/wave_file_rec_dlg.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

using qt::testing::processEventsUntil;
namespace fs = std::filesystem;

class RecordingDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    download = testing::stateRoot() / "recording" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    folder = download / "Recording";
    fs::remove_all(download);
    fs::create_directories(folder);
    profile::writeString("Download\\InstallSetting", "DownloadPath", download.string());
  }
  RecordingDialogEnvironment env(std::uint64_t freeBytes = 1ull << 40) {
    RecordingDialogEnvironment e;
    e.device = &device;
    e.freeSpace = [freeBytes](const fs::path&) { return std::optional<std::uint64_t>(freeBytes); };
    e.recordingPath = &recordingPath;
    return e;
  }
  fs::path download, folder;
  std::string recordingPath;
  CDssDeviceCtrl device; // no recorder connected
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner useBoxes{&boxes};
};

TEST_F(RecordingDialogTest, ControlsAndTheNameProposal) {
  std::ofstream(folder / "KQ_R0012.wav") << "x";
  std::ofstream(folder / "KQ_R0003.wav") << "x";
  CWaveFileRecDialog dialog(env());
  ASSERT_TRUE(dialog.OnInitDialog());
  EXPECT_EQ(recordingPath, folder.string());
  EXPECT_EQ(dialog.objectName(), "1182");
  EXPECT_EQ(dialog.windowTitle(), qs("録音ウィンドウ"));
  struct Control {
    const char* id;
    const char* text;
  } buttons[] = {{"1170", "録音"}, {"1172", "一時停止"}, {"1174", "停止"}, {"1177", "閉じる"}};
  for (const auto& b : buttons) {
    auto* button = dialog.findChild<QAbstractButton*>(b.id);
    ASSERT_NE(button, nullptr) << b.id;
    EXPECT_EQ(button->text(), qs(b.text));
  }
  const char* radios[] = {"1163", "1164", "1165"};
  for (const char* id : radios) EXPECT_NE(dialog.findChild<QRadioButton*>(id), nullptr) << id;
  EXPECT_TRUE(dialog.findChild<QRadioButton*>("1163")->isChecked());
  EXPECT_EQ(dialog.findChild<QLabel*>("1168")->text(), qs("00H00M00S"));
  EXPECT_NE(dialog.findChild<QWidget*>("1176"), nullptr);
  EXPECT_EQ(dialog.findChild<QLineEdit*>("1077")->text(), qs("KQ_R0013"));

  // No recorder: Rec is blocked and does nothing.
  EXPECT_TRUE(dialog.recBlocked());
  dialog.onRec();
  EXPECT_FALSE(dialog.isRecording());
  EXPECT_EQ(boxes.count(), 0u);

  fs::remove(folder / "KQ_R0012.wav");
  fs::remove(folder / "KQ_R0003.wav");
  CWaveFileRecDialog fresh(env());
  ASSERT_TRUE(fresh.OnInitDialog());
  EXPECT_EQ(fresh.findChild<QLineEdit*>("1077")->text(), qs("KQ_R0001"));
}

// With no recorder nothing can record: Escape leaves the dialog open, the close box closes it.
TEST_F(RecordingDialogTest, EscapeClosesOnlyADialogThatCouldRecordTheCloseBoxAlways) {
  CWaveFileRecDialog dialog(env());
  ASSERT_TRUE(dialog.OnInitDialog());
  dialog.show();
  ASSERT_TRUE(dialog.recBlocked());
  QTest::keyClick(&dialog, Qt::Key_Escape);
  EXPECT_TRUE(dialog.isVisible());
  dialog.close();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(RecordingDialogTest, WithoutADownloadFolderTheDialogDoesNotRun) {
  profile::writeString("Download\\InstallSetting", "DownloadPath", "");
  recordingPath = "unchanged";
  CWaveFileRecDialog dialog(env());
  EXPECT_FALSE(dialog.OnInitDialog());
  EXPECT_EQ(recordingPath, "unchanged");
  EXPECT_TRUE(dialog.folder().empty());
}

TEST_F(RecordingDialogTest, TheQualityStartsFromTheSettingAndTheChoiceSurvivesADeviceChange) {
  CWaveFileRecDialog dialog(env());
  dialog.m_nQuality = kRecQualitySp;
  ASSERT_TRUE(dialog.OnInitDialog());
  EXPECT_TRUE(dialog.findChild<QRadioButton*>("1164")->isChecked());
  dialog.findChild<QRadioButton*>("1165")->click();
  ASSERT_TRUE(dialog.findChild<QRadioButton*>("1165")->isChecked());
  // A recorder comes: Rec is possible now, and the choice stays.
  device.WavState().connected = 1;
  dialog.onRecRedraw();
  EXPECT_FALSE(dialog.recBlocked());
  EXPECT_TRUE(dialog.findChild<QRadioButton*>("1165")->isChecked());
  device.WavState().connected = 0;
  dialog.onRecRedraw();
  EXPECT_TRUE(dialog.recBlocked());
  EXPECT_TRUE(dialog.findChild<QRadioButton*>("1165")->isChecked());
  // Close takes the choice.
  dialog.OnClose();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.m_nQuality, kRecQualityLp);
}

TEST_F(RecordingDialogTest, RecRefusesAMissingOrTakenNameWithTheTablesTexts) {
  std::ofstream(folder / "taken.wav") << "x";
  device.WavState().connected = 1;
  struct Case {
    const char* name;
    unsigned id;
    const char* text;
  } cases[] = {{"", 61774, "ﾌｧｲﾙの名前を入力してください。"},
               {"taken", 61776, "同じ名前のﾌｧｲﾙが存在します。"},
               {"taken.wav", 61776, "同じ名前のﾌｧｲﾙが存在します。"}};
  for (const auto& c : cases) {
    CWaveFileRecDialog dialog(env());
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_FALSE(dialog.recBlocked());
    boxes.clear();
    dialog.findChild<QLineEdit*>("1077")->setText(qs(c.name));
    dialog.onRec();
    EXPECT_FALSE(dialog.isRecording()) << c.name;
    auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u) << c.name;
    EXPECT_EQ(shown[0].text, c.text);
    EXPECT_EQ(shown[0].text, playerStrings().load(c.id));
    EXPECT_EQ(shown[0].style & text::kMbIconMask, text::kMbIconError);
  }
}

TEST_F(RecordingDialogTest, PauseActsOnlyWhileRecordingAndF1AsksTheFramesHelp) {
  int helps = 0;
  auto e = env();
  e.help = [&] { ++helps; };
  CWaveFileRecDialog dialog(std::move(e));
  ASSERT_TRUE(dialog.OnInitDialog());
  // Blocked for want of a recorder, but not recording: a pause now would leave the next
  // recording paused from its start.
  dialog.onPause();
  EXPECT_EQ(dialog.pauseState(), 0);
  device.WavState().connected = 1;
  dialog.onRecRedraw();
  dialog.onPause();
  EXPECT_EQ(dialog.pauseState(), 0);

  QTest::keyClick(dialog.findChild<QLineEdit*>("1077"), Qt::Key_F1);
  EXPECT_EQ(helps, 1);
}

TEST_F(RecordingDialogTest, ButtonsShowTheirPicturesAndEachPictureShowsItsState) {
  CBitButton256Dictation bar;
  ASSERT_TRUE(bar.Load(QColor(192, 192, 192)));
  CBitButton256 frameSet;
  ASSERT_TRUE(frameSet.Load());
  frameSet.Realize(QColor(192, 192, 192));
  // Raised or sunken at the top-left edge; the focused ones with a dotted frame inside.
  auto sunken = [](const QImage& image) { return qGray(image.pixel(1, 1)) < 160; };
  auto framed = [](const QImage& image) {
    for (int x = 3; x < 26; ++x)
      if (image.pixel(x, 3) == qRgb(0, 0, 0)) return true;
    return false;
  };
  struct Picture {
    const CBitButton256* set;
    unsigned id;
    bool sunken, framed;
  } pictures[] = {
      {&bar, 141, false, false},      {&bar, 200, false, true},        {&bar, 201, true, false},
      {&bar, 1196, false, false},     {&bar, 1198, false, true},       {&bar, 1197, true, false},
      {&bar, 1199, false, false},     {&bar, 155, false, false},       {&bar, 181, false, true},
      {&bar, 183, true, false},       {&frameSet, 1204, false, false}, {&frameSet, 1207, false, true},
      {&frameSet, 1206, true, false},
  };
  for (const auto& p : pictures) {
    const QImage& image = p.set->picture(p.id);
    ASSERT_FALSE(image.isNull()) << p.id;
    EXPECT_EQ(sunken(image), p.sunken) << p.id;
    EXPECT_EQ(framed(image), p.framed) << p.id;
  }
  // The paused picture is lit: it differs from the normal one.
  EXPECT_NE(bar.picture(1199), bar.picture(1196));

  auto e = env();
  e.frameButtons = &frameSet;
  CWaveFileRecDialog dialog(std::move(e));
  dialog.m_pButtonBitmaps = &bar;
  ASSERT_TRUE(dialog.OnInitDialog());
  auto picture = [&](const char* id) {
    auto* button = dynamic_cast<CRecButton*>(dialog.findChild<QAbstractButton*>(id));
    EXPECT_NE(button, nullptr) << id;
    if (!button) return 0u;
    button->grab();
    return button->lastPicture();
  };
  // No recorder: Rec looks disabled; the others look normal.
  EXPECT_EQ(picture("1170"), 142u);
  EXPECT_EQ(picture("1172"), 1196u);
  EXPECT_EQ(picture("1174"), 155u);
  EXPECT_EQ(picture("1177"), 1204u);
  device.WavState().connected = 1;
  dialog.onRecRedraw();
  EXPECT_EQ(picture("1170"), 141u);
  EXPECT_EQ(dialog.findChild<QAbstractButton*>("1170")->sizeHint(), bar.picture(141).size());
}

TEST_F(RecordingDialogTest, TypingACharacterAFileCannotHoldRemovesItWithOneMessage) {
  CWaveFileRecDialog dialog(env());
  auto* edit = dialog.findChild<QLineEdit*>("1077");
  edit->clear();
  QTest::keyClicks(edit, "a/b");
  EXPECT_EQ(edit->text(), qs("ab"));
  auto shown = boxes.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "入力できない文字が含まれています。");
  EXPECT_EQ(shown[0].style & text::kMbIconMask, text::kMbIconError);
}

// A name whose file (".wav" added) would pass the file system's 255 bytes is cut back as it is
// typed or pasted, at a character boundary, with the dialog's own message.
TEST_F(RecordingDialogTest, ANameTooLongForAFileIsCutBackWithOneMessage) {
  struct Case {
    std::string typed;
    std::string kept;
  } cases[] = {
      {std::string(251, 'a'), std::string(251, 'a')},                   // 255 with ".wav": fits
      {std::string(252, 'a'), std::string(251, 'a')},                   // 256: one byte too many
      {std::string(250, 'a') + "\xE9\x8C\xB2", std::string(250, 'a')},  // a 3-byte character is never split
      {std::string(251, 'b') + ".wav", std::string(251, 'b') + ".wav"}, // its own ending counts once
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.size());
    boxes.clear();
    CWaveFileRecDialog dialog(env());
    auto* edit = dialog.findChild<QLineEdit*>("1077");
    edit->clear();
    edit->insert(qs(c.typed)); // as a paste: one edit
    EXPECT_EQ(us(edit->text()), c.kept);
    if (c.kept == c.typed) {
      EXPECT_EQ(boxes.count(), 0u);
      continue;
    }
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, "ﾌｧｲﾙの名前が長すぎます。");
    EXPECT_EQ(boxes.boxes()[0].caption, "録音ウィンドウ");
    EXPECT_EQ(boxes.boxes()[0].style & text::kMbIconMask, text::kMbIconError);
  }
}

TEST_F(RecordingDialogTest, SpaceWarningsShowTheirTextsOneAtATimeAndCloseThemselves) {
  CWaveFileRecDialog dialog(env());
  dialog.show();
  dialog.onSpaceWarning(5, 0);
  ASSERT_NE(dialog.spaceDialog(), nullptr);
  EXPECT_EQ(dialog.spaceDialog()->objectName(), "1183");
  EXPECT_EQ(dialog.spaceDialog()->windowTitle(), qs("ﾀﾞｲﾚｸﾄ録音"));
  EXPECT_EQ(dialog.spaceDialog()->findChild<QLabel*>("1178")->text(), qs("録音可能時間が残り5分になりました"));
  EXPECT_TRUE(dialog.spaceDialog()->isVisible());
  // While one is open, another is not shown.
  auto* first = dialog.spaceDialog();
  dialog.onSpaceWarning(kWarningDiskFull, 0);
  EXPECT_EQ(dialog.spaceDialog(), first);
  // It closes itself.
  EXPECT_TRUE(processEventsUntil([&] { return dialog.spaceDialog() == nullptr; }));
  // OK closes it too; the disk-full text.
  dialog.onSpaceWarning(kWarningDiskFull, 0);
  ASSERT_NE(dialog.spaceDialog(), nullptr);
  EXPECT_EQ(dialog.spaceDialog()->findChild<QLabel*>("1178")->text(), qs("ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"));
  QTest::mouseClick(dialog.spaceDialog()->findChild<QPushButton*>("1"), Qt::LeftButton);
  EXPECT_TRUE(processEventsUntil([&] { return dialog.spaceDialog() == nullptr; }));
}

} // namespace
} // namespace quenbar::player
