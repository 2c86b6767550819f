// What the PC folder tree shows and does on disk, without windows: the folders found below the
// download root, each with the directory it really stands for, the enabling rules of the folder
// commands, the captions and folder codes of a selection, the date folders of the schedule folder,
// the safe recursive delete and the moves of a date change that never replace a file.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quenbar::player {

enum class FolderNodeKind { Root, Tray, FolderA, FolderB, FolderC, Schedule, Recording, Date, User };

// The display names of A, B, C, S and the recording folder (PlayerSettings::m_strFolderName).
using FolderDisplayNames = std::array<std::string, 5>;

// The directories below the download root that the fixed folders stand for.
inline constexpr const char* kFolderADir = "FolderA";
inline constexpr const char* kFolderBDir = "FolderB";
inline constexpr const char* kFolderCDir = "FolderC";
inline constexpr const char* kScheduleDir = "Schedule";
inline constexpr const char* kRecordingDir = "Recording";

// One folder of the tree. Every node keeps the directory it stands for, so a folder's place on
// disk never depends on the text it shows (a user folder may be named like any display name).
struct FolderNode {
  FolderNodeKind kind = FolderNodeKind::User;
  std::string name; // the directory's own name (a date folder's 8 digits); empty for the root and the tray
  std::filesystem::path dir;
  std::vector<FolderNode> children;
};

// The tree below `downloadRoot`: the root holds the tray and the recording folder; the tray holds
// A, B, C, S and the user folders found directly in the download root; S holds its date folders
// (sorted by name). Directories named like a display name are not shown at any depth; symbolic
// links are not followed. Missing directories give empty folders.
FolderNode scanFolderTree(const std::filesystem::path& downloadRoot, const FolderDisplayNames& names);
// The sub-folders of a user folder or of A, B, C or Recording, recursively.
std::vector<FolderNode> scanUserFolders(const std::filesystem::path& dir, const FolderDisplayNames& names);

// Whether two paths name the same folder: their bytes compared exactly once "." and ".." are
// resolved lexically, trailing separators aside. A name is bytes on this file system: "Work" and
// "work" are two folders, and a name that is no valid UTF-8 is matched as it stands.
bool sameFolderPath(const std::filesystem::path& a, const std::filesystem::path& b);

// The icon resource of a node (the tree shows the paired selected icon while it is selected).
int folderNodeIcon(FolderNodeKind kind);

// The folder code a selection stores in the application's device kind: 0 root and tray, 1-4 A, B,
// C, S, 10 any other folder, 255 an item without a path.
int folderCode(FolderNodeKind kind, const std::filesystem::path& dir);

// The enabling rules of the three folder commands.
bool CanCreateFolder(FolderNodeKind kind);
bool CanRenameItem(FolderNodeKind kind);
bool CanDeleteItem(FolderNodeKind kind);
// The in-place label edit opens for every item but the root, the tray and date folders.
bool canEditLabel(FolderNodeKind kind);
inline constexpr int kLabelEditLimit = 20;

// Exactly 8 characters, all decimal digits.
bool isDateFolderName(std::string_view name);

struct FolderDate {
  int year = 0;
  int month = 0;
  int day = 0;
  friend bool operator==(const FolderDate&, const FolderDate&) = default;
};
bool isCalendarDate(const FolderDate& date);
// The dates a date folder may carry: real calendar dates from 1970-01-02 to 2038-01-18.
bool isDateInClockRange(const FolderDate& date);
// The date of a date folder's name when that date can be changed (a real date in the clock range).
std::optional<FolderDate> dateOfFolderName(std::string_view name);
// "%04d%02d%02d".
std::string dateFolderName(const FolderDate& date);
// The date a folder name shows when it is no real date: moved forward a day at a time (day past 31
// to the next month, month past 12 to the next year, a year past 2038 back to 1970) until it is.
FolderDate nextCalendarDate(FolderDate date);
// The 8-digit name read as YYYYMMDD (not checked).
FolderDate rawDateOfName(std::string_view name);

