// The folder and file name dialog, the move-to-folder dialog, the transfer options, the calendar,
// the date and time dialog and the coloured static, by their controls' ids.
#include <QCalendarWidget>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "player/core/settings_profile.h"
#include "player/windows/calendar_dlg.h"
#include "player/windows/date_time_dlg.h"
#include "player/windows/move_to_folder_dlg.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/option_sheet.h"
#include "player/windows/static_ex.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"
#include "proto/recusb_result.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

// Each test gets its own empty folder under the state root, named after the running test so no two
// tests share files, and removed again afterwards; message boxes and dialogs go to scripted
// runners, so no step waits on a user.
class FolderDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    dir = testing::stateRoot() / "dialogs" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Cleared first as well, so files left by an earlier run of the same test cannot make a name
    // look taken.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Creates the parent folders first; the default content keeps the file from being empty.
  void touch(const fs::path& p, const std::string& content = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
  }
  fs::path dir;
  text::ScriptedMessageBoxes boxes;
  // Members are built in declaration order and destroyed in reverse, so each runner is installed
  // only after the object it points at exists and is removed before that object goes.
  text::ScopedMessageBoxRunner useBoxes{&boxes};
  ScriptedDialogs dialogs;
  ScopedDialogRunner useDialogs{&dialogs};
  // Display names of the fixed folders in the order FolderA, FolderB, FolderC, Schedule,
  // Recording; the move test reads index 4 as Recording's text and index 0 as the tray's first
  // child.
  const FolderDisplayNames names = {"ﾌｫﾙﾀﾞA", "ﾌｫﾙﾀﾞB", "ﾌｫﾙﾀﾞC", "ｽｹｼﾞｭｰﾙ", "ﾚｺｰﾃﾞｨﾝｸﾞ"};
};

TEST_F(FolderDialogTest, NewFolderNameDropsForbiddenCharactersAndRefusesTakenAndReservedNames) {
  fs::create_directories(dir / "taken");
  CNewFolderDialog dialog;
  dialog.m_strFolder = dir.string();
  dialog.m_strReserved = names;
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.objectName(), "1185");
  EXPECT_EQ(dialog.windowTitle(), qs("新規ﾌｫﾙﾀﾞｰの作成"));
  auto* label = dialog.findChild<QLabel*>("1179");
  auto* edit = dialog.findChild<QLineEdit*>("1077");
  ASSERT_TRUE(label && edit);
  EXPECT_EQ(label->text(), qs("新規ﾌｫﾙﾀﾞｰ名："));
  EXPECT_TRUE(edit->text().isEmpty());

  // The semicolon is dropped as it is typed and reported with exactly one error box, while the
  // other letters stay.
  QTest::keyClicks(edit, "a;b");
  EXPECT_EQ(edit->text(), "ab");
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(61775));
  EXPECT_EQ(boxes.boxes()[0].style & text::kMbIconMask, text::kMbIconError);
  boxes.clear();

  // An empty name, a reserved display name and a folder that already exists each bring their own
  // message, and in every case the dialog's result stays Rejected.
  struct Row {
    const char* text;
    unsigned message;
  } rows[] = {{"", 61571}, {"ﾌｫﾙﾀﾞB", 61787}, {"taken", 61784}};
  for (const auto& r : rows) {
    edit->setText(qs(r.text));
    dialog.OnOK();
    ASSERT_EQ(boxes.count(), 1u) << r.text;
    EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(r.message));
    EXPECT_EQ(dialog.result(), QDialog::Rejected) << "the dialog stays";
    boxes.clear();
  }
  // Only a name that passes every check is accepted and copied into m_strName.
  edit->setText("fresh");
  dialog.OnOK();
  EXPECT_EQ(boxes.count(), 0u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.m_strName, "fresh");
}

// In file mode the existing name is offered for editing, and the check looks for the name plus
// ".wav" in the folder.
TEST_F(FolderDialogTest, FileNameModeRefusesANameWhoseWavFileExists) {
  touch(dir / "taken.wav");
  CNewFolderDialog dialog;
  dialog.m_strFolder = dir.string();
  dialog.m_strName = "old";
  dialog.m_bFileMode = 1;
  dialog.OnInitDialog();
  EXPECT_EQ(dialog.windowTitle(), loadString(11077));
  EXPECT_EQ(dialog.findChild<QLabel*>("1179")->text(), loadString(11078));
  auto* edit = dialog.findChild<QLineEdit*>("1077");
  EXPECT_EQ(edit->text(), "old");
  QTest::keyClicks(edit, ".x");
  EXPECT_EQ(edit->text(), "oldx") << "a period is no part of a file name here";
  // Whatever the typing reported is cleared, so the count below covers only what OnOK shows.
  boxes.clear();
  // No "taken" folder exists, only taken.wav, so the refusal comes from the file check.
  edit->setText("taken");
  dialog.OnOK();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(11079));
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  edit->setText("new");
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.m_strName, "new");
}

