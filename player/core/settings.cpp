// Loading and saving the player's settings.
#include "player/core/settings.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/keys/key.h"
#include "platform/os/special_folders.h"
#include "platform/os/version.h"
#include "platform/text/message_box.h"
#include "player/core/durable_folders.h"
#include "player/core/settings_profile.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// Defaults for list columns 0 to 4, in the order of kColumnTitleIds. LoadListViewSettings also
// puts them in place of a stored width above kMaxStoredColumnWidth, so column 2 stored as 1001
// loads as 110.
constexpr int kDefaultColumnWidth[5] = {130, 110, 110, 85, 85};
constexpr int kMaxStoredColumnWidth = 1000;
// Written in place of a width of 0 or less when the list is saved; a loaded 0 stays 0 in memory
// until then.
constexpr int kSavedWidthWhenHidden = 130;
constexpr unsigned kColumnTitleIds[5] = {IDS_COLUMN_FILE_NAME, IDS_COLUMN_RECORDING_START, IDS_COLUMN_TRANSFER_DATE,
                                         IDS_COLUMN_RECORDING_LENGTH, IDS_COLUMN_QUALITY};
// The five folder name arrays share one index order, that of PlayerSettings::Folder;
// kFolderPathEntries stops at the four named folders because the recording folder has no path
// entry.
constexpr unsigned kFolderNameIds[5] = {IDS_FOLDER_A, IDS_FOLDER_B, IDS_FOLDER_C, IDS_FOLDER_S, IDS_RECORDING_FOLDER};
constexpr const char* kFolderNameEntries[5] = {"FolderAName", "FolderBName", "FolderCName", "FolderSName", "Recording"};
constexpr const char* kFolderPathEntries[4] = {"FolderAPath", "FolderBPath", "FolderCPath", "FolderSPath"};
// Made below the download folder on each LoadInstallSettings, whatever that folder is called.
constexpr const char* kDownloadSubfolders[5] = {"Recording", "FolderA", "FolderB", "FolderC", "Schedule"};
constexpr int kDefaultVolume = 7;
// Wide enough for the list to show its five columns at their default widths beside the trees.
constexpr int kDefaultWindowWidth = 700;
constexpr int kDefaultWindowHeight = 435;
constexpr int kDefaultSplitter = 140;
constexpr std::size_t kMaxInstallPathBytes = 4096; // a native path with its NUL
constexpr unsigned kIdsInstallInfoError = IDS_INSTALL_KEYS_UNREADABLE;
constexpr unsigned kIdsErrorCaption = IDS_ERROR_CAPTION;

// Builds the entry name of a column setting, e.g. column 2 with "Width" gives "Column2Width".
std::string columnEntry(int column, const char* what) {
  return "Column" + std::to_string(column) + what;
}

// True when a file can be made in `dir` (a real probe: permission bits say nothing to root).
bool isWritableFolder(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return false;
  // mkstemp replaces the trailing XXXXXX in place, so the buffer must be writable and end in those
  // six characters; the probe file is removed at once, leaving the folder as it was.
  std::string probe = (dir / ".write-probe-XXXXXX").string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Limits a stored count to the five array slots, so a negative count saves nothing and one above 5
// saves five.
int boundedCount(int n) {
  return n < 0 ? 0 : (n > 5 ? 5 : n);
}

} // namespace

std::string defaultInstallDirectory() {
  return quenbar::os::helpFolder().string();
}

void PlayerSettings::LoadListViewSettings(std::string_view section) {
  for (int i = 0; i < 5; ++i) {
    int width = profile::getInt(section, columnEntry(i, "Width"), kDefaultColumnWidth[i]);
    // Only an oversized width is replaced; 0 and negative values load unchanged and are corrected
    // when SaveListViewSettings runs.
    m_nColumnWidth[i] = width > kMaxStoredColumnWidth ? kDefaultColumnWidth[i] : width;
  }
  for (int i = 0; i < 5; ++i) {
    m_strColumnName[i] = profile::getString(section, columnEntry(i, "Name"), playerStrings().load(kColumnTitleIds[i]));
  }
  // The stored VisibleCount is not read, so each load shows all five columns.
  m_nVisibleCount = 5;
  m_nSortColumn = profile::getInt(section, "SortColumn", 0);
}

