// The per-model rows: the scans that bring them in line with the installed applications, the
// writers of the settings dialog and the start-confirmation settings.
#include "lookwell/core/app_rows.h"

#include <filesystem>

#include "lookwell/core/detector_mode.h"
#include "lookwell/core/detector_strings.h"
#include "platform/keys/key.h"

namespace quenbar::lookwell {
namespace {

using keys::Access;
using keys::Hive;
using keys::Key;

// The launchers read program paths into a buffer of this size, terminating NUL included.
constexpr std::size_t kPathCapacity = 260;

// Keeps the per-model rows under the detector key in the user hive in line with the installation
// keys in the machine hive. RegisterInstalledApps runs the scans in a fixed order. Each scan
// deletes its row when the installation key is gone. Otherwise it records the program path and
// installed bit in AppFields, then either keeps an existing row's AUTORUN or creates the row with
// APPNAME, PATH and a default AUTORUN. Defaults of new rows can switch other existing rows off,
// and later scans read those values back. The writers and the start-confirmation functions only
// touch rows that already exist.
std::string rowPath(std::string_view row) {
  std::string path(kDetectorKey);
  path += '\\';
  path += row;
  return path;
}

bool openMachine(std::string_view path, Key& key) {
  // Read access is enough: success is used as the test that an installation key exists.
  return keys::openKey(Hive::LocalMachine, path, Access::Read, key) == keys::kErrorSuccess;
}

bool openRow(std::string_view row, Key& key) {
  // Opens only an existing row, so failure tells the scans and writers that the row is new or
  // missing.
  return keys::openKey(Hive::CurrentUser, rowPath(row), Access::Write, key) == keys::kErrorSuccess;
}

bool createRow(std::string_view row, Key& key) {
  // Called only after openRow failed, so it is what gives a new row its defaults.
  return keys::createKey(Hive::CurrentUser, rowPath(row), Access::Write, key) == keys::kErrorSuccess;
}

void deleteRow(std::string_view row) {
  Key detector;
  // When the detector key cannot be opened, nothing is deleted.
  if (keys::openKey(Hive::CurrentUser, kDetectorKey, Access::Write, detector) == keys::kErrorSuccess)
    detector.deleteTree(row);
}

int readDwordOr(const Key& key, std::string_view name, int fallback) {
  std::uint32_t value = 0;
  // Any failed read gives the fallback: a missing value, or one not stored as a DWORD (the tests'
  // text AUTORUN "1" reads as 0).
  return key.readDword(name, value) == keys::kErrorSuccess ? static_cast<int>(value) : fallback;
}

// Sets the AUTORUN of a row when the row exists.
void setRowAutoRun(std::string_view row, int value) {
  Key key;
  // A missing row is not created, so cross-row rules only affect rows that were already built.
  if (openRow(row, key)) key.setDword("AUTORUN", static_cast<std::uint32_t>(value));
}

// Whether the value can be read into 4 bytes.
bool holdsWma(std::string_view installKey) {
  Key key;
  if (!openMachine(installKey, key)) return false;
  std::uint8_t buffer[4];
  std::uint32_t size = sizeof buffer;
  keys::ValueType type{};
  // Only success counts; the type and the bytes read are ignored, so a WMA of 1 or 7 both mean the
  // new models.
  return key.queryValue("WMA", &type, buffer, &size) == keys::kErrorSuccess;
}

std::string joinProgram(const std::string& folder, std::string_view programFile) {
  // An empty folder yields "" rather than a bare program name; otherwise the native join gives,
  // for example, "/opt/pendrel-c" + "Quillpane.exe" = "/opt/pendrel-c/Quillpane.exe".
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / std::string(programFile)).string();
}

// Replaces every "RT-5" of a title by "RT-50/60".
std::string modelSubstitution(std::string title) {
  static constexpr std::string_view kFrom = "RT-5", kTo = "RT-50/60";
  // The search resumes after the inserted text, so the "RT-5" inside "RT-50/60" is not replaced
  // again; "X (RT-5)" becomes "X (RT-50/60)" in one pass.
  for (std::size_t at = title.find(kFrom); at != std::string::npos; at = title.find(kFrom, at + kTo.size()))
    title.replace(at, kFrom.size(), kTo);
  return title;
}

// Puts `value` where the text has "%s" (literally; the text is never used as a format).
std::string substitute(std::string text, std::string_view value) {
  // Only the first "%s" is replaced; text without one comes back unchanged.
  if (std::size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string duoTitle(const AppFields& app) {
  // The new-models flag wins. Otherwise the title depends on whether this run's earlier PendrelD
  // or PendrelB scans set their bits.
  if (app.m_bDuoNewModels == 1) return DetectorString(IDS_TITLE_PH6100_NEW_MODELS);
  if (app.m_nInstalledApps & (INSTALLED_PENDREL_D | INSTALLED_PENDREL_B))
    return DetectorString(IDS_TITLE_PH6100_WITH_SINGLE);
  return DetectorString(IDS_TITLE_PH6100);
}

// One single-edition row: its name, installation key, program file, title string, installed bit,
// the AppFields path it fills and whether its title is rewritten.
struct SingleRow {
  const char* row;
  const char* installKey;
  const char* program;
  unsigned title;
  std::uint32_t bit;
  // Rows can share a field: B-610/930 and B-30 both fill m_strPathPlayer, GL-44 and KQ-70 both
  // fill m_strPathPlayerKq70; the later scan's value stays.
  std::string AppFields::*pathField;
  bool rewriteTitle; // PH-35, PH-440: APPNAME at every scan, through the model substitution
};

std::string titleOf(const SingleRow& r) {
  std::string title = DetectorString(r.title);
  return r.rewriteTitle ? modelSubstitution(std::move(title)) : title;
}

// Steps 2 to 4 of a single-row scan (the application is installed). `defaults` writes the new
// row's AUTORUN and further effects and returns the AUTORUN written. *created tells a new row.
template <typename Defaults>
int scanInstalledRow(AppFields& app, const SingleRow& r, Defaults defaults, bool* created = nullptr) {
  // The path and bit are recorded before the row is touched, so they are set even when the row
  // cannot be opened or created; a missing Path value gives "".
  app.*(r.pathField) = InstalledProgram(r.installKey, r.program);
  app.m_nInstalledApps |= r.bit;
  if (created) *created = false;
  Key row;
  // On an existing row, the user's AUTORUN and PATH are kept; a missing or non-DWORD AUTORUN reads
  // as 0.
  if (openRow(r.row, row)) {
    if (r.rewriteTitle) row.setString("APPNAME", titleOf(r));
    return readDwordOr(row, "AUTORUN", 0);
  }
  // When creation fails, 0 is returned and the defaults never run, so no other row is switched
  // off.
  if (!createRow(r.row, row)) return 0;
  if (created) *created = true;
  row.setString("APPNAME", titleOf(r));
  row.setString("PATH", app.*(r.pathField));
  // The defaults run after APPNAME and PATH are written and before AUTORUN is stored with their
  // result.
  int autoRun = defaults();
  row.setDword("AUTORUN", static_cast<std::uint32_t>(autoRun));
  return autoRun;
}

bool installed(std::string_view installKey) {
  Key key;
  // The key alone counts, even when its Path value is missing.
  return openMachine(installKey, key);
}

template <typename Defaults> int scanSingleRow(AppFields& app, const SingleRow& r, Defaults defaults) {
  if (!installed(r.installKey)) {
    // Deleting drops the user's choice, so a reinstall later creates the row again with defaults.
    deleteRow(r.row);
    return 0;
  }
  return scanInstalledRow(app, r, defaults);
}

int newDictationDefault() {
  // A new PH-5 or PH-5100 row starts off when an RT-5 row exists, and on otherwise.
  return RowExists(kRowRT5) ? 0 : 1;
}

const SingleRow kRowPendrelC{
    kRowPH5, kKeyPendrelC, kProgramDictation, IDS_TITLE_PH5, INSTALLED_PENDREL_C, &AppFields::m_strPathPendrelC, false};
const SingleRow kRowPendrelA{
    kRowPH5100, kKeyPendrelA, kProgramDictation, IDS_TITLE_PH5100, INSTALLED_PENDREL_A, &AppFields::m_strPathPendrelA,
    false};
const SingleRow kRowPendrelD{
    kRowPH35, kKeyPendrelD, kProgramDictation, IDS_TITLE_PH35, INSTALLED_PENDREL_D, &AppFields::m_strPathPendrelD,
    true};
const SingleRow kRowPendrelB{
    kRowPH440, kKeyPendrelB, kProgramDictation, IDS_TITLE_PH440, INSTALLED_PENDREL_B, &AppFields::m_strPathPendrelB,
    true};
// GL-44 fills the same path field as the KQ-70 row; RegisterInstalledApps scans it after the
// player, so its path is the one kept.
const SingleRow kRowTrelby{
    kRowGL44, kKeyTrelby, kProgramPlayer, IDS_TITLE_GL44, INSTALLED_TRELBY, &AppFields::m_strPathPlayerKq70, false};
const SingleRow kRowPlayerB610{
    kRowB610, kKeyPlayer, kProgramPlayer, IDS_TITLE_PLAYER, INSTALLED_PLAYER_B610, &AppFields::m_strPathPlayer, false};
const SingleRow kRowPlayerB30{
    kRowB30, kKeyPlayer, kProgramPlayer, IDS_TITLE_PLAYER, INSTALLED_PLAYER_LANG0, &AppFields::m_strPathPlayer, false};
const SingleRow kRowPlayerKq70{
    kRowKQ70, kKeyPlayer, kProgramPlayer, IDS_TITLE_PLAYER, INSTALLED_PLAYER, &AppFields::m_strPathPlayerKq70, false};

} // namespace

std::string InstalledProgram(std::string_view installKey, std::string_view programFile) {
  Key key;
  // A missing installation key and an unreadable Path (for example one stored as a DWORD) both
  // give "".
  if (!openMachine(installKey, key)) return {};
  std::string folder;
  if (key.readString("Path", folder, kPathCapacity) != keys::kErrorSuccess) return {};
  return joinProgram(folder, programFile);
}

bool RowExists(std::string_view row) {
  Key key;
  // Opened for reading only; a row counts as existing even when it holds no values.
  return keys::openKey(Hive::CurrentUser, rowPath(row), Access::Read, key) == keys::kErrorSuccess;
}

int ReadRowAutoRun(std::string_view row) {
  Key key;
  // A missing row and a missing AUTORUN both read as 0.
  if (keys::openKey(Hive::CurrentUser, rowPath(row), Access::Read, key) != keys::kErrorSuccess) return 0;
  return readDwordOr(key, "AUTORUN", 0);
}

std::string ReadRowPath(std::string_view row) {
  Key key;
  std::string path;
  if (keys::openKey(Hive::CurrentUser, rowPath(row), Access::Read, key) != keys::kErrorSuccess) return {};
  // Both failures give "", so callers cannot tell a missing row from an unreadable Path.
  if (key.readString("Path", path, kPathCapacity) != keys::kErrorSuccess) return {};
  return path;
}

int ScanPendrelC(AppFields& app) {
  return scanSingleRow(app, kRowPendrelC, newDictationDefault);
}

int ScanPendrelA(AppFields& app) {
  return scanSingleRow(app, kRowPendrelA, newDictationDefault);
}

int ScanPendrelD(AppFields& app) {
  // A new PH-35 row switches an existing PH-6100 row off in the registry. ScanPendrelDuo, which
  // runs later, reads that 0 into m_nAutoRunPH6100.
  return scanSingleRow(app, kRowPendrelD, [] {
    setRowAutoRun(kRowPH6100, 0);
    return 1;
  });
}

int ScanPendrelB(AppFields& app) {
  return scanSingleRow(app, kRowPendrelB, [] {
    setRowAutoRun(kRowPH6100, 0);
    return 1;
  });
}

int ScanTrelbyPlayer(AppFields& app) {
  // A new GL-44 row switches an existing KQ-70 row off.
  return scanSingleRow(app, kRowTrelby, [&app] {
    setRowAutoRun(kRowKQ70, 0);
    app.m_nAutoRunPlayer = 0;
    return 1;
  });
}

int ScanPlayerB610(AppFields& app) {
  // All three player rows follow the same installation key. Here the B-610/930 row is built with
  // no language check and defaults to on.
  if (!installed(kKeyPlayer)) {
    deleteRow(kRowB610);
    deleteRow(kRowB30);
    deleteRow(kRowKQ70);
    return 0;
  }
  return scanInstalledRow(app, kRowPlayerB610, [] { return 1; });
}

int ScanPlayer(AppFields& app) {
  if (!installed(kKeyPlayer)) {
    deleteRow(kRowB30);
    deleteRow(kRowKQ70);
    return 0;
  }
  Key languages;
  // Without the Languages key, 0 is returned and the rows, path and bit stay as they were.
  if (!openMachine(kKeyPlayerLanguages, languages)) return 0;
  // A missing Language value counts as a language other than 0: the KQ-70 row remains.
  if (readDwordOr(languages, "Language", 1) == 0) return scanInstalledRow(app, kRowPlayerB30, [] { return 1; });
  // Any language but 0 moves the player to KQ-70: the B-30 row goes and the KQ-70 row is kept or
  // created.
  deleteRow(kRowB30);
  bool created = false;
  int result = scanInstalledRow(
      app, kRowPlayerKq70, [] { return 1; }, &created);
  // Only a newly created KQ-70 row switches GL-44 off. ScanTrelbyPlayer then reads the existing
  // GL-44 row's 0, so the user's later choice survives.
  if (created) {
    app.m_nAutoRunGL44 = 0;
    setRowAutoRun(kRowGL44, 0);
  }
  return result;
}

int ScanAlbum(AppFields& app, std::string_view tmxModelText) {
  if (!installed(kKeyAlbum)) {
    deleteRow(kRowTMX);
    return 0;
  }
  // The bit and path are set before the row is checked, as in the single-row scans.
  app.m_nInstalledApps |= INSTALLED_CORVALLE;
  app.m_strPathAlbum = InstalledProgram(kKeyAlbum, kProgramAlbum);
  Key row;
  if (openRow(kRowTMX, row)) return readDwordOr(row, "AUTORUN", 0);
  // The row is created before the Languages key is read. If that read fails, the row stays empty,
  // and later scans find it existing with AUTORUN read as 0.
  if (!createRow(kRowTMX, row)) return 0;
  Key languages;
  if (!openMachine(kKeyAlbumLanguages, languages)) return 0;
  // Language 0 gives "Y-3". Any other language, including a missing value read as 1, gives "Y-60"
  // for the model text "Y-3 16" and "Y-30" for anything else such as "Y-3 8".
  std::string_view model = readDwordOr(languages, "Language", 1) == 0 ? "Y-3"
                           : tmxModelText == "Y-3 16"                 ? "Y-60"
                                                                      : "Y-30";
  row.setString("APPNAME", substitute(DetectorString(IDS_TITLE_ALBUM), model));
  row.setString("PATH", app.m_strPathAlbum);
  row.setDword("AUTORUN", 1);
  return 1;
}

int ScanPendrelDuo(AppFields& app) {
  int r = 0;
  bool transcription = false;
  // These bits come from ScanPendrelD and ScanPendrelB, which RegisterInstalledApps runs just
  // before this scan.
  const bool pendrelD = (app.m_nInstalledApps & INSTALLED_PENDREL_D) != 0;
  const bool pendrelB = (app.m_nInstalledApps & INSTALLED_PENDREL_B) != 0;

  if (installed(kKeyDuoTranscription)) {
    app.m_strPathDuoTranscription = InstalledProgram(kKeyDuoTranscription, kProgramTranscription);
    app.m_nInstalledApps |= INSTALLED_PENDREL_DUO;
    transcription = true;
    // The flag is only ever raised here, so a value from an earlier scan carries over when neither
    // WMA value is found.
    if (holdsWma(kKeyDuoTranscriptionInstall)) app.m_bDuoNewModels = 1;
    Key row;
    // APPNAME and PATH are refreshed at each scan, while the user's AUTORUN and Transcription are
    // kept; a missing Transcription keeps the in-memory value.
    if (openRow(kRowPH6100, row)) {
      row.setString("APPNAME", duoTitle(app));
      row.setString("PATH", app.m_strPathDuoTranscription);
      r = readDwordOr(row, "AUTORUN", 0);
      app.m_nDuoTranscription = readDwordOr(row, "Transcription", app.m_nDuoTranscription);
      if (app.m_bDuoNewModels == 1) {
        // With new models, an auto-starting PH-35 or PH-440 row forces both the Duo row and its
        // transcription flag to 0.
        if (pendrelD && ReadRowAutoRun(kRowPH35) != 0) r = app.m_nDuoTranscription = 0;
        if (pendrelB && ReadRowAutoRun(kRowPH440) != 0) r = app.m_nDuoTranscription = 0;
      }
      row.setDword("AUTORUN", static_cast<std::uint32_t>(r));
      Key again;
      // The Transcription value is written only when the row opens again for reading; otherwise
      // the in-memory flag becomes 1.
      if (keys::openKey(Hive::CurrentUser, rowPath(kRowPH6100), Access::Read, again) == keys::kErrorSuccess)
        row.setDword("Transcription", static_cast<std::uint32_t>(app.m_nDuoTranscription));
      else
        app.m_nDuoTranscription = 1;
    } else if (createRow(kRowPH6100, row)) {
      row.setString("APPNAME", duoTitle(app));
      row.setString("PATH", app.m_strPathDuoTranscription);
      r = 1;
      // With new models, the new Duo row takes the auto-start from PH-35 when PendrelD was found,
      // and from PH-440 only when it was not.
      if (app.m_bDuoNewModels == 1) {
        if (pendrelD) {
          setRowAutoRun(kRowPH35, 0);
          app.m_nAutoRunPH35 = 0;
        } else if (pendrelB) {
          setRowAutoRun(kRowPH440, 0);
          app.m_nAutoRunPH440 = 0;
        }
      }
      row.setDword("AUTORUN", 1);
      row.setDword("Transcription", 1);
      app.m_nDuoTranscription = 1;
    }
  }

  // With neither module installed, the row is deleted. Its AUTORUN is read first so an auto-start
  // can be handed back to PH-35 or PH-440. Here the new-models flag can only come from an earlier
  // scan.
  if (!installed(kKeyDuoDictation)) {
    if (!transcription) {
      int previous = ReadRowAutoRun(kRowPH6100);
      deleteRow(kRowPH6100);
      if (previous != 0 && app.m_bDuoNewModels == 1) {
        if (pendrelD) {
          setRowAutoRun(kRowPH35, 1);
          app.m_nAutoRunPH35 = 1;
        } else if (pendrelB) {
          setRowAutoRun(kRowPH440, 1);
          app.m_nAutoRunPH440 = 1;
        }
      }
      r = 0;
      app.m_nDuoDictation = 0;
      app.m_nDuoTranscription = 0;
    }
  } else {
    // When only the transcription module is installed, the row stays as its branch left it.
    app.m_strPathDuoDictation = InstalledProgram(kKeyDuoDictation, kProgramDictation);
    app.m_nInstalledApps |= INSTALLED_PENDREL_DUO;
    if (holdsWma(kKeyDuoDictationInstall)) app.m_bDuoNewModels = 1;
    Key row;
    if (openRow(kRowPH6100, row)) {
      row.setString("APPNAME", duoTitle(app));
      row.setString("PATH", app.m_strPathDuoDictation);
      // With both modules installed, PATH becomes "BOTH", replacing the dictation path just
      // written.
      if (transcription) row.setString("PATH", kPathBoth);
      // This replaces the transcription branch's result; that branch stored the same AUTORUN, so
      // the value agrees.
      r = readDwordOr(row, "AUTORUN", 0);
      Key again;
      if (keys::openKey(Hive::CurrentUser, rowPath(kRowPH6100), Access::Read, again) == keys::kErrorSuccess)
        app.m_nDuoDictation = readDwordOr(again, "Dictation", app.m_nDuoDictation);
      else
        app.m_nDuoDictation = 1;
      if (app.m_bDuoNewModels == 1) {
        if (pendrelD && ReadRowAutoRun(kRowPH35) != 0) r = app.m_nDuoDictation = 0;
        if (pendrelB && ReadRowAutoRun(kRowPH440) != 0) r = app.m_nDuoDictation = 0;
      }
      row.setDword("AUTORUN", static_cast<std::uint32_t>(r));
      row.setDword("Dictation", static_cast<std::uint32_t>(app.m_nDuoDictation));
    } else if (!transcription && createRow(kRowPH6100, row)) {
      row.setString("APPNAME", duoTitle(app));
      row.setString("PATH", app.m_strPathDuoDictation);
      r = 1;
      // Unlike the transcription branch, a new dictation row switches off both PH-35 and PH-440
      // when both are installed.
      if (app.m_bDuoNewModels == 1) {
        if (pendrelD) {
          setRowAutoRun(kRowPH35, 0);
          app.m_nAutoRunPH35 = 0;
        }
        if (pendrelB) {
          setRowAutoRun(kRowPH440, 0);
          app.m_nAutoRunPH440 = 0;
        }
      }
      row.setDword("AUTORUN", 1);
      row.setDword("Dictation", 1);
      app.m_nDuoDictation = 1;
    }
  }

  // Both flags on leaves only dictation on in memory; the row's Transcription value stays as
  // stored, e.g. row Dictation 1 and Transcription 1 give 1 and 0 in AppFields.
  if (app.m_nDuoDictation != 0 && app.m_nDuoTranscription != 0) app.m_nDuoTranscription = 0;
  return r;
}

void RegisterInstalledApps(AppFields& app, std::string_view tmxModelText) {
  // The bits are rebuilt from scratch, so an uninstalled application loses its bit at the next
  // scan.
  app.m_nInstalledApps = 0;
  // In unload mode, the dictation switches keep their previous values and still feed the
  // single-edition rule below.
  if (app.m_nMode != kModeUnload) {
    app.m_nAutoRunPH35 = ScanPendrelD(app);
    app.m_nAutoRunPH440 = ScanPendrelB(app);
    app.m_nAutoRunPH6100 = ScanPendrelDuo(app);
    app.m_nAutoRunPH5100 = ScanPendrelA(app);
    app.m_nAutoRunPH5 = ScanPendrelC(app);
  }
  // The single-edition switch is only raised here, never lowered, e.g. PH-5 at 1 with PH-6100 at 0
  // gives 1.
  if (app.m_nAutoRunPH6100 == 0 &&
      (app.m_nAutoRunPH35 == 1 || app.m_nAutoRunPH440 == 1 || app.m_nAutoRunPH5 == 1 || app.m_nAutoRunPH5100 == 1))
    app.m_nAutoRunSingleEdition = 1;
  app.m_nAutoRunAlbum = ScanAlbum(app, tmxModelText);
  // The player scans run in this order, so the B-610/930 scan's result is the last one stored in
  // m_nAutoRunPlayer.
  app.m_nAutoRunPlayer = ScanPlayer(app);
  app.m_nAutoRunGL44 = ScanTrelbyPlayer(app);
  app.m_nAutoRunPlayer = ScanPlayerB610(app);
  // Unload mode lasts for one scan.
  if (app.m_nMode == kModeUnload) app.m_nMode = kModeNormal;
}

namespace {

void writeRowDwords(std::string_view rowName, std::initializer_list<std::pair<const char*, int>> values) {
  Key row;
  // A missing row is neither created nor written.
  if (!openRow(rowName, row)) return;
  for (const auto& [name, value] : values) row.setDword(name, static_cast<std::uint32_t>(value));
}

} // namespace

void ModelSettingsWriterPH5(const AppFields& app) {
  writeRowDwords(kRowPH5, {{"AUTORUN", app.m_nAutoRunPH5}});
}
void ModelSettingsWriterPH5100(const AppFields& app) {
  writeRowDwords(kRowPH5100, {{"AUTORUN", app.m_nAutoRunPH5100}});
}
void ModelSettingsWriterPH6100(const AppFields& app) {
  writeRowDwords(kRowPH6100, {{"AUTORUN", app.m_nAutoRunPH6100},
                              {"Dictation", app.m_nDuoDictation},
                              {"Transcription", app.m_nDuoTranscription}});
}
void ModelSettingsWriterPlayer(const AppFields& app) {
  // The B-30 row is used when it exists, else KQ-70 (nothing is written when neither exists);
  // B-610/930 then gets the same value.
  writeRowDwords(RowExists(kRowB30) ? kRowB30 : kRowKQ70, {{"AUTORUN", app.m_nAutoRunPlayer}});
  writeRowDwords(kRowB610, {{"AUTORUN", app.m_nAutoRunPlayer}});
}
void ModelSettingsWriterPH35(const AppFields& app) {
  writeRowDwords(kRowPH35, {{"AUTORUN", app.m_nAutoRunPH35}});
}
void ModelSettingsWriterPH440(const AppFields& app) {
  writeRowDwords(kRowPH440, {{"AUTORUN", app.m_nAutoRunPH440}});
}
void ModelSettingsWriterAlbum(const AppFields& app) {
  writeRowDwords(kRowTMX, {{"AUTORUN", app.m_nAutoRunAlbum}});
}

void ReadStartupConfirmSettings(AppFields& app) {
  // The defaults are set before the read, so a missing row gives 0 and 10 whatever the fields held
  // before.
  app.m_nStartupConfirm = 0;
  app.m_nConfirmTime = 10;
  Key row;
  if (keys::openKey(Hive::CurrentUser, rowPath(kRowPH6100), Access::Read, row) != keys::kErrorSuccess) return;
  app.m_nStartupConfirm = readDwordOr(row, "Startup Confirm", 0);
  // A stored value is taken even when it is 0, so a Confirm Time of 0 does not become 10.
  app.m_nConfirmTime = readDwordOr(row, "Confirm Time", 10);
}

void WriteStartupConfirmSettings(const AppFields& app) {
  writeRowDwords(kRowPH6100, {{"Startup Confirm", app.m_nStartupConfirm}, {"Confirm Time", app.m_nConfirmTime}});
}

} // namespace quenbar::lookwell