// Recording is given its own item outside the tray, so the tray holds five children: the three
// letter folders, Schedule and Mine, the last under its own name.
TEST_F(FolderDialogTest, MoveToFolderShowsThePlayersFoldersAndRefusesTheRootAndTheTray) {
  for (const char* d : {"FolderA", "FolderB", "FolderC", "Recording"}) fs::create_directories(dir / d);
  fs::create_directories(dir / "Schedule" / "20230230"); // no such date: shown as 1 March
  fs::create_directories(dir / "Schedule" / "20220105");
  fs::create_directories(dir / "Mine" / "deep");
  CMoveToFolderDlg dialog(dir, names);
  EXPECT_EQ(dialog.objectName(), "1030");
  EXPECT_EQ(dialog.windowTitle(), loadString(61561));
  EXPECT_EQ(dialog.findChild<QPushButton*>("1")->text(), loadString(61559));
  EXPECT_EQ(dialog.findChild<QPushButton*>("2")->text(), loadString(61558));
  auto* tree = dialog.findChild<QTreeWidget*>("1021");
  ASSERT_EQ(tree, dialog.m_pTree);
  EXPECT_EQ(dialog.m_hRoot->text(0), loadString(61454));
  EXPECT_EQ(dialog.m_hTray->text(0), loadString(61455));
  EXPECT_EQ(dialog.m_hRecording->text(0), qs(names[4]));
  EXPECT_TRUE(dialog.m_hRoot->isExpanded());
  EXPECT_TRUE(dialog.m_hTray->isExpanded());
  ASSERT_EQ(dialog.m_hTray->childCount(), 5);
  EXPECT_EQ(dialog.m_hTray->child(0)->text(0), qs(names[0]));
  EXPECT_EQ(dialog.m_hTray->child(4)->text(0), "Mine");
  // The two date folders are listed with 20220105 first, although it was created second.
  ASSERT_EQ(dialog.m_DateFolders.size(), 2u);
  EXPECT_EQ(dialog.m_DateFolders[0].strName, "20220105");
  EXPECT_EQ(dialog.m_DateFolders[1].hItem->text(0), shortDateText({2023, 3, 1}));
  EXPECT_EQ(dialog.ItemPath(dialog.m_DateFolders[1].hItem), dir / "Schedule" / "20230230");
  // A trailing separator in the asked path still finds the nested item.
  EXPECT_EQ(dialog.FindItem(dialog.m_hRoot, dir / "Mine" / "deep/"), dialog.m_hTray->child(4)->child(0));
  EXPECT_EQ(dialog.FindItem(dialog.m_hRoot, dir / "mine" / "DEEP"), nullptr); // another folder

  // With nothing selected OnOK refuses with 61560; selecting the tray itself is refused with a
  // second box; only a folder below it is accepted.
  dialog.OnOK();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(61560));
  tree->setCurrentItem(dialog.m_hTray);
  dialog.OnOK();
  EXPECT_EQ(boxes.count(), 2u);
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  tree->setCurrentItem(dialog.m_hTray->child(4)->child(0));
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // The target path is stored without the separator and points at the nested folder.
  EXPECT_EQ(dialog.m_strTargetPath, dir / "Mine" / "deep");
}

// The target folder does not exist yet; MoveFiles creates it, and the source is gone afterwards,
// so the file was moved, not copied.
TEST_F(FolderDialogTest, MoveFilesCreatesAMissingTargetFirst) {
  touch(dir / "src" / "a.wav", "a");
  CMoveToFolderDlg dialog(dir, names);
  dialog.m_strTargetPath = dir / "FolderA" / "new";
  EXPECT_TRUE(dialog.MoveFiles({(dir / "src" / "a.wav").string()}, &dialog));
  EXPECT_TRUE(fs::exists(dir / "FolderA" / "new" / "a.wav"));
  EXPECT_FALSE(fs::exists(dir / "src" / "a.wav"));
}

