// The enabling and check rules of the main frame's commands.
#include "player/core/command_rules.h"

#include "player/res/command_ids.h"

namespace quenbar::player {

namespace {

// Only the value 1 counts as the PC side; 0, before any tree is active, counts as neither side
// here.
bool pcSide(const UiState& s) {
  return s.activeTree == 1;
}

// Either family being connected is enough, and the transfer and direct-recording commands all
// share this test.
bool recorderConnected(const UiState& s) {
  return s.wavConnected || s.dssConnected;
}

// The list's selection when the list is the active view, else the current file.
bool selectionOrCurrentFile(const UiState& s) {
  return s.listIsActiveView ? s.listSelectionCount > 0 : s.hasCurrentFile;
}

// Keeps update true and checkable false from CommandUpdate's defaults, so the item is only enabled
// or grayed.
CommandUpdate enabledIf(bool on) {
  CommandUpdate u;
  u.enabled = on;
  return u;
}

// Enabled stays true from the defaults, so a view toggle is never grayed, only checked or
// unchecked.
CommandUpdate checkedItem(bool on) {
  CommandUpdate u;
  u.checkable = true;
  u.checked = on;
  return u;
}

} // namespace

CommandUpdate updateCommand(unsigned id, const UiState& s) {
  // While closing, every id, with a rule or without, gets update false before the switch, so no
  // item changes during shutdown.
  if (s.closing) {
    CommandUpdate u;
    u.update = false;
    return u;
  }
  switch (id) {
  // Only a file of a PC folder plays: with none, or on the recorder side, PLAY would do nothing.
  case cmd::kPlay: return enabledIf(s.playerStopped && pcSide(s) && !s.curFileEmpty);
  case cmd::kIndexSkip: return enabledIf(s.currentFileHasIndexMarks);
  case cmd::kCuePlay: return enabledIf(pcSide(s) && !s.curFileEmpty);
  case cmd::kDirectRecording: return enabledIf(recorderConnected(s));
  case cmd::kEditCopy:
  case cmd::kEditDelete: return enabledIf(pcSide(s) && selectionOrCurrentFile(s));
  case cmd::kEditPaste: return enabledIf(pcSide(s) && s.clipboardHasFileList);
  // Rename needs the list focused and exactly one selected row; a current file alone does not
  // count, unlike Copy and Delete.
  case cmd::kRenameFile: return enabledIf(pcSide(s) && s.listIsActiveView && s.listSelectionCount == 1);
  case cmd::kSelectAll: return enabledIf(pcSide(s) && !s.listEmpty);
  case cmd::kIndexInsert: return enabledIf(s.indexInsertAllowed);
  case cmd::kIndexDelete: return enabledIf(s.indexDeleteAllowed);
  // Testing activeTree != 2 lets 0 through as well as 1, unlike the commands that need pcSide.
  case cmd::kMoveToFolder: return enabledIf(s.activeTree != 2 && selectionOrCurrentFile(s));
  case cmd::kNewFolder: return enabledIf(s.pcTreeIsActiveView && s.canCreateFolder);
  case cmd::kRenameFolder: return enabledIf(s.pcTreeIsActiveView && s.canRenameFolder);
  case cmd::kDeleteFolder: return enabledIf(s.pcTreeIsActiveView && s.canDeleteFolder);
  case cmd::kViewToolBar: return checkedItem(s.toolBarVisible);
  case cmd::kViewStatusBar: return checkedItem(s.statusBarVisible);
  case cmd::kViewPlayBar: return checkedItem(s.playBarVisible);
  case cmd::kTransferA:
  case cmd::kTransferB:
  case cmd::kTransferAll: return enabledIf(recorderConnected(s));
  case cmd::kTransferC: return enabledIf(s.wavConnected);
  case cmd::kTransferS:
    // The schedule transfer is off only when the WAV model string equals the no-schedule model and
    // no DSS recorder is connected; a DSS recorder turns it back on.
    return enabledIf(recorderConnected(s) && (s.wavModel != kModelWithoutSchedule || s.dssConnected));
  case cmd::kSendDateTime: return enabledIf(recorderConnected(s) && s.dateTimeDialogAvailable);
  // Ids without a rule come out enabled, with update true.
  default: return enabledIf(true);
  }
}

unsigned helpContextId(int id) {
  // Zero and negative ids map to the default topic 0.
  if (id <= 0) return 0;
  // Ids below 0x7000, from 0x8000 through 0xDFFF, or above 0xEEFF are topics; 0x7000 to 0x7FFF and
  // 0xE000 to 0xEEFF give 0. For example, 0x7123 gives 0, while 0x8123 gives 0x8123.
  const bool topic = id < 0x7000 || (id >= 0x8000 && id <= 0xDFFF) || id > 0xEEFF;
  return topic ? static_cast<unsigned>(id) : 0;
}

bool sortItemsEnabled(const UiState& s) {
  // Sorting is grayed only for device kinds 16 and 17 while tree 2 is active; every other
  // combination enables it.
  return !((s.deviceKind == 16 || s.deviceKind == 17) && s.activeTree == 2);
}

} // namespace quenbar::player
