// The dialogs' rules: the settings list, the check rule, OK's write-back, the version and release
// texts, the confirmation time's combo and the icon button's geometry.
#include "lookwell/core/dialog_rules.h"

#include <gtest/gtest.h>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/testing/registry.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;
using K = SettingsRowKind;

// Collects the kinds in list order, so a whole list can be checked with one comparison.
std::vector<K> kindsOf(const std::vector<SettingsRow>& rows) {
  std::vector<K> kinds;
  for (const SettingsRow& r : rows) kinds.push_back(r.kind);
  return kinds;
}

// PendrelB, PendrelD, the duo dictation module and the player are installed, but the list has one
// single-edition row. It shows PendrelB, with its title and its program under /opt/b. No
// transcription or album row appears because neither is installed.
TEST(SettingsList, RowsFollowTheInstalledApplicationsWithTheFirstSingleEditionOnly) {
  setMachineString(kKeyPendrelB, "Path", "/opt/b");
  setMachineString(kKeyPendrelD, "Path", "/opt/d");
  setMachineString(kKeyDuoDictation, "Path", "/opt/duo-d");
  setMachineString(kKeyPlayer, "Path", "/opt/v");
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  AppFields app;
  RegisterInstalledApps(app);
  SettingsCopies copies = CopiesOf(app);
  std::vector<SettingsRow> rows = BuildSettingsRows(app, copies);
  EXPECT_EQ(kindsOf(rows), (std::vector<K>{K::kDuoDictation, K::kSingleEdition, K::kPlayer}));
  EXPECT_EQ(rows[1].title, "PendrelB");
  EXPECT_EQ(rows[1].program, "/opt/b/Quillpane.exe");
  EXPECT_EQ(rows[0].models, "GL-5100/4100,PH-6100, PH-7100, PH-6400");
  // The player row is the third one, and its fallback icon is IDI_PLAYER.
  EXPECT_EQ(rows[2].fallbackIcon, IDI_PLAYER);

  // OK writes only the PH-440 row for the single edition.
  copies.singleEdition = 1;
  // Both rows start at 0, so a write to the wrong row would show in the checks below.
  setUserDword(rowKey(kRowPH35), "AUTORUN", 0);
  setUserDword(rowKey(kRowPH440), "AUTORUN", 0);
  ApplySettingsOk(app, copies);
  EXPECT_EQ(userDword(rowKey(kRowPH440), "AUTORUN"), 1u);
  EXPECT_EQ(userDword(rowKey(kRowPH35), "AUTORUN"), 0u);
}