void PlayerSettings::SaveListViewSettings(std::string_view section) {
  // A width of 0 or less is replaced in the member itself before it is written, so after saving
  // the member matches the stored value (0 becomes 130).
  for (int i = 0; i < boundedCount(m_nVisibleCount); ++i) {
    if (m_nColumnWidth[i] <= 0) m_nColumnWidth[i] = kSavedWidthWhenHidden;
    profile::writeInt(section, columnEntry(i, "Width"), m_nColumnWidth[i]);
  }
  // Titles are bounded by m_nColumnCount, which ReadInstallInfo sets to 5, not by the visible
  // count.
  for (int i = 0; i < boundedCount(m_nColumnCount); ++i) {
    profile::writeString(section, columnEntry(i, "Name"), m_strColumnName[i]);
  }
  profile::writeInt(section, "VisibleCount", m_nVisibleCount);
  profile::writeInt(section, "SortColumn", m_nSortColumn);
}

void PlayerSettings::LoadTreeViewSettings(std::string_view section) {
  for (int i = 0; i < 5; ++i) {
    // The resource title is both the default for a missing entry and the replacement for a stored
    // empty name, so a folder name never loads blank.
    std::string fallback = playerStrings().load(kFolderNameIds[i]);
    m_strFolderName[i] = profile::getString(section, kFolderNameEntries[i], fallback);
    if (m_strFolderName[i].empty()) m_strFolderName[i] = fallback;
  }
}

void PlayerSettings::SaveTreeViewSettings(std::string_view section) {
  // Only the four named folders have a path entry; the recording folder is saved by name alone.
  for (int i = 0; i < 4; ++i) profile::writeString(section, kFolderPathEntries[i], m_strFolderPath[i]);
  for (int i = 0; i < 5; ++i) profile::writeString(section, kFolderNameEntries[i], m_strFolderName[i]);
}

void PlayerSettings::LoadInstallSettings(std::string_view section) {
  m_strProgramPath = profile::getString(section, "ProgramPath", "");
  m_strDownloadPath = profile::getString(section, "DownloadPath", "");
  // Either stored path missing counts as a first start. The program path then comes from the
  // machine's installation key, or the default folder, and both paths are written back so that
  // later starts skip this branch.
  if (m_strProgramPath.empty() || m_strDownloadPath.empty()) {
    ReadInstallDirectory(0);
    if (!m_strProgramPath.empty()) {
      profile::writeString(section, "ProgramPath", m_strProgramPath);
      fs::path message = fs::path(m_strProgramPath) / "Message";
      std::string folder;
      // Downloads stay below the program folder only when a file can be made in its
      // Message/FolderA; otherwise they go to the documents folder. When neither applies,
      // m_strDownloadPath keeps what was loaded, and that value is written back.
      if (isWritableFolder(message / "FolderA")) {
        m_strDownloadPath = message.string();
      } else if (GetDefaultMessageFolder(folder)) {
        m_strDownloadPath = folder;
      }
      profile::writeString(section, "DownloadPath", m_strDownloadPath);
    }
  }
  // The download folder with its parents (the "Vossdel" folder above "Message" on a first start),
  // then its fixed subfolders; failures show later, when something is written there.
  if (!m_strDownloadPath.empty()) {
    std::error_code ec;
    fs::path root = m_strDownloadPath;
    // The errors left in ec are not checked here; makeFolders builds any missing parents, and
    // makeFolder makes each subfolder.
    makeFolders(root, ec);
    for (const char* sub : kDownloadSubfolders) makeFolder(root / sub, ec);
  }
  // The help path is read from the machine key on every load and is never stored in the user
  // profile.
  ReadInstallDirectory(1);
}

void PlayerSettings::LoadRecordingSettings(std::string_view section) {
  m_nRecordingQuality = profile::getInt(section, "RecordingQuality", 0);
  m_nVolume = profile::getInt(section, "Volume", kDefaultVolume);
  // The level starts equal to the volume; of the two, only m_nVolume is saved.
  m_nVolumeLevel = m_nVolume;
}

void PlayerSettings::SaveRecordingSettings(std::string_view section) {
  // A level of 0 goes back to the default in memory only, because the level itself is not written.
  if (m_nVolumeLevel == 0) m_nVolumeLevel = kDefaultVolume;
  profile::writeInt(section, "Volume", m_nVolume);
  profile::writeInt(section, "RecordingQuality", m_nRecordingQuality);
}

