// The rows built from the installed applications: defaults of new rows, the cross-row rules
// between the dictation editions, the player's language, the album's model, user choices that
// survive a scan, damaged values and the writers.
#include "lookwell/core/app_rows.h"

#include <gtest/gtest.h>

#include "lookwell/core/testing/registry.h"

namespace quenbar::lookwell {
namespace {

using namespace testing;

// Runs the scans against the registry that the testing helpers provide. install() marks an
// application installed by writing its key's Path, and autoRun() reads a row's stored AUTORUN.
// Each test writes machine keys, then runs RegisterInstalledApps one or more times on the same
// AppFields. It checks both the user rows and the in-memory switches, including how state left by
// one scan steers the next.
void install(const char* key, const char* folder) {
  setMachineString(key, "Path", folder);
}

std::optional<std::uint32_t> autoRun(std::string_view row) {
  return userDword(rowKey(row), "AUTORUN");
}

// No RT-5 row, so PH-5 starts on and sets the single edition. Language 0 builds B-30 and not
// KQ-70. The expected bits are 0x1|0x2|0x40|0x200 = 0x243, with no INSTALLED_PLAYER because the
// KQ-70 path was never taken.
TEST(AppRows, NewRowsGetTheirProgramTitleAndDefaults) {
  install(kKeyPendrelC, "/opt/pendrel-c");
  install(kKeyPlayer, "/opt/vossdel");
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  install(kKeyTrelby, "/opt/trelby");
  AppFields app;
  RegisterInstalledApps(app);

  EXPECT_EQ(userString(rowKey(kRowPH5), "PATH"), "/opt/pendrel-c/Quillpane.exe");
  EXPECT_EQ(userString(rowKey(kRowPH5), "APPNAME"), "PendrelC (PH-5)");
  EXPECT_EQ(autoRun(kRowPH5), 1u);
  EXPECT_EQ(app.m_nAutoRunPH5, 1);
  EXPECT_EQ(app.m_nAutoRunSingleEdition, 1);
  EXPECT_EQ(userString(rowKey(kRowB30), "PATH"), "/opt/vossdel/VSL.exe");
  EXPECT_EQ(userString(rowKey(kRowB610), "PATH"), "/opt/vossdel/VSL.exe");
  EXPECT_FALSE(userKeyExists(rowKey(kRowKQ70)));
  EXPECT_EQ(app.m_nAutoRunPlayer, 1);
  EXPECT_EQ(app.m_nAutoRunGL44, 1);
  EXPECT_EQ(app.m_strPathPlayer, "/opt/vossdel/VSL.exe");
  EXPECT_EQ(app.m_nInstalledApps,
            INSTALLED_PENDREL_C | INSTALLED_PLAYER_LANG0 | INSTALLED_PLAYER_B610 | INSTALLED_TRELBY);
}

TEST(AppRows, UserChoicesSurviveAScanAndUninstalledApplicationsLoseTheirRows) {
  install(kKeyPendrelA, "/opt/pendrel-a");
  AppFields app;
  RegisterInstalledApps(app);
  // The user's AUTORUN 0 and edited PATH are what the second scan must keep.
  setUserDword(rowKey(kRowPH5100), "AUTORUN", 0);
  setUserString(rowKey(kRowPH5100), "PATH", "/elsewhere/Quillpane.exe");
  setUserDword(rowKey("Zel"), "Kept", 1);

  RegisterInstalledApps(app);
  EXPECT_EQ(autoRun(kRowPH5100), 0u);
  EXPECT_EQ(app.m_nAutoRunPH5100, 0);
  EXPECT_EQ(userString(rowKey(kRowPH5100), "PATH"), "/elsewhere/Quillpane.exe");

  // Removing the installation key deletes only the PH-5100 row; the unrelated "Zel" row stays.
  deleteMachineTree("SOFTWARE\\QUENBAR", "PendrelA");
  RegisterInstalledApps(app);
  EXPECT_FALSE(userKeyExists(rowKey(kRowPH5100)));
  EXPECT_EQ(app.m_nInstalledApps, 0u);
  EXPECT_TRUE(userKeyExists(rowKey("Zel")));
}

// The RT-5 row makes both new rows start at 0. With PH-6100 also 0, none of the four switches is
// 1, so the single edition stays 0.
TEST(AppRows, AnRt5RowMakesNewPh5AndPh5100RowsStartOff) {
  setUserDword(rowKey(kRowRT5), "AUTORUN", 1);
  install(kKeyPendrelA, "/opt/a");
  install(kKeyPendrelC, "/opt/c");
  AppFields app;
  RegisterInstalledApps(app);
  EXPECT_EQ(autoRun(kRowPH5100), 0u);
  EXPECT_EQ(autoRun(kRowPH5), 0u);
  EXPECT_EQ(app.m_nAutoRunSingleEdition, 0);
}

TEST(AppRows, PendrelDInstalledBesideAnAutoStartingDuoRowTurnsTheDuoRowOff) {
  install(kKeyDuoDictation, "/opt/duo-d");
  AppFields app;
  RegisterInstalledApps(app);
  ASSERT_EQ(autoRun(kRowPH6100), 1u);
  EXPECT_EQ(app.m_nAutoRunPH6100, 1);
  EXPECT_EQ(app.m_nDuoDictation, 1);

  // The PH-35 scan runs first, and its default switches the existing PH-6100 row off. The Duo scan
  // then reads that 0; without WMA, PH-35 is not switched off in turn.
  install(kKeyPendrelD, "/opt/pendrel-d");
  RegisterInstalledApps(app);
  EXPECT_EQ(autoRun(kRowPH35), 1u);
  EXPECT_EQ(autoRun(kRowPH6100), 0u);
  EXPECT_EQ(app.m_nAutoRunPH6100, 0);
  EXPECT_EQ(app.m_nAutoRunSingleEdition, 1);
  // The PH-35 title passes the model substitution.
  EXPECT_EQ(userString(rowKey(kRowPH35), "APPNAME"), "PendrelD (PH-35/RT-50/60)");
}

// WMA on the dictation module turns on new models. The loop sets PH-6100's AUTORUN to 1 before
// each scan, so the 0 it checks comes from the PH-35 rule and not from a stored value.
TEST(AppRows, BothDuoModulesWithNewModelsAndAnAutoStartingPh35RowGiveBothAndOffAtEveryScan) {
  install(kKeyPendrelD, "/opt/d");
  install(kKeyDuoDictation, "/opt/duo-d");
  install(kKeyDuoTranscription, "/opt/duo-t");
  setMachineDword(kKeyDuoDictationInstall, "WMA", 1);
  AppFields app;
  RegisterInstalledApps(app);
  setUserDword(rowKey(kRowPH35), "AUTORUN", 1);
  for (int scan = 0; scan < 2; ++scan) {
    setUserDword(rowKey(kRowPH6100), "AUTORUN", 1);
    RegisterInstalledApps(app);
    EXPECT_EQ(userString(rowKey(kRowPH6100), "PATH"), "BOTH") << scan;
    EXPECT_EQ(autoRun(kRowPH6100), 0u) << scan;
    EXPECT_EQ(app.m_nDuoDictation, 0);
    EXPECT_EQ(app.m_bDuoNewModels, 1);
    EXPECT_EQ(userString(rowKey(kRowPH6100), "APPNAME"), "PendrelDuo (PH-6100/PH-7100/PH-35/PH-440)");
  }
}

// A WMA of 7 also counts. The second scan hands the auto-start back to PH-440 using the new-models
// flag kept in memory from the first scan.
TEST(AppRows, DuoUninstalledWhileAutoStartingGivesTheSingleEditionBack) {
  install(kKeyPendrelB, "/opt/b");
  install(kKeyDuoDictation, "/opt/duo-d");
  setMachineDword(kKeyDuoDictationInstall, "WMA", 7);
  AppFields app;
  RegisterInstalledApps(app);
  // The new PH-6100 row took the auto-start from PendrelB.
  ASSERT_EQ(autoRun(kRowPH440), 0u);
  ASSERT_EQ(autoRun(kRowPH6100), 1u);

  deleteMachineTree("SOFTWARE\\QUENBAR", "PendrelDuo");
  RegisterInstalledApps(app);
  EXPECT_FALSE(userKeyExists(rowKey(kRowPH6100)));
  EXPECT_EQ(autoRun(kRowPH440), 1u);
  EXPECT_EQ(app.m_nAutoRunPH440, 1);
  EXPECT_EQ(app.m_nDuoDictation, 0);
  EXPECT_EQ(app.m_nDuoTranscription, 0);
}

// Dictation is missing from the row at first, so transcription stays 1. After Dictation 1 is
// stored, dictation wins in memory while the row's Transcription stays 1.
TEST(AppRows, BothDuoModulesShareOneRowAndDictationWinsInMemory) {
  install(kKeyDuoDictation, "/opt/duo-d");
  install(kKeyDuoTranscription, "/opt/duo-t");
  AppFields app;
  RegisterInstalledApps(app);
  EXPECT_EQ(userString(rowKey(kRowPH6100), "PATH"), "BOTH");
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Transcription"), 1u);
  EXPECT_EQ(app.m_nDuoTranscription, 1);
  EXPECT_EQ(app.m_strPathDuoTranscription, "/opt/duo-t/Scribpane.exe");
  EXPECT_EQ(app.m_strPathDuoDictation, "/opt/duo-d/Quillpane.exe");

  setUserDword(rowKey(kRowPH6100), "Dictation", 1);
  RegisterInstalledApps(app);
  EXPECT_EQ(app.m_nDuoDictation, 1);
  EXPECT_EQ(app.m_nDuoTranscription, 0);
  EXPECT_EQ(userDword(rowKey(kRowPH6100), "Transcription"), 1u);
}

TEST(AppRows, PlayerLanguageChangeMovesTheRowAndTurnsGl44Off) {
  install(kKeyPlayer, "/opt/v");
  setMachineDword(kKeyPlayerLanguages, "Language", 0);
  install(kKeyTrelby, "/opt/t");
  AppFields app;
  RegisterInstalledApps(app);
  ASSERT_TRUE(userKeyExists(rowKey(kRowB30)));
  ASSERT_EQ(autoRun(kRowGL44), 1u);

  // Language 1 deletes B-30 and creates KQ-70. That new row switches GL-44 off, and the Trelby
  // scan then reads the 0 back.
  setMachineDword(kKeyPlayerLanguages, "Language", 1);
  RegisterInstalledApps(app);
  EXPECT_FALSE(userKeyExists(rowKey(kRowB30)));
  EXPECT_EQ(autoRun(kRowKQ70), 1u);
  EXPECT_EQ(autoRun(kRowGL44), 0u);
  EXPECT_EQ(app.m_nAutoRunGL44, 0);
  EXPECT_EQ(app.m_strPathPlayerKq70, "/opt/t/VSL.exe"); // the Trelby scan runs last
  EXPECT_TRUE(app.m_nInstalledApps & INSTALLED_PLAYER);
}

TEST(AppRows, AlbumRowTakesItsModelFromTheLanguageAndTheWatchersModelText) {
  struct Case {
    std::optional<std::uint32_t> language;
    const char* model;
    const char* title;
  } cases[] = {{0, "", "Quenbar Corvalle (Y-3)"},
               {1, "Y-3 16", "Quenbar Corvalle (Y-60)"},
               {1, "Y-3 8", "Quenbar Corvalle (Y-30)"},
               {std::nullopt, "", "Quenbar Corvalle (Y-30)"}};
  for (const Case& c : cases) {
    // The TMX row is deleted for each case so a fresh row gets its APPNAME; an existing row would
    // be left as it is.
    deleteMachineTree("SOFTWARE\\QUENBAR", "Corvalle");
    keys::Key detector;
    keys::openKey(keys::Hive::CurrentUser, "SOFTWARE\\Quenbar\\Lookwell", keys::Access::Write, detector);
    detector.deleteTree(kRowTMX);
    install(kKeyAlbum, "/opt/cvl");
    if (c.language)
      setMachineDword(kKeyAlbumLanguages, "Language", *c.language);
    else
      setMachineString(kKeyAlbumLanguages, "Other", "x");
    AppFields app;
    RegisterInstalledApps(app, c.model);
    EXPECT_EQ(userString(rowKey(kRowTMX), "APPNAME"), c.title) << c.model;
    EXPECT_EQ(app.m_nAutoRunAlbum, 1);
  }
}

// Without the Languages key, the TMX row is created but never filled, and the second scan leaves
// it empty.
TEST(AppRows, AlbumWithoutLanguageKeyLeavesAnEmptyRow) {
  install(kKeyAlbum, "/opt/cvl");
  AppFields app;
  RegisterInstalledApps(app);
  EXPECT_TRUE(userKeyExists(rowKey(kRowTMX)));
  EXPECT_FALSE(userString(rowKey(kRowTMX), "PATH"));
  EXPECT_EQ(app.m_nAutoRunAlbum, 0);
  RegisterInstalledApps(app);
  EXPECT_FALSE(userString(rowKey(kRowTMX), "PATH"));
}

TEST(AppRows, DamagedValuesReadAsTheirDefaults) {
  install(kKeyPendrelC, "/opt/c");
  AppFields app;
  RegisterInstalledApps(app);
  // AUTORUN stored as text, a path too long for the launchers' buffer.
  setUserString(rowKey(kRowPH5), "AUTORUN", "1");
  // The 301-character path exceeds the launchers' 260-byte buffer, so ReadRowPath gives "".
  setUserString(rowKey(kRowPH5), "PATH", "/" + std::string(300, 'p'));
  RegisterInstalledApps(app);
  EXPECT_EQ(app.m_nAutoRunPH5, 0);
  EXPECT_EQ(ReadRowPath(kRowPH5), "");
  // A Path whose installation value is not text counts as no program.
  setMachineDword(kKeyPendrelD, "Path", 5);
  EXPECT_EQ(InstalledProgram(kKeyPendrelD, kProgramDictation), "");
}

// The first scan skips the dictation scans and resets the mode, so only the second scan creates
// the PH-5 row.
TEST(AppRows, UnloadModeSkipsTheDictationScansOnce) {
  install(kKeyPendrelC, "/opt/c");
  AppFields app;
  app.m_nMode = kModeUnload;
  RegisterInstalledApps(app);
  EXPECT_FALSE(userKeyExists(rowKey(kRowPH5)));
  EXPECT_EQ(app.m_nMode, kModeNormal);
  RegisterInstalledApps(app);
  EXPECT_TRUE(userKeyExists(rowKey(kRowPH5)));
}

TEST(AppRows, WritersTouchOnlyExistingRows) {
  install(kKeyPlayer, "/opt/v");
  // Language 3 builds KQ-70 rather than B-30, so the player writer goes to KQ-70 and B-610/930,
  // while the PH-5 writer finds no row to write.
  setMachineDword(kKeyPlayerLanguages, "Language", 3);
  AppFields app;
  RegisterInstalledApps(app);
  app.m_nAutoRunPlayer = 0;
  app.m_nAutoRunPH5 = 1;
  ModelSettingsWriterPlayer(app);
  ModelSettingsWriterPH5(app);
  EXPECT_EQ(autoRun(kRowKQ70), 0u);
  EXPECT_EQ(autoRun(kRowB610), 0u);
  EXPECT_FALSE(userKeyExists(rowKey(kRowPH5)));
}

TEST(AppRows, StartupConfirmSettingsDefaultAndKeepAStoredZero) {
  AppFields app;
  // The 3 set here must become 10, because a missing row resets both fields to their defaults.
  app.m_nConfirmTime = 3;
  ReadStartupConfirmSettings(app);
  EXPECT_EQ(app.m_nStartupConfirm, 0);
  EXPECT_EQ(app.m_nConfirmTime, 10);
  app.m_nConfirmTime = 0;
  WriteStartupConfirmSettings(app); // no row: nothing written
  EXPECT_FALSE(userKeyExists(rowKey(kRowPH6100)));

  // Writing a value creates the row, so the stored Confirm Time of 0 must read back as 0 rather
  // than as the default 10.
  setUserDword(rowKey(kRowPH6100), "AUTORUN", 1);
  app.m_nStartupConfirm = 1;
  WriteStartupConfirmSettings(app);
  AppFields again;
  ReadStartupConfirmSettings(again);
  EXPECT_EQ(again.m_nStartupConfirm, 1);
  EXPECT_EQ(again.m_nConfirmTime, 0);
}

} // namespace
} // namespace quenbar::lookwell