// Each case gives the checks before the click, the checks the list reports after it, and the
// result the rule must return. Columns follow `kinds`. In the first case, transcription becomes
// checked while dictation was remembered as checked, so dictation is unchecked. In the last case,
// rows are only unchecked: nothing is newly checked, so nothing is excluded and the result equals
// the click.
TEST(SettingsList, CheckRuleKeepsAtMostOneDictationRowChecked) {
  const std::vector<K> kinds = {K::kDuoDictation, K::kDuoTranscription, K::kSingleEdition, K::kPlayer, K::kAlbum};
  struct Case {
    std::vector<bool> before, clicked, after;
  } cases[] = {
      {{1, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {0, 1, 0, 0, 0}}, // transcription unchecks dictation
      {{1, 0, 0, 1, 0}, {1, 0, 1, 1, 0}, {0, 0, 1, 1, 0}}, // the single edition unchecks the module
      {{0, 1, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 0, 0, 0, 0}}, // dictation unchecks transcription
      {{0, 0, 1, 0, 0}, {0, 0, 1, 0, 1}, {0, 0, 1, 0, 1}}, // album: independent
      {{0, 0, 1, 1, 1}, {0, 0, 0, 0, 1}, {0, 0, 0, 0, 1}}, // unchecking excludes nothing
  };
  for (const Case& c : cases) {
    // The rule updates `remembered` in place; the check below expects it to equal the result.
    std::vector<bool> remembered = c.before;
    SettingsCopies copies;
    // The copies start from the old checks, so any change in them comes from the rule.
    copies.duoDictation = c.before[0];
    copies.duoTranscription = c.before[1];
    copies.singleEdition = c.before[2];
    std::vector<bool> states = ApplyCheckRule(kinds, remembered, c.clicked, copies);
    EXPECT_EQ(states, c.after);
    EXPECT_EQ(remembered, c.after);
    EXPECT_EQ(copies.duoDictation, c.after[0] ? 1 : 0);
    EXPECT_EQ(copies.duoTranscription, c.after[1] ? 1 : 0);
    EXPECT_EQ(copies.singleEdition, c.after[2] ? 1 : 0);
  }
}

// Both duo modules are installed and both copies are cleared. OK must then zero the PH6100 row's
// three values and the application's two duo fields.
TEST(SettingsList, OkWithBothDuoRowsUncheckedTurnsTheDuoRowOff) {
  setMachineString(kKeyDuoDictation, "Path", "/opt/duo-d");
  setMachineString(kKeyDuoTranscription, "Path", "/opt/duo-t");
  AppFields app;
  RegisterInstalledApps(app);
  SettingsCopies copies = CopiesOf(app);
  copies.duoDictation = copies.duoTranscription = 0;
  ApplySettingsOk(app, copies);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "AUTORUN"), 0u);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Dictation"), 0u);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Transcription"), 0u);
  EXPECT_EQ(app.m_nAutoRunPH6100, 0);
  EXPECT_EQ(app.m_bDuoNewModels, 0);
}

TEST(DialogTexts, VersionRuleAndReleaseText) {
  // "6.1.0" begins with 6. So the title becomes the product name "PendrelB", a blank, "Version "
  // (the part of the version line after the line break, up to its last blank) and the version's
  // first character.
  EXPECT_EQ(VersionRuleTitle("PendrelB", "6.1.0", "Lookwell\nVersion 3"), "PendrelB Version 6");
  EXPECT_EQ(VersionRuleTitle("PendrelB", "5.9", "Lookwell\nVersion 3"), "PendrelB");
  EXPECT_EQ(VersionRuleTitle("PendrelB", "", "Lookwell\nVersion 3"), "PendrelB");
  // The product name ends at the title's first blank, so " Pro" is dropped and the version's "7"
  // is appended.
  EXPECT_EQ(VersionRuleTitle("PendrelD Pro", "7", "Lookwell\nVersion 3"), "PendrelD Version 7");

  EXPECT_EQ(AboutVersionText("Quenbar Lookwell 3\nVersion 3.2.5.0", "3.2.7.1"), "Quenbar Lookwell 3\nVersion 3.2.7.1");
  EXPECT_EQ(AboutVersionText("Version 3.2.5.0", ""), "Version 3.2.5.0");
  EXPECT_EQ(AboutVersionText("NoBlank", "1"), "NoBlank");

  // A 6.0 version under PendrelB's dictation module key makes the only row, PendrelB's single
  // edition, take the version rule's title.
  setMachineString("SOFTWARE\\QUENBAR\\PendrelB\\Dictation Module\\Install", "Version", "6.0");
  setMachineString(kKeyPendrelB, "Path", "/opt/b");
  AppFields app;
  RegisterInstalledApps(app);
  SettingsCopies copies = CopiesOf(app);
  EXPECT_EQ(BuildSettingsRows(app, copies).at(0).title, "PendrelB Version 6");

  // A 100-character release is longer than what InstalledRelease reads, so it yields no text.
  setMachineString("Software\\Quenbar\\Lookwell\\Install\\Version", "Release", std::string(100, '9'));
  EXPECT_EQ(InstalledRelease(), ""); // longer than the 64 bytes read: no release text
  setMachineString("Software\\Quenbar\\Lookwell\\Install\\Version", "Release", "3.2.6.0");
  EXPECT_EQ(InstalledRelease(), "3.2.6.0");
}

