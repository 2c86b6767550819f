// The PC folder tree as a drop target: WAV files copied or moved into a folder, and recorder
// folders dropped on a fixed folder, which start that folder's transfer.
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <algorithm>

#include "player/windows/dictation_tree_view.h"

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/core/file_list_formats.h"
#include "player/core/folder_name_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace fs = std::filesystem;

std::vector<std::string> CDictationTreeView::droppedPaths(const QMimeData& data) const {
  std::vector<std::string> list;
  ReadFileListData(list, true, &data);
  return list;
}

void CDictationTreeView::setDropHighlight(QTreeWidgetItem* item) {
  if (m_hDropHighlight == item) return;
  if (m_hDropHighlight) m_hDropHighlight->setBackground(0, QBrush());
  m_hDropHighlight = item;
  if (item) item->setBackground(0, palette().highlight().color().lighter(160));
}

DropEffect CDictationTreeView::dragEffect(QTreeWidgetItem* item, const QMimeData& data, bool ctrl) {
  if (!item) return DropEffect::None;
  FolderNodeKind kind = kindOf(item);
  if (kind == FolderNodeKind::Root || kind == FolderNodeKind::Tray) return DropEffect::None;
  std::vector<std::string> paths = droppedPaths(data);
  if (m_signals.dragOver) m_signals.dragOver(JoinFileList(paths));
  DropEffect effect = dragOverEffect(kind, paths, m_app.m_strWavModel, m_app.m_strDssModel, ctrl);
  setDropHighlight(effect == DropEffect::None ? nullptr : item);
  return effect;
}

bool CDictationTreeView::dropOn(QTreeWidgetItem* item, const QMimeData& data, DropEffect effect) {
  setDropHighlight(nullptr);
  std::vector<std::string> paths = droppedPaths(data);
  auto done = [&](bool result) {
    if (m_signals.dragEnded) m_signals.dragEnded();
    setDropHighlight(nullptr);
    return result;
  };
  if (paths.empty()) return done(false);
  if (!item) {
    text::showMessageBox(playerStrings().load(IDS_DROP_WITHOUT_FOLDER), playerStrings().load(IDS_STARTUP_CAPTION),
                         text::kMbOk | text::kMbIconWarning);
    return done(false);
  }
  const FolderNodeKind kind = kindOf(item);
  // What the drag did not offer is not done on a drop either.
  if (dragOverEffect(kind, paths, m_app.m_strWavModel, m_app.m_strDssModel, effect == DropEffect::Copy) ==
          DropEffect::None ||
      effect == DropEffect::None)
    return done(false);
  const fs::path target = GetItemPath(item);
  const DropSource source = classifyDrop(paths[0], downloadRoot(), m_app.m_Settings.m_strRecordingPath,
                                         m_app.m_strWavModel, m_app.m_strDssModel);
  if (source == DropSource::RecorderFolder) {
    unsigned command = 0;
    switch (kind) {
    case FolderNodeKind::FolderA: command = cmd::kTransferA; break;
    case FolderNodeKind::FolderB: command = cmd::kTransferB; break;
    case FolderNodeKind::FolderC: command = cmd::kTransferC; break;
    case FolderNodeKind::Schedule: command = cmd::kTransferS; break;
    default: break;
    }
    // Another folder starts nothing and asks for no deletion.
    if (m_signals.transferRequested) m_signals.transferRequested(command, command && effect == DropEffect::Move);
    return done(true);
  }
  // Only the WAV files of the list travel.
  std::vector<std::string> files;
  for (const auto& p : paths)
    if (isCarriedFilePath(p)) files.push_back(p);
  {
    DeviceBusyScope busy(m_frame);
    if (effect == DropEffect::Move) {
      if (source == DropSource::InsideFolders) stopAndReleasePlayback(false);
      ShellMoveFiles(JoinFileList(files), target.string(), this);
    } else {
      ShellCopyFiles(JoinFileList(files), target.string(), this);
    }
  }
  {
    WaitCursor wait;
    reloadList();
  }
  return done(true);
}

namespace {

Qt::DropAction toAction(DropEffect e) {
  return e == DropEffect::Move ? Qt::MoveAction : e == DropEffect::Copy ? Qt::CopyAction : Qt::IgnoreAction;
}

bool ctrlHeld(Qt::KeyboardModifiers m) {
  return (m & Qt::ControlModifier) != 0;
}

} // namespace

QTreeWidgetItem* CDictationTreeView::rowItemAt(QPoint at) const {
  // The whole row is its folder's: the free space right of a label and the indentation before it.
  const int left = header()->sectionViewportPosition(0);
  const int right = left + header()->sectionSize(0) - 1;
  if (right >= left) at.setX(std::clamp(at.x(), left, right));
  return itemAt(at);
}

void CDictationTreeView::dragEnterEvent(QDragEnterEvent* e) {
  // A drag comes in wherever the user brings it: beside a label, over a folder that refuses it,
  // over the edge. Only a view that took the enter sees the moves, so a file list is taken here
  // and every move decides for the row under the pointer.
  if (!e->mimeData() || droppedPaths(*e->mimeData()).empty()) {
    e->ignore();
    return;
  }
  dragMoveEvent(e);
  e->accept();
}

void CDictationTreeView::dragMoveEvent(QDragMoveEvent* e) {
  QTreeWidgetItem* item = rowItemAt(e->position().toPoint());
  DropEffect effect = e->mimeData() ? dragEffect(item, *e->mimeData(), ctrlHeld(e->modifiers())) : DropEffect::None;
  if (effect == DropEffect::None) {
    e->ignore();
    return;
  }
  e->setDropAction(toAction(effect));
  e->accept();
}

void CDictationTreeView::dragLeaveEvent(QDragLeaveEvent* e) {
  setDropHighlight(nullptr);
  e->accept();
}

void CDictationTreeView::dropEvent(QDropEvent* e) {
  QTreeWidgetItem* item = rowItemAt(e->position().toPoint());
  DropEffect effect = e->mimeData() ? dragEffect(item, *e->mimeData(), ctrlHeld(e->modifiers())) : DropEffect::None;
  if (effect != DropEffect::None && dropOn(item, *e->mimeData(), effect)) {
    e->setDropAction(toAction(effect));
    e->accept();
  } else {
    setDropHighlight(nullptr);
    e->ignore();
  }
}

} // namespace quenbar::player