// The profile is written before the sheet is built, so the boxes show the stored values.
TEST_F(FolderDialogTest, OptionSheetShowsAndStoresTheTwoTransferOptions) {
  profile::writeInt("Download", "Delete", 1);
  profile::writeInt("Download", "Auto", 0);
  {
    COptionSheet sheet;
    EXPECT_EQ(sheet.windowTitle(), loadString(61525));
    EXPECT_EQ(sheet.findChild<QPushButton*>("1")->text(), "OK");
    auto* del = sheet.findChild<QCheckBox*>("1052");
    auto* autoTransfer = sheet.findChild<QCheckBox*>("1056");
    ASSERT_TRUE(del && autoTransfer);
    EXPECT_EQ(sheet.findChild<QGroupBox*>("1057")->title(), qs("削除"));
    EXPECT_EQ(sheet.findChild<QGroupBox*>("1058")->title(), qs("自動転送"));
    EXPECT_EQ(del->text(), qs("転送後に元の音声ﾌｧｲﾙを削除する"));
    EXPECT_TRUE(del->isChecked());
    EXPECT_FALSE(autoTransfer->isChecked());
    // The scripted run flips both boxes and accepts; the stored values are checked only once the
    // sheet's scope has ended.
    dialogs.queue("COptionSheet", [](QDialog& d) {
      d.findChild<QCheckBox*>("1052")->setChecked(false);
      d.findChild<QCheckBox*>("1056")->setChecked(true);
      return int(QDialog::Accepted);
    });
    EXPECT_TRUE(sheet.run());
  }
  EXPECT_EQ(profile::getInt("Download", "Delete", -1), 0);
  EXPECT_EQ(profile::getInt("Download", "Auto", -1), 1);
  {
    COptionSheet sheet;
    EXPECT_TRUE(sheet.findChild<QCheckBox*>("1056")->isChecked());
    // Unchecking and then cancelling leaves Auto at 1, as the check after this block confirms.
    dialogs.queue("COptionSheet", [](QDialog& d) {
      d.findChild<QCheckBox*>("1056")->setChecked(false);
      return int(QDialog::Rejected);
    });
    EXPECT_FALSE(sheet.run());
  }
  EXPECT_EQ(profile::getInt("Download", "Auto", -1), 1) << "Cancel writes nothing";
}

class CalendarTest : public testing::FrameTest {};

// The month calendar reads as a Japanese one: the year before the month in Japanese, the week from
// Sunday, no week numbers; and Qt's own message-box buttons are Japanese too.
TEST_F(CalendarTest, TheCalendarAndTheMessageBoxButtonsAreJapanese) {
  // The fixture's app owns the new application; the calendar works on it through this reference.
  CDictationApp& theApp = *(app = std::make_unique<CDictationApp>());
  CCalenderDialog calendar(theApp);
  calendar.SetDate(2026, 3, 5);
  QCalendarWidget* month = calendar.m_pCalendar;
  EXPECT_EQ(month->firstDayOfWeek(), Qt::Sunday);
  EXPECT_EQ(month->verticalHeaderFormat(), QCalendarWidget::NoVerticalHeader);
  auto* monthButton = month->findChild<QToolButton*>("qt_calendar_monthbutton");
  auto* yearButton = month->findChild<QToolButton*>("qt_calendar_yearbutton");
  ASSERT_TRUE(monthButton && yearButton);
  // The month and year buttons are read only after the calendar has been shown and pending events
  // processed.
  calendar.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(monthButton->text(), qs("3月"));
  EXPECT_EQ(yearButton->text(), qs("2026年"));
  EXPECT_LT(yearButton->x(), monthButton->x());
  calendar.hide();

  QMessageBox box(QMessageBox::Question, "Vossdel", "?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  for (QAbstractButton* b : box.buttons()) {
    // The mnemonic sign and the "(Y)"/"(N)" accelerator suffixes are stripped first, so only the
    // visible wording is checked for Latin letters.
    const QString text = b->text().remove('&').remove("(Y)").remove("(N)");
    EXPECT_FALSE(text.contains(QRegularExpression("[A-Za-z]"))) << text.toStdString();
  }
}

