// The detector's dialogs on the offscreen platform: the settings list and its check rule, what OK
// and Cancel write, Update, the Advanced dialog's combo and check box, the About release text,
// the start confirmation's time-out and key or click, and the application-select dialog's keys
// and close box.
#include "lookwell/windows/detector_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/detector_strings.h"
#include "lookwell/core/testing/registry.h"
#include "lookwell/windows/detector_ids.h"
#include "platform/qt/qt_test_app.h"

namespace quenbar::lookwell {
namespace {

using namespace lookwell::testing;

// Looks a control up by the objectName its resource id gives it (the id as a decimal string); when
// none is found the current test records a failure and null is returned.
template <class T> T* control(QWidget& dialog, unsigned id) {
  T* found = dialog.findChild<T*>(ControlName(id));
  EXPECT_NE(found, nullptr) << "control " << id;
  return found;
}

// Runs `dialog` modally while `action` works it from inside its own loop.
int execWith(QDialog& dialog, std::function<void()> action) {
  // The zero-delay single shot is queued before exec() but only fires once exec() runs the
  // dialog's own event loop, so the action works a shown, modal dialog; with the dialog as its
  // context the action is dropped if the dialog goes first.
  QTimer::singleShot(0, &dialog, std::move(action));
  return dialog.exec();
}

// Marks an application as installed by writing its folder as the Path value under the machine key
// `key`, so a scan that runs afterwards can find it.
void install(const char* key, const char* folder) {
  setMachineString(key, "Path", folder);
}

// Each test starts with both PendrelDuo modules, both Pendrel editions and the player registered
// and the player's language set to 0, then scans once into `app`; dialogs open on the rows that
// scan produced.
class SettingsDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    install(kKeyDuoDictation, "/opt/duo-d");
    install(kKeyDuoTranscription, "/opt/duo-t");
    install(kKeyPendrelB, "/opt/pendrel-b");
    install(kKeyPendrelD, "/opt/pendrel-d");
    install(kKeyPlayer, "/opt/vossdel");
    setMachineDword(kKeyPlayerLanguages, "Language", 0);
    // The scan runs after every install, so its rows reflect all five keys; a key installed later
    // shows only after another scan, as the Update test does through its rescan callback.
    RegisterInstalledApps(app);
  }

  // The rows' texts in list order, so a whole list can be compared at once.
  static std::vector<std::string> titles(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  // Each row's check state in list order; true only for Qt::Checked.
  static std::vector<bool> checks(QListWidget* list) {
    std::vector<bool> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->checkState() == Qt::Checked);
    return out;
  }
  // Sets a row's check state directly, as a click on its box would; the dialog's check rule reacts
  // to that change, which is what the Step table observes.
  static void setCheck(QListWidget* list, int row, bool on) {
    list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }

  AppFields app;
};

TEST_F(SettingsDialogTest, ListsTheInstalledApplicationsAndKeepsAtMostOneDictationRowChecked) {
  DeviceSettingsDialog dialog(app, {});
  QListWidget* list = control<QListWidget>(dialog, IDC_APP_LIST);
  // PendrelB and PendrelD are both installed: only PendrelB's row is shown.
  ASSERT_EQ(titles(list), (std::vector<std::string>{"PendrelDuo Dictation Module", "PendrelDuo Transcription Module",
                                                    "PendrelB", "Vossdel"}));
  EXPECT_TRUE(
      control<QLineEdit>(dialog, IDC_MODELS)->text().endsWith(QString::fromStdString(DetectorString(IDS_MODELS_DUO))));
  // The Advanced button exists in this dialog but is hidden, so only its visibility, not its
  // presence, tells.
  EXPECT_FALSE(control<QPushButton>(dialog, IDC_ADVANCED)->isVisibleTo(&dialog));

  struct Step {
    int row;
    bool on;
    std::vector<bool> after;
  };
  // Each `after` is the whole check list after that one change; checks(list)[3] is read while the
  // array is built, before any step runs, so the first three steps expect the player row to keep
  // its starting state.
  const Step steps[] = {
      {0, true, {true, false, false, checks(list)[3]}},
      {1, true, {false, true, false, checks(list)[3]}}, // transcription takes over from dictation
      {2, true, {false, false, true, checks(list)[3]}}, // the single edition unchecks both modules
      {3, false, {false, false, true, false}},          // the player is independent
      {3, true, {false, false, true, true}},
      {2, false, {false, false, false, true}},
  };
  // Steps run in order and build on each other: step two checks row 1 while row 0 is on, and the
  // rule leaves only row 1 on.
  for (const Step& step : steps) {
    setCheck(list, step.row, step.on);
    EXPECT_EQ(checks(list), step.after) << "row " << step.row << (step.on ? " checked" : " unchecked");
  }
}

