// The main frame's command rules over a table of states.
#include "player/core/command_rules.h"

#include <gtest/gtest.h>

#include "player/res/command_ids.h"

namespace {

using namespace quenbar::player;
namespace cmd = quenbar::player::cmd;

// Builds a PC-side state with the list focused and `selected` rows; a current file exists only
// when something is selected, so with 0 both fields say there is no file.
UiState pcSideWithSelection(int selected) {
  UiState s;
  s.activeTree = 1;
  s.listIsActiveView = true;
  s.listSelectionCount = selected;
  s.listEmpty = false;
  s.hasCurrentFile = selected > 0;
  s.curFileEmpty = selected == 0;
  return s;
}

// Column a stands for both TransferA and TransferB, and all stands for both TransferAll and
// DirectRecording; TransferOptions has no rule, so it stays enabled in every row.
TEST(CommandRules, TransferCommandsFollowTheConnectedRecorders) {
  struct Case {
    const char* what;
    bool wav, dss;
    const char* model;
    bool a, c, s, all;
  } cases[] = {
      {"none", false, false, "", false, false, false, false},
      {"DSS only", false, true, "", true, false, true, true},
      {"WAV", true, false, "TMX-SIM1", true, true, true, true},
      {"BK-350PC", true, false, "BK-350PC", true, true, false, true},
      {"BK-350PC and DSS", true, true, "BK-350PC", true, true, true, true},
  };
  // The two no-schedule-model rows differ only in dssConnected, which alone turns S back on;
  // TransferC follows the WAV flag only, so the DSS-only row leaves it off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UiState s;
    s.wavConnected = c.wav;
    s.dssConnected = c.dss;
    s.wavModel = c.model;
    EXPECT_EQ(updateCommand(cmd::kTransferA, s).enabled, c.a);
    EXPECT_EQ(updateCommand(cmd::kTransferB, s).enabled, c.a);
    EXPECT_EQ(updateCommand(cmd::kTransferC, s).enabled, c.c);
    EXPECT_EQ(updateCommand(cmd::kTransferS, s).enabled, c.s);
    EXPECT_EQ(updateCommand(cmd::kTransferAll, s).enabled, c.all);
    EXPECT_EQ(updateCommand(cmd::kDirectRecording, s).enabled, c.all);
    EXPECT_TRUE(updateCommand(cmd::kTransferOptions, s).enabled);
  }
}

TEST(CommandRules, FileCommandsOnThePcSideOnly) {
  struct Case {
    const char* what;
    UiState state;
    bool copyDelete, rename, selectAll, move;
  };
  // This is a two-row selection on tree 2, so only pcSide fails; Move is off too, because its own
  // test rejects tree 2.
  UiState recorderSide = pcSideWithSelection(2);
  recorderSide.activeTree = 2;
  // With the list not focused, selectionOrCurrentFile falls back to hasCurrentFile, so Copy,
  // Delete and Move are on, while Rename still needs the focused list.
  UiState currentFileOnly = pcSideWithSelection(0);
  currentFileOnly.listIsActiveView = false;
  currentFileOnly.hasCurrentFile = true;
  UiState emptySelectionActiveList = pcSideWithSelection(0);
  emptySelectionActiveList.hasCurrentFile = true; // a current file does not count while the list has the focus
  // In the last row Select All stays on because the list has rows, while Copy, Delete and Move are
  // off because the focused list has nothing selected.
  Case cases[] = {
      {"one selected", pcSideWithSelection(1), true, true, true, true},
      {"two selected", pcSideWithSelection(2), true, false, true, true},
      {"recorder side", recorderSide, false, false, false, false},
      {"current file, list not active", currentFileOnly, true, false, true, true},
      {"active list, nothing selected", emptySelectionActiveList, false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(updateCommand(cmd::kEditCopy, c.state).enabled, c.copyDelete);
    EXPECT_EQ(updateCommand(cmd::kEditDelete, c.state).enabled, c.copyDelete);
    EXPECT_EQ(updateCommand(cmd::kRenameFile, c.state).enabled, c.rename);
    EXPECT_EQ(updateCommand(cmd::kSelectAll, c.state).enabled, c.selectAll);
    EXPECT_EQ(updateCommand(cmd::kMoveToFolder, c.state).enabled, c.move);
  }
  // Paste depends only on pcSide and the clipboard flag, never on a selection.
  UiState paste = pcSideWithSelection(0);
  EXPECT_FALSE(updateCommand(cmd::kEditPaste, paste).enabled);
  paste.clipboardHasFileList = true;
  EXPECT_TRUE(updateCommand(cmd::kEditPaste, paste).enabled);
  // Switching to tree 2 grays Paste again, even with a file list on the clipboard.
  paste.activeTree = 2;
  EXPECT_FALSE(updateCommand(cmd::kEditPaste, paste).enabled);
}

TEST(CommandRules, PlayNeedsAStoppedPlayerAndACurrentPcFile) {
  struct Case {
    const char* what;
    int activeTree;
    bool curFile, stopped, play;
  } cases[] = {
      {"PC file, stopped", 1, true, true, true},
      {"PC file, playing", 1, true, false, false},
      {"PC folder without a current file", 1, false, true, false},
      {"recorder folder", 2, false, true, false},
      {"recorder side with a stale file name", 2, true, true, false},
  };
  // The last row keeps a file name while tree 2 is active, so pcSide alone turns Play off; Stop
  // has no rule and stays enabled in every row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UiState s;
    s.activeTree = c.activeTree;
    s.curFileEmpty = !c.curFile;
    s.playerStopped = c.stopped;
    EXPECT_EQ(updateCommand(cmd::kPlay, s).enabled, c.play);
    EXPECT_TRUE(updateCommand(cmd::kStop, s).enabled);
  }
}

TEST(CommandRules, ViewTogglesFolderCommandsAndClosing) {
  UiState s;
  s.playBarVisible = false;
  auto bar = updateCommand(cmd::kViewPlayBar, s);
  // A checked item is also enabled, because checkedItem keeps the enabled default.
  EXPECT_TRUE(bar.checkable && bar.enabled);
  EXPECT_FALSE(bar.checked);
  // The tool bar flag defaults to true in UiState.
  EXPECT_TRUE(updateCommand(cmd::kViewToolBar, s).checked);

  s.canCreateFolder = true;
  EXPECT_FALSE(updateCommand(cmd::kNewFolder, s).enabled); // the tree is not the active view
  s.pcTreeIsActiveView = true;
  EXPECT_TRUE(updateCommand(cmd::kNewFolder, s).enabled);
  // canDeleteFolder is still false, so Delete Folder stays off under the same active view.
  EXPECT_FALSE(updateCommand(cmd::kDeleteFolder, s).enabled);

  s.dssConnected = true;
  EXPECT_FALSE(updateCommand(cmd::kSendDateTime, s).enabled); // no dialog in this build
  s.dateTimeDialogAvailable = true;
  EXPECT_TRUE(updateCommand(cmd::kSendDateTime, s).enabled);

  // Kind 16 with tree 2 grays the sort items; the same kind with tree 1 does not.
  s.deviceKind = 16;
  s.activeTree = 2;
  EXPECT_FALSE(sortItemsEnabled(s));
  s.activeTree = 1;
  EXPECT_TRUE(sortItemsEnabled(s));

  // Once closing, ids with a rule and without one (Help falls to the default) all ask for no
  // update.
  s.closing = true;
  for (unsigned id : {cmd::kTransferA, cmd::kViewPlayBar, cmd::kEditDelete, cmd::kHelp})
    EXPECT_FALSE(updateCommand(id, s).update) << id;
}

} // namespace
