// The file list's file operations: the selected files' paths, rows after a move, paste, copy and
// drag of files, the context menu, a double click and the play keys.
#include "player/windows/list_view.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <filesystem>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/core/view_keys.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/player_message_box.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

// Turns the three play function keys into the key codes that playKeyReleaseCommand takes. Any
// other key gives 0.
int virtualKeyOf(int qtKey) {
  switch (qtKey) {
  case Qt::Key_F9: return kVkF9;
  case Qt::Key_F11: return kVkF11;
  case Qt::Key_F12: return kVkF12;
  default: return 0;
  }
}

} // namespace

bool CDictationListView::CollectSelectedPaths(std::vector<std::string>& list, int maximum) const {
  // The files may be copied or moved next: a pending index mark goes into its file first.
  if (FramePlayback* playback = m_frame.playback()) playback->writePendingIndex();
  return selectedRowPaths(list, maximum);
}

// Each path is the current folder joined with the selected row's record name, in row order. Rows
// without a record are skipped and not counted. With rows 1, 3 and 4 selected and maximum 2, the
// paths of rows 1 and 3 are returned. A recorder folder gives no paths.
bool CDictationListView::selectedRowPaths(std::vector<std::string>& list, int maximum) const {
  list.clear();
  if (m_bRecorderColumns) return false;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (maximum >= 0 && static_cast<int>(list.size()) >= maximum) break;
    if (!topLevelItem(i)->isSelected()) continue;
    if (const CSortData* r = recordOf(i)) list.push_back((fs::path(m_app.m_strCurFolder) / r->m_strName).string());
  }
  return !list.empty();
}

std::string CDictationListView::BuildSelectedFileList() const {
  std::vector<std::string> paths;
  // Going through CollectSelectedPaths also writes a pending index mark before the list is built.
  CollectSelectedPaths(paths, -1);
  return JoinFileList(paths);
}

void CDictationListView::UpdateRowsAfterMove(int flag, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // When files left, the paths are not looked at: the whole folder is read again.
  if (flag == 0) {
    RemoveMovedRows();
    return;
  }
  for (const auto& p : paths) {
    // A negative entry adds no row.
    const int entry = m_pDocument->SetFileEntry(p);
    if (entry >= 0) InsertEntryRow(entry);
  }
}

void CDictationListView::RemoveMovedRows() {
  // The moved rows go; the rest are read again, and the first row becomes current.
  m_nCurItem = 0;
  RefreshFileList();
}

void CDictationListView::InsertEntryRow(int entry) {
  // SetFileEntry may have added a record, so the count is taken again from the document.
  m_nRecordCount = m_pDocument->m_nRecordCount;
  // m_bFilling stays true while rows change and is cleared on both return paths.
  m_bFilling = true;
  for (int i = 0; i < topLevelItemCount(); ++i) {
    if (topLevelItem(i)->data(0, kRecordRole).toInt() == entry) {
      rowChanged(topLevelItem(i));
      m_bFilling = false;
      return;
    }
  }
  // A new record is appended at the end with image 0, not sorted into place.
  addTopLevelItem(makeRow(entry, 0));
  m_bFilling = false;
}

void CDictationListView::PasteFiles() {
  if (m_bRecorderColumns) return;
  std::vector<std::string> list;
  // Whether the files move or are copied comes from the clipboard's drop effect: the move bit
  // means move, anything else means copy.
  const int effect = ReadFileListData(list);
  // Only files: a recorder folder's pseudo path is no file to copy.
  std::erase_if(list, [](const std::string& p) { return !fs::path(p).is_absolute(); });
  const std::string& folder = m_app.m_strCurFolder;
  // An unset folder or an empty list does nothing. A folder that is relative or no longer a
  // directory gets an error box instead.
  if (folder.empty() || list.empty()) return;
  std::error_code ec;
  if (!fs::path(folder).is_absolute() || !fs::is_directory(folder, ec)) {
    playerMessageBox(text::substitute(playerStrings().load(IDS_PASTE_FOLDER_GONE), folder),
                     text::kMbOk | text::kMbIconError);
    return;
  }
  const std::string joined = JoinFileList(list);
  if (effect & kDropEffectMove)
    ShellMoveFiles(joined, folder, this);
  else
    ShellCopyFiles(joined, folder, this);
  // The list is read again whatever the shell operation did.
  RefreshFileList();
}

void CDictationListView::copyFiles() {
  std::vector<std::string> paths;
  std::string current;
  // When the list is not the active view, only the player's current file is copied. With no path
  // at all, the clipboard is left as it was.
  if (m_frame.isActiveView(this))
    CollectSelectedPaths(paths, -1);
  else if (m_frame.GetCurrentFilePath(current))
    paths.push_back(current);
  if (!paths.empty()) WriteFileListData(paths, kDropEffectCopy);
}

QMimeData* CDictationListView::makeDragMimeData() const {
  std::vector<std::string> paths;
  // Returns nullptr when no row is selected or a recorder folder is shown. Otherwise the caller
  // takes the data.
  if (!CollectSelectedPaths(paths, -1)) return nullptr;
  auto* mime = new QMimeData;
  WriteFileListData(paths, kDropEffectNone, true, mime);
  return mime;
}

void CDictationListView::startDrag(Qt::DropActions) {
  // The current row is recorded before the drag, so the index follows the row the drag started
  // from.
  if (QTreeWidgetItem* item = currentItem()) m_nCurItem = indexOfTopLevelItem(item);
  QMimeData* mime = makeDragMimeData();
  if (!mime) return;
  // The document holds the dragged list only while exec runs its loop, and clears it afterwards.
  m_pDocument->m_strDragFiles = BuildSelectedFileList();
  auto* drag = new QDrag(this);
  drag->setMimeData(mime);
  const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  drag->deleteLater();
  m_pDocument->m_strDragFiles.clear();
  // After a move, the dragged files are gone from the folder, so the rows are read again.
  if (result == Qt::MoveAction) RefreshFileList();
}

void CDictationListView::contextMenuEvent(QContextMenuEvent* e) {
  // A recorder folder shows no context menu.
  if (m_bRecorderColumns) return;
  QMenu menu(this);
  menu.setObjectName("1034");
  for (const auto& entry : res::contextMenu(1034)) {
    QAction* a = menu.addAction(qs(entry.text));
    a->setObjectName(QString::number(entry.id));
    a->setData(entry.id);
  }
  QAction* chosen = dialogRunner().popup(menu, e->globalPos());
  // The chosen entry's id is passed to the frame as its command.
  if (chosen) m_frame.onCommand(chosen->data().toUInt());
}

void CDictationListView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The base class runs first, so the row under the mouse becomes current before playback is asked
  // to play it.
  QTreeWidget::mouseDoubleClickEvent(e);
  FramePlayback* playback = m_frame.playback();
  // Play is sent only for a click on a row of a PC folder, with playback present and stopped.
  if (m_bRecorderColumns || !itemAt(e->position().toPoint()) || !playback) return;
  if (playback->ctrl().m_bStopped != 0) m_frame.onCommand(cmd::kPlay);
}

void CDictationListView::keyReleaseEvent(QKeyEvent* e) {
  const Qt::KeyboardModifiers mods = e->modifiers();
  FramePlayback* playback = m_frame.playback();
  const unsigned command = playKeyReleaseCommand(virtualKeyOf(e->key()), mods & Qt::ControlModifier,
                                                 mods & Qt::AltModifier, !playback || playback->ctrl().m_bStopped);
  if (command) m_frame.onCommand(command);
  CListViewEx::keyReleaseEvent(e);
}

} // namespace quenbar::player