TEST_F(SettingsDialogTest, OkWritesTheShownEditionsRowsAndCancelWritesNothing) {
  // PendrelD's row is switched on before any dialog opens; it is not shown, so the OK below must
  // leave this 1 untouched.
  setUserDword(rowKey(kRowPH35), "AUTORUN", 1);
  {
    // Scoped so this dialog is gone before the second one is built on the same `app`.
    DeviceSettingsDialog dialog(app, {});
    QListWidget* list = control<QListWidget>(dialog, IDC_APP_LIST);
    setCheck(list, 0, true);
    setCheck(list, 3, false);
    // Cancel after two changes: the stored value checked next must still read 1.
    control<QPushButton>(dialog, IDCANCEL_CONTROL)->click();
    EXPECT_EQ(dialog.result(), kDialogCancel);
  }
  EXPECT_EQ(userDword(rowKey(kRowB30), "AUTORUN"), 1u);

  DeviceSettingsDialog dialog(app, {});
  QListWidget* list = control<QListWidget>(dialog, IDC_APP_LIST);
  // The stored switches show as they are: the scan left the transcription module and PendrelB on.
  EXPECT_EQ(checks(list), (std::vector<bool>{false, true, true, true}));
  // Unchecking and then checking row 2 runs the rule again; with row 1 on, that clears both module
  // rows.
  setCheck(list, 2, false);
  setCheck(list, 2, true); // PendrelB checked again: both PendrelDuo rows end unchecked
  setCheck(list, 3, false);
  // OK writes a 0 or 1 for each shown row and copies the player and single-edition switches into
  // `app`, as the expectations below read back.
  control<QPushButton>(dialog, IDOK_CONTROL)->click();
  EXPECT_EQ(dialog.result(), kDialogOk);

  EXPECT_EQ(userDword(rowKey(kRowPH6100), "AUTORUN"), 0u);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Dictation"), 0u);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Transcription"), 0u);
  EXPECT_EQ(userDword(rowKey(kRowPH440), "AUTORUN"), 1u);
  EXPECT_EQ(userDword(rowKey(kRowPH35), "AUTORUN"), 1u) << "PendrelD's row is not the one shown";
  EXPECT_EQ(userDword(rowKey(kRowB30), "AUTORUN"), 0u);
  // Row 3 was unchecked, so the player's switch is 0; row 2 is checked, so the single-edition
  // switch is 1.
  EXPECT_EQ(app.m_nAutoRunPlayer, 0);
  EXPECT_EQ(app.m_nAutoRunSingleEdition, 1);
}

TEST_F(SettingsDialogTest, UpdateRescansAndShowsANewlyInstalledApplication) {
  int scans = 0;
  // The callback counts its calls and scans again, so the key installed after the dialog opened
  // reaches the list.
  DeviceSettingsDialog dialog(app, [&] {
    ++scans;
    RegisterInstalledApps(app);
  });
  QListWidget* list = control<QListWidget>(dialog, IDC_APP_LIST);
  // Four rows, not five: PendrelD is hidden behind PendrelB.
  ASSERT_EQ(list->count(), 4);
  install(kKeyAlbum, "/opt/corvalle");
  // Update calls the callback exactly once and refills the list, which now ends with the new row
  // at index 4.
  control<QPushButton>(dialog, IDC_UPDATE)->click();
  EXPECT_EQ(scans, 1);
  ASSERT_EQ(list->count(), 5);
  EXPECT_EQ(list->item(4)->text().toStdString(), "Quenbar Corvalle");
  // The rule still works on the refilled list.
  setCheck(list, 1, true);
  EXPECT_EQ(checks(list)[0], false);
}

