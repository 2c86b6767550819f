// The player's settings: the per-user values under HKEY_CURRENT_USER\Software\Quenbar\Vossdel
// with their defaults and limits, the machine-wide installation values, and the folders the
// player keeps its recordings in. The application object owns one and the windows call its load
// and save operations at fixed moments, each with its section ("Download\ListViewSetting", ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quenbar/version.h"

namespace quenbar::player {

// The screen the main window opens on, in pixels.
struct ScreenSize {
  int width;
  int height;
};

// The window manager's frame around a window's inside, in pixels on each side.
struct FrameMargins {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// The inside size the main window takes for a loaded size. A size cut to the screen (`whole`) is
// the whole window's, so the frame comes off it (at least 1 pixel stays); a saved size is the
// inside's, as the end measured it.
ScreenSize windowInsideSize(int width, int height, bool whole, FrameMargins frame);

class PlayerSettings {
public:
  // Indexes of m_strFolderPath and m_strFolderName.
  enum Folder { kFolderA = 0, kFolderB = 1, kFolderC = 2, kFolderS = 3, kFolderRecording = 4 };

  void LoadListViewSettings(std::string_view section);
  void SaveListViewSettings(std::string_view section);
  void LoadTreeViewSettings(std::string_view section);
  void SaveTreeViewSettings(std::string_view section);
  // Program and download paths (derived and stored on the first start), the download folder tree
  // on disk, and the help path.
  void LoadInstallSettings(std::string_view section);
  void LoadRecordingSettings(std::string_view section);
  void SaveRecordingSettings(std::string_view section);
  // The saved window size, limited to `screen` (m_bWholeWindowSize tells which).
  void LoadWindowSize(std::string_view section, ScreenSize screen);
  void LoadSplitterSize(std::string_view section);
  void SaveWindowLayout(std::string_view section);

  // which 1: "HelpPath" into m_strHelpPath, else "Path" into m_strProgramPath; the member gets the
  // default folder when the value cannot be read. True when it was read.
  bool ReadInstallDirectory(int which);
  // Reads "Language" and "Version"; false (after its message) when "Language" cannot be read.
  bool ReadInstallInfo();
  // The documents folder followed by "Vossdel" and "Message"; false when there is none.
  bool GetDefaultMessageFolder(std::string& folder) const;

  std::string m_strColumnName[5];
  int m_nColumnWidth[5] = {130, 110, 110, 85, 85};
  int m_nVisibleCount = 5;
  int m_nSortColumn = 0;
  std::string m_strFolderPath[4];
  std::string m_strFolderName[5];
  std::string m_strProgramPath;
  std::string m_strDownloadPath;
  std::string m_strRecordingPath;
  std::string m_strHelpPath;
  int m_nVolume = 7;
  int m_nWindowWidth = 700;
  int m_nWindowHeight = 435;
  bool m_bWholeWindowSize = false; // the size was cut to the screen: the whole window's, frame included
  int m_nRecordingQuality = 0;
  int m_nSplitterWidth = 140;
  int m_nSplitterHeight = 140;
  int m_nVolumeLevel = 7;
  int m_nColumnCount = 5;

  // From the installation keys (ReadInstallInfo).
  std::uint32_t m_nLanguage = 0;
  int m_bLanguageFlag = 0;
  std::string m_strVersion = "Version " QUENBAR_VERSION;
};

// Where the installation keys live, below HKEY_LOCAL_MACHINE.
inline constexpr const char* kInstallDirectoriesKey = "SOFTWARE\\Quenbar\\Vossdel\\Directories";
inline constexpr const char* kInstallLanguagesKey = "SOFTWARE\\Quenbar\\Vossdel\\Install\\Languages";
inline constexpr const char* kInstallKey = "SOFTWARE\\Quenbar\\Vossdel\\Install";

// The program and help folder assumed when the installation does not name one: the install
// tree's "help" folder.
std::string defaultInstallDirectory();

} // namespace quenbar::player