// The caption of a selection: the item's text with its parents' texts before it, up to the tray
// (prefix the tray's label) or the root (prefix the root's label). `texts` runs from the item up
// to, and not including, the stopping parent; `underTray` tells which one it was.
std::string folderCaption(const std::vector<std::string>& texts, bool underTray, const std::string& rootLabel,
                          const std::string& trayLabel);

// Whether `path` lies strictly inside `root`, component by component, after resolving both
// (a symbolic link in the last component is not resolved).
bool isStrictlyInside(const std::filesystem::path& root, const std::filesystem::path& path);

// Removes `dir` and everything below it, but only when `dir` is strictly inside `downloadRoot`.
// Symbolic links are removed as links, never followed. Files that cannot be removed make the
// result false and the walk goes on; the directory itself is removed only when everything below
// went. `removedDirs` collects the sub-directories that were removed.
bool DeleteFolderTree(const std::filesystem::path& downloadRoot, const std::filesystem::path& dir,
                      std::vector<std::filesystem::path>* removedDirs = nullptr);

// Renames `from` to `to` unless `to` exists (a file or a directory): never replaces anything.
std::error_code renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The number a WAV file moved into a folder gets so that it does not clash with the folder's WAV
// files (names with their extensions); 0 keeps the name.
int NextSuffixNumber(std::string_view fileName, const std::vector<std::string>& folderWavNames);
// The name NextSuffixNumber gives: the name itself (0), base + "_1" (1), or the base cut before
// its last "_" within its last 6 characters + "_" + the number (2 or more); ".wav" after it.
std::string suffixedWavName(std::string_view fileName, int number);

// The outcome of a date change on disk.
enum class DateChangeResult { Done, OldMissing, NewMissing, Failed };

// Hooks of a date change: the player closes its playback file before the one retry of a failed
// move or rename.
struct DateChangeHooks {
  std::function<void()> releasePlayback;
  std::function<void(const std::string& text)> showSystemError; // a folder it needs is gone: the text to show
};

// Renames the date folder old to new (both 8-digit names) inside `scheduleDir`; never replaces an
// existing folder. A failed rename is retried once after releasePlayback.
DateChangeResult RenameDateFolder(const std::filesystem::path& scheduleDir, const std::string& oldName,
                                  const std::string& newName, const DateChangeHooks& hooks);
// Moves every WAV file of date folder old into new (numbered when new already holds WAV files, and
// never onto an existing file), then removes old when it is empty. Files other than WAV files stay.
// `failedMoves` names the files that could not be moved after the one retry.
DateChangeResult MergeDateFolder(const std::filesystem::path& scheduleDir, const std::string& oldName,
                                 const std::string& newName, const DateChangeHooks& hooks,
                                 std::vector<std::string>* failedMoves = nullptr);

// Drag and drop onto a folder of the tree.
enum class DropEffect { None, Copy, Move };
enum class DropSource { None, RecorderFolder, InsideFolders, OutsideFiles };

// A recorder folder path ("KQ-70\DSS_FLDA"): the text before the first "\" is one of the model
// labels (case-insensitive). The 9 characters from that "\" name the folder; empty when none.
bool isRecorderFolderPath(std::string_view path, const std::string& wavModel, const std::string& dssModel);
std::string recorderFolderToken(std::string_view path);
// The recorder folder (its "\DSS_FLDx" token) that a folder of the tree takes; empty for others.
std::string recorderTokenOfTarget(FolderNodeKind target);

// What a drag over a folder shows: nothing over the root or the tray or without a droppable
// path; a recorder folder only over its own transfer folder (copy, move with Ctrl); WAV files
// (".wav" in any case) anywhere else (move, copy with Ctrl).
DropEffect dragOverEffect(FolderNodeKind target, const std::vector<std::string>& paths, const std::string& wavModel,
                          const std::string& dssModel, bool ctrl);
// Where dropped paths come from, by the first one: a recorder folder, the player's own folders
// (inside the download root or the recording folder, component by component), or elsewhere.
DropSource classifyDrop(const std::string& firstPath, const std::filesystem::path& downloadRoot,
                        const std::filesystem::path& recordingPath, const std::string& wavModel,
                        const std::string& dssModel);

} // namespace quenbar::player