TEST_F(SettingsDialogTest, AClickOnARowShowsItsModels) {
  DeviceSettingsDialog dialog(app, {});
  // Shown so the list is laid out; visualItemRect of an unshown list would not give a point the
  // click could hit.
  dialog.show();
  QListWidget* list = control<QListWidget>(dialog, IDC_APP_LIST);
  QRect rect = list->visualItemRect(list->item(3));
  // The click goes to the viewport, where the list takes its mouse events; clicking row 3 switches
  // the models field to the player's models.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  EXPECT_EQ(control<QLineEdit>(dialog, IDC_MODELS)->text().toStdString(), DetectorString(IDS_MODELS_PLAYER));
}

TEST(AdvancedDialog, AnOutOfRangeTimeLeavesNoSelectionAndOkStoresZero) {
  qt::testing::testApp();
  // 31 is one past the combo's last item, 30.
  setUserDword(rowKey(kRowPH6100), "Confirm Time", 31);
  setUserDword(rowKey(kRowPH6100), "Startup Confirm", 0);
  AppFields app;
  ReadStartupConfirmSettings(app);
  AdvancedSettingDialog dialog(app);
  auto* combo = control<QComboBox>(dialog, IDC_CONFIRM_TIME);
  // Items run 01 to 30, so a time t sits at index t − 1; 31 has no index and the combo shows no
  // selection (-1).
  EXPECT_EQ(combo->count(), 30);
  EXPECT_EQ(combo->itemText(0), "01");
  EXPECT_EQ(combo->itemText(29), "30");
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_TRUE(control<QLabel>(dialog, IDC_STARTUP_CONFIRM_TEXT)->text().startsWith("PH-7100/6400を"));
  // With no selection OK stores 0, both in `app` and in the stored value, instead of keeping 31.
  control<QPushButton>(dialog, IDOK_CONTROL)->click();
  EXPECT_EQ(app.m_nConfirmTime, 0);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Confirm Time"), 0u);
}

TEST(AdvancedDialog, TheCheckBoxCountsAtOnceAndOkStoresTheChosenTime) {
  qt::testing::testApp();
  setUserDword(rowKey(kRowPH6100), "Confirm Time", 5);
  AppFields app;
  ReadStartupConfirmSettings(app);
  {
    AdvancedSettingDialog dialog(app);
    // Time 5 shows as index 4 (5 − 1).
    EXPECT_EQ(control<QComboBox>(dialog, IDC_CONFIRM_TIME)->currentIndex(), 4);
    control<QCheckBox>(dialog, IDC_STARTUP_CONFIRM)->click();
    control<QPushButton>(dialog, IDCANCEL_CONTROL)->click();
  }
  EXPECT_EQ(app.m_nStartupConfirm, 1) << "Cancel does not undo the click in memory";
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Startup Confirm").value_or(0), 0u) << "but nothing was written";

  // A fresh dialog reads the in-memory switch, so it opens checked although nothing was stored.
  AdvancedSettingDialog dialog(app);
  EXPECT_TRUE(control<QCheckBox>(dialog, IDC_STARTUP_CONFIRM)->isChecked());
  // Index 29 is the last item, "30", so OK stores 30.
  control<QComboBox>(dialog, IDC_CONFIRM_TIME)->setCurrentIndex(29);
  control<QPushButton>(dialog, IDOK_CONTROL)->click();
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Confirm Time"), 30u);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Startup Confirm"), 1u);
}

