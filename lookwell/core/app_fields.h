// The detector application's settings and switches that its start-up, its rows, its launch rules
// and its dialogs share: the fields of CLookwellApp that are plain data, under their own names.
#pragma once

#include <cstdint>
#include <string>

namespace quenbar::lookwell {

// InstalledApps: which applications the last scan of the rows found installed.
inline constexpr std::uint32_t INSTALLED_PENDREL_C = 0x1;
inline constexpr std::uint32_t INSTALLED_PLAYER_LANG0 = 0x2;
inline constexpr std::uint32_t INSTALLED_PENDREL_A = 0x10;
inline constexpr std::uint32_t INSTALLED_PLAYER = 0x20;
inline constexpr std::uint32_t INSTALLED_PLAYER_B610 = 0x40;
inline constexpr std::uint32_t INSTALLED_PENDREL_DUO = 0x100;
inline constexpr std::uint32_t INSTALLED_TRELBY = 0x200;
inline constexpr std::uint32_t INSTALLED_CORVALLE = 0x400;
inline constexpr std::uint32_t INSTALLED_PENDREL_D = 0x1000;
inline constexpr std::uint32_t INSTALLED_PENDREL_B = 0x2000;

inline constexpr std::uint32_t kInstalledAnyPlayer = INSTALLED_PLAYER_LANG0 | INSTALLED_PLAYER | INSTALLED_PLAYER_B610;
inline constexpr std::uint32_t kInstalledAnyDictation =
    INSTALLED_PENDREL_C | INSTALLED_PENDREL_A | INSTALLED_PENDREL_DUO | INSTALLED_PENDREL_D | INSTALLED_PENDREL_B;

// Start modes of the command line.
inline constexpr int kModeNormal = 0;
inline constexpr int kModeInstallMark = 1; // "DSS"
inline constexpr int kModeUnload = 2;      // "Unload"

struct AppFields {
  std::uint32_t m_nOsCode = 0;
  int m_nMode = kModeNormal;
  int m_bSkelvinArrival = 0;
  int m_nAutoRunPH5 = 0;
  int m_nAutoRunPH5100 = 0;
  int m_nAutoRunPH6100 = 0;
  int m_nAutoRunPlayer = 0;
  int m_nAutoRunGL44 = 0;
  int m_nAutoRunPH35 = 0;
  int m_nAutoRunPH440 = 0;
  int m_nAutoRunAlbum = 0;
  int m_bDuoNewModels = 0;
  int m_nAutoRunSingleEdition = 0;
  int m_nDuoDictation = 0;
  int m_nDuoTranscription = 0;

  // The nine program paths the scans fill (native paths, the program file appended).
  std::string m_strPathPendrelC;
  std::string m_strPathPendrelA;
  std::string m_strPathPendrelD;
  std::string m_strPathPendrelB;
  std::string m_strPathDuoDictation;
  std::string m_strPathDuoTranscription;
  std::string m_strPathPlayer;     // the B-30 or B-610/930 rows
  std::string m_strPathPlayerKq70; // the KQ-70 row, or the Trelby edition
  std::string m_strPathAlbum;

  int m_nStartupConfirm = 0;
  int m_nConfirmTime = 10;
  int m_bSettingsOpen = 0;
  std::uint32_t m_nInstalledApps = 0;

  // Start-up step 5: the thirteen switches and the nine paths back to their initial state.
  void ResetSwitchesAndPaths();
};

} // namespace quenbar::lookwell
