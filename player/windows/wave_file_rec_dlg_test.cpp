// The direct-recording dialog by its controls' ids: the name proposal, the name filter and its
// message, Rec refused without a recorder, and the free-space warnings' texts and self-closing.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <fstream>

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
    folder = testing::stateRoot() / "recording" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
  RecordingDialogEnvironment env(std::uint64_t freeBytes = 1ull << 40) {
    RecordingDialogEnvironment e;
    e.device = &device;
    e.folder = folder.string();
    e.freeSpace = [freeBytes](const fs::path&) { return std::optional<std::uint64_t>(freeBytes); };
    return e;
  }
  fs::path folder;
  CDssDeviceCtrl device; // no recorder connected
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner useBoxes{&boxes};
};

TEST_F(RecordingDialogTest, ControlsAndTheNameProposal) {
  std::ofstream(folder / "KQ_R0012.wav") << "x";
  std::ofstream(folder / "KQ_R0003.wav") << "x";
  CWaveFileRecDialog dialog(env());
  EXPECT_EQ(dialog.objectName(), "1182");
  EXPECT_EQ(dialog.windowTitle(), qs("録音ウィンドウ"));
  struct Control {
    const char* id;
    const char* text;
  } buttons[] = {{"1170", "録音"}, {"1172", "一時停止"}, {"1174", "停止"}, {"1177", "閉じる"}};
  for (const auto& b : buttons) {
    auto* button = dialog.findChild<QPushButton*>(b.id);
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
  EXPECT_FALSE(dialog.findChild<QPushButton*>("1170")->isEnabled());
  dialog.OnRec();
  EXPECT_FALSE(dialog.IsRecording());
  EXPECT_EQ(boxes.count(), 0u);

  fs::remove(folder / "KQ_R0012.wav");
  fs::remove(folder / "KQ_R0003.wav");
  CWaveFileRecDialog fresh(env());
  EXPECT_EQ(fresh.findChild<QLineEdit*>("1077")->text(), qs("KQ_R0001"));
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

TEST_F(RecordingDialogTest, SpaceWarningsShowTheirTextsOneAtATimeAndCloseThemselves) {
  CWaveFileRecDialog dialog(env());
  dialog.show();
  dialog.OnSpaceWarning(5, 0);
  ASSERT_NE(dialog.SpaceDialog(), nullptr);
  EXPECT_EQ(dialog.SpaceDialog()->objectName(), "1183");
  EXPECT_EQ(dialog.SpaceDialog()->windowTitle(), qs("ﾀﾞｲﾚｸﾄ録音"));
  EXPECT_EQ(dialog.SpaceDialog()->findChild<QLabel*>("1178")->text(), qs("録音可能時間が残り5分になりました"));
  EXPECT_TRUE(dialog.SpaceDialog()->isVisible());
  // While one is open, another is not shown.
  auto* first = dialog.SpaceDialog();
  dialog.OnSpaceWarning(kWarningDiskFull, 0);
  EXPECT_EQ(dialog.SpaceDialog(), first);
  // It closes itself.
  EXPECT_TRUE(processEventsUntil([&] { return dialog.SpaceDialog() == nullptr; }));
  // OK closes it too; the disk-full text.
  dialog.OnSpaceWarning(kWarningDiskFull, 0);
  ASSERT_NE(dialog.SpaceDialog(), nullptr);
  EXPECT_EQ(dialog.SpaceDialog()->findChild<QLabel*>("1178")->text(), qs("ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"));
  QTest::mouseClick(dialog.SpaceDialog()->findChild<QPushButton*>("1"), Qt::LeftButton);
  EXPECT_TRUE(processEventsUntil([&] { return dialog.SpaceDialog() == nullptr; }));
}

} // namespace
} // namespace quenbar::player