void PlayerSettings::LoadWindowSize(std::string_view section, ScreenSize screen) {
  m_nWindowWidth = profile::getInt(section, "X_Width", kDefaultWindowWidth);
  m_nWindowHeight = profile::getInt(section, "Y_Width", kDefaultWindowHeight);
  // Either dimension at 0 or below resets both, e.g. 800 by -3 loads as 700 by 435.
  if (m_nWindowWidth <= 0 || m_nWindowHeight <= 0) {
    m_nWindowWidth = kDefaultWindowWidth;
    m_nWindowHeight = kDefaultWindowHeight;
  }
  // Reaching the screen in either dimension cuts both sides. For example, 1600 by 500 on a 1024 by
  // 768 screen becomes 1023 by 742, and the size then counts as the whole window's.
  m_bWholeWindowSize = m_nWindowWidth >= screen.width || m_nWindowHeight >= screen.height;
  if (m_bWholeWindowSize) {
    m_nWindowWidth = screen.width - 1;
    m_nWindowHeight = screen.height - 26;
  }
}

ScreenSize windowInsideSize(int width, int height, bool whole, FrameMargins frame) {
  // A saved size is already the inside size and comes back unchanged. A cut size loses the frame
  // on each side: 1279 by 774 with margins 4, 29, 4, 4 gives 1271 by 741, and a frame larger than
  // the window leaves 1 by 1.
  if (!whole) return {width, height};
  return {std::max(1, width - frame.left - frame.right), std::max(1, height - frame.top - frame.bottom)};
}

void PlayerSettings::LoadSplitterSize(std::string_view section) {
  m_nSplitterWidth = profile::getInt(section, "Splitter_Width", kDefaultSplitter);
  // The entry name "Splitter_Hight" must match the one SaveWindowLayout writes.
  m_nSplitterHeight = profile::getInt(section, "Splitter_Hight", kDefaultSplitter);
}

void PlayerSettings::SaveWindowLayout(std::string_view section) {
  profile::writeInt(section, "X_Width", m_nWindowWidth);
  profile::writeInt(section, "Y_Width", m_nWindowHeight);
  profile::writeInt(section, "Splitter_Width", m_nSplitterWidth);
  profile::writeInt(section, "Splitter_Hight", m_nSplitterHeight);
}

bool PlayerSettings::ReadInstallDirectory(int which) {
  using namespace quenbar::keys;
  // The default is assigned first, so a missing key, a missing value or a failed read leaves the
  // member at defaultInstallDirectory() and returns false.
  std::string value = defaultInstallDirectory();
  bool read = false;
  Key key;
  if (openKey(Hive::LocalMachine, kInstallDirectoriesKey, Access::Read, key) == kErrorSuccess) {
    std::string stored;
    // Any value of which other than 1 reads "Path"; at most kMaxInstallPathBytes bytes are
    // accepted.
    if (key.readString(which == 1 ? "HelpPath" : "Path", stored, kMaxInstallPathBytes) == kErrorSuccess) {
      value = stored;
      read = true;
    }
  }
  (which == 1 ? m_strHelpPath : m_strProgramPath) = value;
  return read;
}

bool PlayerSettings::ReadInstallInfo() {
  using namespace quenbar::keys;
  bool ok = false;
  Key languages;
  std::uint32_t language = 0;
  if (openKey(Hive::LocalMachine, kInstallLanguagesKey, Access::Read, languages) == kErrorSuccess &&
      languages.readDword("Language", language) == kErrorSuccess) {
    m_nLanguage = language;
    ok = true;
  } else {
    quenbar::text::showMessageBox(playerStrings().load(kIdsInstallInfoError), playerStrings().load(kIdsErrorCaption),
                                  quenbar::text::kMbOk | quenbar::text::kMbIconError);
  }
  // Bit 0x10 of the language value sets the flag: 0x11 gives 1, 0x01 gives 0.
  m_bLanguageFlag = (m_nLanguage & 0x10) != 0;
  // This is set whatever the language read returned, so SaveListViewSettings saves all five titles
  // after this call.
  m_nColumnCount = 5;
  Key install;
  std::string version;
  if (openKey(Hive::LocalMachine, kInstallKey, Access::Read, install) == kErrorSuccess &&
      install.readString("Version", version) == kErrorSuccess) {
    m_strVersion = "Version " + version;
  } else {
    m_strVersion = "Version ?";
  }
  return ok;
}

bool PlayerSettings::GetDefaultMessageFolder(std::string& folder) const {
  using quenbar::os::PlatformId;
  PlatformId platform = quenbar::os::versionProfile().platformId;
  // Any other platform id returns false and leaves folder untouched.
  if (platform != PlatformId::Windows && platform != PlatformId::WindowsNT) return false;
  fs::path documents = quenbar::os::personalFolder();
  if (documents.empty()) return false;
  folder = (documents / "Vossdel" / "Message").string();
  return true;
}

} // namespace quenbar::player