TEST(DialogTexts, ConfirmTimeComboAndModelText) {
  // Seconds 1..30 map to items 0..29, i.e. seconds minus one. 0 and 31 have no item.
  EXPECT_EQ(ConfirmTimeToItem(10), 9);
  EXPECT_EQ(ConfirmTimeToItem(1), 0);
  EXPECT_EQ(ConfirmTimeToItem(30), 29);
  EXPECT_EQ(ConfirmTimeToItem(31), -1);
  EXPECT_EQ(ConfirmTimeToItem(0), -1);
  // No selection gives 0 seconds, and the last item gives 30.
  EXPECT_EQ(ItemToConfirmTime(-1), 0);
  EXPECT_EQ(ItemToConfirmTime(29), 30);
  // Item texts have two digits with a leading zero.
  EXPECT_EQ(ConfirmTimeItemText(0), "01");
  EXPECT_EQ(ConfirmTimeItemText(29), "30");

  // Only the "PH-7100" is replaced; the text after it stays unchanged.
  EXPECT_EQ(ReplaceModelText("PH-7100が接続されました。", "PH-6400"), "PH-6400が接続されました。");
  EXPECT_EQ(ReplaceModelText("PH-7100をNEW", "PH-7100/6400"), "PH-7100/6400をNEW");
  // The ten bytes are a control byte, "PH-7100", a blank and 0xff. The unprintable bytes are
  // dropped and the blank is trimmed.
  EXPECT_EQ(PrintableModel(std::string_view("\x01PH-7100 \xff", 10)), "PH-7100");
  // A model of blanks only trims to nothing.
  EXPECT_EQ(PrintableModel("        "), "");
}

// The spacing is set negative on purpose; the expected text position folds it in as the formula
// below shows.
TEST(IconButton, LayoutAndFocusInset) {
  IconButtonMetrics m;
  m.width = 200;
  m.height = 40;
  m.margin = 10;
  m.spacing = -40;
  m.hasIcon = true;
  m.iconWidth = m.iconHeight = 32;
  m.hasText = true;
  m.textWidth = 100;
  m.textHeight = 14;
  // The icon sits at the margin and is centred vertically: (40 - 32) / 2 = 4.
  IconButtonLayout l = LayoutIconButton(m);
  EXPECT_EQ(l.iconX, 10);
  EXPECT_EQ(l.iconY, 4);
  EXPECT_EQ(l.textX, (200 + 40 - 32 - 10 - 100) / 2 - 40 + 32 + 10);
  EXPECT_EQ(l.textY, 12);
  // A pushed button shifts icon and text by one pixel, so 10 becomes 11 and 12 becomes 13.
  m.pushed = true;
  IconButtonLayout p = LayoutIconButton(m);
  EXPECT_EQ(p.iconX, 11);
  EXPECT_EQ(p.textY, 13);
  m.pushed = false;
  m.hasText = false;
  // Without text the icon is centred: (200 - 32) / 2 = 84.
  EXPECT_EQ(LayoutIconButton(m).iconX, 84); // centred without text
  m.hasIcon = false;
  m.hasText = true;
  m.textWidth = 300; // wider than the button: x goes negative, as the centring gives
  // Centring 300 pixels of text in 200 gives (200 - 300) / 2 = -50.
  EXPECT_EQ(LayoutIconButton(m).textX, -50);

  // The inset is 3 for roomy buttons and drops to 2 once the height falls from 12 to 11 or the
  // width is small.
  EXPECT_EQ(FocusInset(100, 40), 3);
  EXPECT_EQ(FocusInset(100, 12), 3);
  EXPECT_EQ(FocusInset(100, 11), 2);
  EXPECT_EQ(FocusInset(8, 100), 2);
}

} // namespace
} // namespace quenbar::lookwell