TEST_F(CalendarTest, OutOfRangeDatesClearTheResultAndExistingDatesAskBeforeMerging) {
  CDictationApp& theApp = *(app = std::make_unique<CDictationApp>());
  CCalenderDialog calendar(theApp);
  EXPECT_EQ(calendar.objectName(), "1228");
  EXPECT_EQ(calendar.windowTitle(), qs("日付の選択"));
  ASSERT_EQ(calendar.findChild<QCalendarWidget*>("1186"), calendar.m_pCalendar);
  const ExistingDate existing[] = {{2024, 1, 5}, {2024, 2, 1}};
  // The count of existing dates is set before the dates themselves.
  calendar.SetExistingCount(2);
  calendar.SetExistingDates(existing);
  calendar.SetDate(2024, 1, 1);
  EXPECT_EQ(calendar.m_pCalendar->selectedDate(), QDate(2024, 1, 1));
  EXPECT_FALSE(calendar.IsNewDate(2024, 2, 1));
  EXPECT_TRUE(calendar.IsNewDate(2024, 2, 2));

  // Beyond the clock's range: the message, the result cleared, closed with OK.
  theApp.m_bNewDateFolder = 1;
  theApp.m_nDateYear = 2000;
  calendar.m_pCalendar->setSelectedDate(QDate(2038, 1, 19));
  calendar.OnOK();
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(11058));
  EXPECT_EQ(calendar.result(), QDialog::Accepted);
  EXPECT_EQ(theApp.m_bNewDateFolder, 0);
  EXPECT_EQ(theApp.m_nDateYear, 0);
  boxes.clear();

  // An existing date: Cancel in the question keeps the calendar open on that date.
  calendar.setResult(QDialog::Rejected);
  calendar.m_pCalendar->setSelectedDate(QDate(2024, 1, 5));
  boxes.queueAnswer(text::kIdCancel);
  calendar.OnOK();
  ASSERT_EQ(boxes.count(), 1u);
  // The question names the date without zero padding.
  EXPECT_NE(boxes.boxes()[0].text.find("2024/1/5"), std::string::npos);
  EXPECT_EQ(boxes.boxes()[0].style & text::kMbTypeMask, text::kMbOkCancel);
  EXPECT_EQ(calendar.result(), QDialog::Rejected);
  EXPECT_EQ(calendar.m_pCalendar->selectedDate(), QDate(2024, 1, 5));
  boxes.queueAnswer(text::kIdOk);
  calendar.OnOK();
  EXPECT_EQ(calendar.result(), QDialog::Accepted);
  // OK in the question merges into the existing date: no new folder, but the chosen day is kept.
  EXPECT_EQ(theApp.m_bNewDateFolder, 0) << "merge";
  EXPECT_EQ(theApp.m_nDateDay, 5);

  // A date not in the existing list needs no question and asks for a new folder.
  calendar.setResult(QDialog::Rejected);
  calendar.m_pCalendar->setSelectedDate(QDate(2024, 3, 9));
  calendar.OnOK();
  EXPECT_EQ(theApp.m_bNewDateFolder, 1);
  EXPECT_EQ(theApp.m_nDateMonth, 3);
}

TEST_F(FolderDialogTest, DateTimeDialogShowsTheClockAndSendsNothingWithoutRecorders) {
  // The third field appears in neither line: the date shows the first, second and fourth fields,
  // and the time the next three.
  RecorderSystemTime fixed{2024, 3, 2, 5, 9, 7, 3, 0};
  int reported = 0;
  DateTimeEnvironment env;
  env.now = [&](RecorderSystemTime& t) {
    t = fixed;
    return true;
  };
  env.wavConnected = [] { return false; };
  env.dssConnected = [] { return false; };
  env.reportError = [&](int, int) { ++reported; };
  CDateTimeDlg dialog(env);
  EXPECT_EQ(dialog.objectName(), "1039");
  EXPECT_EQ(dialog.windowTitle(), qs("日付/時刻の送信"));
  EXPECT_EQ(dialog.findChild<QGroupBox*>("1127")->title(), qs("日付"));
  EXPECT_EQ(dialog.findChild<QGroupBox*>("1128")->title(), qs("時刻"));
  EXPECT_EQ(dialog.findChild<QLabel*>("1079")->text(), "2024/03/05");
  EXPECT_EQ(dialog.findChild<QLabel*>("1080")->text(), "09:07:03");
  EXPECT_NE(dialog.clockTimerId(), 0);
  // The clock line follows each new reading on the timer.
  fixed.second = 4;
  dialog.OnTimer();
  EXPECT_EQ(dialog.findChild<QLabel*>("1080")->text(), "09:07:04");
  // With neither recorder connected, OK accepts at once, stops the clock and reports nothing.
  dialog.OnOK();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.clockTimerId(), 0);
  EXPECT_EQ(reported, 0);

  // Only the reading is set; it fails at construction, so the error shows before any button is
  // pressed, OK is disabled, Cancel becomes the default and no clock timer runs.
  DateTimeEnvironment broken;
  broken.now = [](RecorderSystemTime&) { return false; };
  CDateTimeDlg failing(broken);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, playerStrings().load(11058));
  EXPECT_FALSE(failing.findChild<QPushButton*>("1")->isEnabled());
  EXPECT_TRUE(failing.findChild<QPushButton*>("2")->isDefault());
  EXPECT_EQ(failing.clockTimerId(), 0);
}

