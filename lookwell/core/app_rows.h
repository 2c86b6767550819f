// The per-model application rows under the detector key: built from the applications installed
// on the machine (their installation keys in the machine hive), read by the launch rules and
// written back by the settings dialog. Every registry failure is silent.
#pragma once

#include <string>
#include <string_view>

#include "lookwell/core/app_fields.h"

namespace quenbar::lookwell {

// Row names.
inline constexpr const char* kRowPH5 = "PH-5";
inline constexpr const char* kRowPH5100 = "PH-5100";
inline constexpr const char* kRowPH6100 = "PH-6100";
inline constexpr const char* kRowPH35 = "PH-35";
inline constexpr const char* kRowPH440 = "PH-440";
inline constexpr const char* kRowB30 = "B-30";
inline constexpr const char* kRowKQ70 = "KQ-70";
inline constexpr const char* kRowB610 = "B-610/930";
inline constexpr const char* kRowGL44 = "GL-44";
inline constexpr const char* kRowTMX = "TMX";
inline constexpr const char* kRowRT5 = "RT-5";

// Installation keys (machine hive, value "Path").
inline constexpr const char* kKeyPendrelC = "SOFTWARE\\QUENBAR\\PendrelC\\Dictation Module\\Directories";
inline constexpr const char* kKeyPendrelA = "SOFTWARE\\QUENBAR\\PendrelA\\Dictation Module\\Directories";
inline constexpr const char* kKeyPendrelD = "SOFTWARE\\QUENBAR\\PendrelD\\Dictation Module\\Directories";
inline constexpr const char* kKeyPendrelB = "SOFTWARE\\QUENBAR\\PendrelB\\Dictation Module\\Directories";
inline constexpr const char* kKeyDuoDictation = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Directories";
inline constexpr const char* kKeyDuoTranscription = "SOFTWARE\\QUENBAR\\PendrelDuo\\Transcription Module\\Directories";
inline constexpr const char* kKeyDuoDictationInstall = "SOFTWARE\\QUENBAR\\PendrelDuo\\Dictation Module\\Install";
inline constexpr const char* kKeyDuoTranscriptionInstall =
    "SOFTWARE\\QUENBAR\\PendrelDuo\\Transcription Module\\Install";
inline constexpr const char* kKeyPlayer = "SOFTWARE\\QUENBAR\\Vossdel\\Directories";
inline constexpr const char* kKeyPlayerLanguages = "SOFTWARE\\QUENBAR\\Vossdel\\Install\\Languages";
inline constexpr const char* kKeyTrelby = "SOFTWARE\\Trelby\\Vossdel\\Directories";
inline constexpr const char* kKeyAlbum = "SOFTWARE\\QUENBAR\\Corvalle\\Directories";
inline constexpr const char* kKeyAlbumLanguages = "SOFTWARE\\QUENBAR\\Corvalle\\Install\\Languages";

// Program files the rows start (appended to the installation's Path as a native path).
inline constexpr const char* kProgramDictation = "Quillpane.exe";
inline constexpr const char* kProgramTranscription = "Scribpane.exe";
inline constexpr const char* kProgramPlayer = "VSL.exe";
inline constexpr const char* kProgramAlbum = "CVL.exe";
inline constexpr const char* kPathBoth = "BOTH";

// `Path` of an installation key joined with the program file; "" when the key or value is
// missing or the path is not usable.
std::string InstalledProgram(std::string_view installKey, std::string_view programFile);

// The full scan: sets m_nInstalledApps, the switches and program paths; mode 2 skips the five
// dictation scans and becomes mode 0. `tmxModelText` is the model text the TMX watcher last read.
void RegisterInstalledApps(AppFields& app, std::string_view tmxModelText = {});

// The scans' steps, each returning the row's auto-start switch after the step.
int ScanPendrelD(AppFields& app);
int ScanPendrelB(AppFields& app);
int ScanPendrelDuo(AppFields& app);
int ScanPendrelA(AppFields& app);
int ScanPendrelC(AppFields& app);
int ScanAlbum(AppFields& app, std::string_view tmxModelText);
int ScanPlayer(AppFields& app);
int ScanTrelbyPlayer(AppFields& app);
int ScanPlayerB610(AppFields& app);

// ModelSettingsWriter: each writes its fields into its existing row(s); a missing row is left alone.
void ModelSettingsWriterPH5(const AppFields& app);
void ModelSettingsWriterPH5100(const AppFields& app);
void ModelSettingsWriterPH6100(const AppFields& app);
void ModelSettingsWriterPlayer(const AppFields& app);
void ModelSettingsWriterPH35(const AppFields& app);
void ModelSettingsWriterPH440(const AppFields& app);
void ModelSettingsWriterAlbum(const AppFields& app);

// StartupConfirmSettings: reads m_nStartupConfirm and m_nConfirmTime from the PH-6100 row (0 and 10
// when missing; a stored value is taken as it is) and writes both (only into an existing row).
void ReadStartupConfirmSettings(AppFields& app);
void WriteStartupConfirmSettings(const AppFields& app);

// Row values read the way the launch rules read them: the row's "Path" ("" when missing), whether
// the row exists, its AUTORUN (0 when missing).
std::string ReadRowPath(std::string_view row);
bool RowExists(std::string_view row);
int ReadRowAutoRun(std::string_view row);

} // namespace quenbar::lookwell
