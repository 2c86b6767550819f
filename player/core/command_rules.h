// When the main frame's commands are enabled and checked: pure rules over a snapshot of the
// player's state, so the window side only fills the snapshot and applies the answer.
#pragma once

#include <string>

namespace quenbar::player {

// What the rules look at; the window side fills it before each update pass.
struct UiState {
  bool closing = false;          // the application's m_bClosing
  int activeTree = 0;            // 1 the PC folder tree feeds the list, 2 the recorder tree
  int deviceKind = 0;            // the application's m_nDeviceKind
  bool wavConnected = false;     // the WAV recorder's connected flag
  bool dssConnected = false;     // the DSS recorder's connected flag
  std::string wavModel;          // m_strWavModel
  bool listIsActiveView = false; // the file list has the focus among the views
  int listSelectionCount = 0;    // selected rows of the file list
  bool listEmpty = true;         // the file list has no rows
  bool hasCurrentFile = false;   // GetCurrentFilePath succeeds
  bool curFileEmpty = true;      // m_strCurFile is empty
  bool clipboardHasFileList = false;
  bool playerStopped = true;
  bool currentFileHasIndexMarks = false;
  bool indexInsertAllowed = false; // the playback commands' own rules
  bool indexDeleteAllowed = false;
  bool pcTreeIsActiveView = false;
  bool canCreateFolder = false; // the PC folder tree's rules for its selected item
  bool canRenameFolder = false;
  bool canDeleteFolder = false;
  bool toolBarVisible = true;
  bool statusBarVisible = true;
  bool playBarVisible = true;
  bool dateTimeDialogAvailable = false; // the date and time dialog exists in this build
};

struct CommandUpdate {
  bool update = true; // false: leave the item as it is (the player is closing)
  bool enabled = true;
  bool checkable = false;
  bool checked = false;
};

// The update of one command id (a command without a rule is enabled).
CommandUpdate updateCommand(unsigned id, const UiState& state);

// The sort items of the View menu are grayed while a recorder folder is listed.
bool sortItemsEnabled(const UiState& state);

// The help topic of a focused control's id (0: the default topic): ids of the ranges that name
// topics only.
unsigned helpContextId(int controlId);

// The model name of the WAV recorder that has no schedule folder.
inline constexpr const char* kModelWithoutSchedule = "BK-350PC";

} // namespace quenbar::player