// Each recorder waits two seconds after its clock: the two clocks are sent side by side, off the
// window thread, so the dialog goes on showing the time and closes once both have answered; the
// errors are reported afterwards, the WAV recorder's first.
TEST_F(FolderDialogTest, DateTimeDialogSendsBothClocksAtOnceAndKeepsAnswering) {
  RecorderSystemTime fixed{2024, 3, 2, 5, 9, 7, 3, 0};
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  std::vector<std::pair<int, int>> reported;
  std::vector<std::uint16_t> sentSeconds;
  DateTimeEnvironment env;
  env.now = [&](RecorderSystemTime& t) {
    t = fixed;
    return true;
  };
  env.wavConnected = [] { return true; };
  env.dssConnected = [] { return true; };
  env.reportError = [&](int source, int code) { reported.emplace_back(source, code); };
  // Each sender counts itself in and then blocks until both are inside and the test releases them,
  // so both can only be in here at once if they run side by side.
  env.send = [&](int source, const RecorderSystemTime& t) {
    std::unique_lock lock(mutex);
    ++started;
    sentSeconds.push_back(t.second);
    changed.notify_all();
    // The time-out is only a safety net: both senders are in here together.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == 2 && release; });
    return source == 2 ? RECUSB_NOT_CONNECTED : (source == 1 ? RECUSB_NO_RESPONSE : RECUSB_OK);
  };
  CDateTimeDlg dialog(env);
  // OnOK returns while both senders are still blocked.
  dialog.OnOK();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return started == 2; }))
        << "the second clock waits for the first";
  }
  // While sending, both buttons are disabled, the result is still 0 and Escape changes nothing.
  EXPECT_TRUE(dialog.sending());
  EXPECT_EQ(dialog.result(), 0);
  EXPECT_FALSE(dialog.m_btnOK->isEnabled());
  EXPECT_FALSE(dialog.m_btnCancel->isEnabled());
  dialog.reject(); // Escape or the close box while the clocks go out
  EXPECT_EQ(dialog.result(), 0);
  // The reading changes after the send began; the clock line must pick it up while the senders
  // block.
  fixed.second = 9;
  EXPECT_TRUE(qt::testing::processEventsUntil([&] { return dialog.m_pTime->text() == "09:07:09"; }))
      << "the clock goes on meanwhile";
  EXPECT_TRUE(reported.empty());
  {
    // Set under the lock, so a sender checking its condition cannot miss it.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(qt::testing::processEventsUntil([&] { return dialog.result() == QDialog::Accepted; }));
  EXPECT_FALSE(dialog.sending());
  EXPECT_EQ(dialog.clockTimerId(), 0);
  // Both senders got second 3, not 9: the time sent is the one read when OK was pressed.
  EXPECT_EQ(sentSeconds, (std::vector<std::uint16_t>{3, 3})) << "one reading for both";
  // Source 2 is reported before source 1, each with the code its sender returned.
  EXPECT_EQ(reported, (std::vector<std::pair<int, int>>{{2, RECUSB_NOT_CONNECTED}, {1, RECUSB_NO_RESPONSE}}));
}

TEST_F(FolderDialogTest, StaticExPaintsItsSchemeAndKeepsTheFirstBackground) {
  CStaticEx label;
  label.setText("00H00M00S");
  label.resize(120, 24);
  QImage shot = label.grab().toImage();
  // The corner shows the white background; the scan below looks for a clearly blue pixel drawn by
  // the text.
  EXPECT_EQ(shot.pixelColor(1, 1), QColor(255, 255, 255));
  bool blue = false;
  for (int y = 0; y < shot.height() && !blue; ++y)
    for (int x = 0; x < shot.width() && !blue; ++x) {
      QColor c = shot.pixelColor(x, y);
      blue = c.blue() > 200 && c.red() < 120 && c.green() < 120;
    }
  EXPECT_TRUE(blue) << "blue text";
  // The label has painted already, so a later change of scheme leaves its background white.
  label.m_nColorScheme = 4;
  EXPECT_EQ(label.backgroundColor(), QColor(255, 255, 255)) << "the brush is made once";
  // A label set to scheme 4 before any painting takes the tooltip base colour as its background.
  CStaticEx tip;
  tip.m_nColorScheme = 4;
  EXPECT_EQ(tip.backgroundColor(), QToolTip::palette().color(QPalette::ToolTipBase));
}

} // namespace
} // namespace quenbar::player