TEST(AboutDialog, ShowsTheInstalledRelease) {
  qt::testing::testApp();
  {
    AboutDialog dialog;
    // With no release stored, the label shows 3.2.5.0.
    EXPECT_EQ(control<QLabel>(dialog, IDC_ABOUT_VERSION)->text(), "Quenbar Lookwell 3\nVersion 3.2.5.0");
  }
  // Writing the release value changes only dialogs built afterwards; the next one shows 3.4.1.7.
  setMachineString("Software\\Quenbar\\Lookwell\\Install\\Version", "Release", "3.4.1.7");
  AboutDialog dialog;
  EXPECT_EQ(control<QLabel>(dialog, IDC_ABOUT_VERSION)->text(), "Quenbar Lookwell 3\nVersion 3.4.1.7");
}

TEST(StartConfirmDialog, EndsByItselfWithoutStartAndStartsOnAKeyOrAClick) {
  qt::testing::testApp();
  {
    StartConfirmDialog dialog(1, "PH-6400");
    EXPECT_EQ(control<QLabel>(dialog, IDC_CONFIRM_MODEL)->text(), "PH-6400が接続されました。");
    // With a 1-second time-out and no input, exec() ends by itself with Cancel.
    EXPECT_EQ(dialog.exec(), kDialogCancel);
  }
  {
    StartConfirmDialog dialog(30, "");
    // An empty model still names PH-7100 in the label.
    EXPECT_EQ(control<QLabel>(dialog, IDC_CONFIRM_MODEL)->text(), "PH-7100が接続されました。");
    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_A); }), kDialogOk);
  }
  {
    StartConfirmDialog dialog(30, "");
    QLabel* text = control<QLabel>(dialog, IDC_CONFIRM_MESSAGE);
    // Even a right click on the message label, not on the dialog, ends with OK.
    EXPECT_EQ(execWith(dialog, [&] { QTest::mouseClick(text, Qt::RightButton); }), kDialogOk);
  }
  {
    // Esc is a key like any other here: it starts.
    StartConfirmDialog dialog(30, "");
    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), kDialogOk);
  }
}

TEST(AppSelectDialog, EscAndTheCloseBoxChooseNeitherAndEnterPressesTheFocusedButton) {
  qt::testing::testApp();
  {
    AppSelectDialog dialog;
    // Esc goes through reject(), which gives kDialogNeither rather than the usual Cancel.
    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Escape); }), kDialogNeither);
  }
  {
    AppSelectDialog dialog;
    EXPECT_EQ(execWith(dialog, [&] { dialog.close(); }), kDialogNeither);
  }
  {
    AppSelectDialog dialog;
    // The button with the Cancel id is the transcription choice; Return on it ends the dialog with
    // that id, 2.
    auto* transcription = control<CIconButton>(dialog, IDCANCEL_CONTROL);
    EXPECT_EQ(execWith(dialog,
                       [&] {
                         transcription->setFocus();
                         QTest::keyClick(transcription, Qt::Key_Return);
                       }),
              kDialogCancel);
  }
  {
    AppSelectDialog dialog;
    auto* dictation = control<CIconButton>(dialog, IDOK_CONTROL);
    EXPECT_TRUE(dictation->hasIcon());
    EXPECT_EQ(dictation->margin(), 10);
    // The dialog gives the dictation button a margin of 10 and a negative spacing of -40.
    EXPECT_EQ(dictation->spacing(), -40);
    // The keypad Enter presses the button just as Return does, ending with its id, 1.
    EXPECT_EQ(execWith(dialog, [&] { QTest::keyClick(dictation, Qt::Key_Enter); }), kDialogOk);
  }
}

TEST(IconButton, AnUnknownIconLeavesTheButtonWithoutOne) {
  qt::testing::testApp();
  CIconButton button("x");
  // 4242 has no drawn icon, so SetIcon returns 0 and leaves the button without one; 109 has one
  // and returns 1.
  EXPECT_EQ(button.SetIcon(4242, 32, 32), 0);
  EXPECT_FALSE(button.hasIcon());
  EXPECT_EQ(button.SetIcon(109, 32, 32), 1);
  EXPECT_TRUE(button.hasIcon());
}

} // namespace
} // namespace quenbar::lookwell
