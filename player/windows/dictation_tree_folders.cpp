// The PC folder tree's folder commands: create, rename (a fixed folder's display name, a user
// folder's directory, a date folder's date) and delete, and the context menu that offers them.
#include <QContextMenuEvent>
#include <QMenu>
#include <algorithm>
#include <functional>

#include "player/windows/calendar_dlg.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/new_folder_dlg.h"

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/core/durable_folders.h"
#include "player/core/file_list_formats.h"
#include "player/core/folder_name_rules.h"
#include "player/core/system_error_text.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/item_path.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// Settings section that RenameTreeItem writes the folder display names to after every successful
// rename.
constexpr const char* kTreeViewSection = "Download\\TreeViewSetting";

// Loads string id and shows it in the player's message box; an empty arg means the text is shown
// without substitution.
void box(unsigned id, unsigned style, const std::string& arg = {}) {
  std::string text = playerStrings().load(id);
  if (!arg.empty()) text = text::substitute(text, arg);
  playerMessageBox(text, style);
}

} // namespace

// Null items can't take any folder command; otherwise the rule depends only on the item's node
// kind. The same holds for the rename and delete checks below.
bool CDictationTreeView::CanCreateFolder(QTreeWidgetItem* item) const {
  return item && player::CanCreateFolder(kindOf(item));
}

bool CDictationTreeView::CanRenameItem(QTreeWidgetItem* item) const {
  return item && player::CanRenameItem(kindOf(item));
}

bool CDictationTreeView::CanDeleteItem(QTreeWidgetItem* item) const {
  return item && player::CanDeleteItem(kindOf(item));
}

// No menu for empty space or the root item; for any other item each entry's enabled state comes
// from the matching Can* check.
CDictationTreeView::MenuState CDictationTreeView::contextMenuState(QTreeWidgetItem* item) const {
  MenuState s;
  if (!item || item == m_hRoot) return s;
  s.shown = true;
  s.create = CanCreateFolder(item);
  s.rename = CanRenameItem(item);
  s.remove = CanDeleteItem(item);
  return s;
}

// Works on m_hCommandItem, which contextMenuEvent sets before the menu opens. The dialog gets the
// parent's path and the five display names as reserved names, and a cancelled dialog or empty name
// creates nothing.
void CDictationTreeView::CreateFolder() {
  QTreeWidgetItem* parent = m_hCommandItem;
  if (!CanCreateFolder(parent)) return;
  const fs::path parentPath = GetItemPath(parent);
  CNewFolderDialog dialog(this);
  dialog.m_strFolder = parentPath.string();
  const FolderDisplayNames names = displayNames();
  for (int i = 0; i < 5; ++i) dialog.m_strReserved[static_cast<std::size_t>(i)] = names[static_cast<std::size_t>(i)];
  dialog.m_bFileMode = 0;
  if (runDialog(dialog) != QDialog::Accepted || dialog.m_strName.empty()) return;
  fs::path dir = parentPath / dialog.m_strName;
  // The name must stay one component inside the parent.
  if (dir.parent_path() != parentPath) return;
  std::error_code ec;
  if (!makeFolder(dir, ec)) return;
  // A folder created under the schedule folder is a date folder; anywhere else it is a user
  // folder.
  FolderNode node{parent == m_hSchedule ? FolderNodeKind::Date : FolderNodeKind::User, dialog.m_strName, dir, {}};
  QTreeWidgetItem* item = addNode(parent, node);
  // Schedule children are rebuilt rather than sorted, and the tray's children keep their order.
  if (parent == m_hSchedule)
    RebuildScheduleItems({});
  else if (parent != m_hTray)
    parent->sortChildren(0, Qt::AscendingOrder);
  parent->setExpanded(true);
  scrollToItem(item);
  RefreshCurrentFolder();
  parent->setExpanded(true);
}

// After a yes from the user, DeleteFolderTree reports every subdirectory it removed, even when it
// fails partway. So items of removed subfolders are dropped first, except the root, tray,
// recording items and the item itself.
void CDictationTreeView::DeleteFolder() {
  QTreeWidgetItem* item = m_hCommandItem;
  if (!CanDeleteItem(item)) return;
  const std::string text = itemText(item);
  std::string question = text::substitute(playerStrings().load(IDS_DELETE_FOLDER_QUESTION), text);
  if (playerMessageBox(question, text::kMbYesNo | text::kMbIconInformation) != text::kIdYes) return;
  const fs::path dir = GetItemPath(item);
  std::vector<fs::path> removed;
  // Never the download root or anything outside it, whatever the item shows.
  bool ok = dir != downloadRoot() && DeleteFolderTree(downloadRoot(), dir, &removed);
  for (const auto& sub : removed) {
    QTreeWidgetItem* gone = FindItemForPath(sub);
    if (gone && gone != m_hRoot && gone != m_hTray && gone != item && kindOf(gone) != FolderNodeKind::Recording) {
      // Clears the active pointer before the delete so it never points at a freed item.
      if (gone == m_hActiveItem) m_hActiveItem = nullptr;
      delete gone;
    }
  }
  if (!ok) {
    box(IDS_DELETE_FOLDER_FAILED, text::kMbOk | text::kMbIconError, text);
    return;
  }
  // Read before the item is deleted, since currentItem() changes once it is gone.
  const bool wasActive = item == m_hActiveItem || item == currentItem();
  const bool dateItem = isDateItem(item);
  std::string name = dateItem ? fs::path(dir).filename().string() : std::string();
  m_hCommandItem = nullptr;
  if (wasActive) m_hActiveItem = nullptr;
  // Schedule entries referring to the item are erased before the delete so no entry keeps a freed
  // hItem.
  if (dateItem) {
    m_ScheduleFolders.erase(std::remove_if(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                                           [&](const FOLDERSINFO& e) { return e.hItem == item; }),
                            m_ScheduleFolders.end());
  }
  delete item;
}

// Kinds with editable labels go to the inline editor and finish in OnEndLabelEdit. Date folders
// open the calendar instead, and any other kind does nothing.
void CDictationTreeView::EditItemLabel(QTreeWidgetItem* item) {
  if (!item) return;
  if (canEditLabel(kindOf(item))) {
    m_bEditingLabel = 1;
    setCurrentItem(item);
    editItem(item, 0);
    return;
  }
  if (!isDateItem(item)) return;
  {
    WaitCursor wait;
    // Keeps the file list from reloading while the date change runs; ChangeDateFolder may set
    // m_hSelectAfter to the item to select afterwards.
    m_bNoListReload = 1;
    m_hSelectAfter = nullptr;
    ChangeDateFolder(item);
    m_bNoListReload = 0;
  }
  QTreeWidgetItem* select = m_hSelectAfter ? m_hSelectAfter : currentItem();
  // Setting the current item to itself would raise no selection change, so OnSelChanged is called
  // directly to refresh the list.
  if (select == currentItem())
    OnSelChanged();
  else
    setCurrentItem(select);
}

// Returning false rejects the edited text. An empty text, a reserved display name, a name
// ValidateName refuses or a failed rename all keep the old label.
bool CDictationTreeView::OnEndLabelEdit(QTreeWidgetItem* item, const QString& text) {
  m_bEditingLabel = 0;
  if (!item || text.isEmpty()) return false;
  const std::string name = us(text);
  if (isReservedFolderName(name, displayNames())) {
    box(IDS_RESERVED_FOLDER_NAME, text::kMbOk | text::kMbIconError);
    return false;
  }
  // Kind is read before the rename, which decides below whether a refresh is posted.
  FolderNodeKind kind = kindOf(item);
  // "." and ".." pass the check but name existing directories: the move refuses them.
  if (!m_frame.ValidateName(name, true)) return false;
  if (!RenameTreeItem(item, name)) return false;
  m_hCommandItem = item->parent();
  // Only the four fixed folders A, B, C and Schedule skip the posted expand refresh; their rename
  // changed only a stored display name.
  if (kind != FolderNodeKind::FolderA && kind != FolderNodeKind::FolderB && kind != FolderNodeKind::FolderC &&
      kind != FolderNodeKind::Schedule) {
    win::postMessage(hwnd(), UM_TREE_EXPAND_REFRESH, 0, 0);
  }
  return true;
}

// killTimers true stops the rewind, forward, skip and position timers and pauses; false stops
// playback. Close runs even when playback was already stopped, and nothing happens without a
// playback object.
void CDictationTreeView::stopAndReleasePlayback(bool killTimers) {
  FramePlayback* playback = m_frame.playback();
  if (!playback) return;
  CPlayCtrl& ctrl = playback->ctrl();
  if (!ctrl.m_bStopped) {
    if (killTimers) {
      for (int id : {kRewindTimerId, kForwardTimerId, kSkipTimerId, kPositionTimerId}) playback->killWindowTimer(id);
      ctrl.Pause();
    } else {
      ctrl.Stop(nullptr);
    }
  }
  ctrl.Close();
}

// Fixed folders store the new display name in settings slots 0 to 4; root, tray and date items
// refuse. User folders rename their directory on disk.
bool CDictationTreeView::RenameTreeItem(QTreeWidgetItem* item, const std::string& text) {
  PlayerSettings& s = m_app.m_Settings;
  switch (kindOf(item)) {
  case FolderNodeKind::FolderA: s.m_strFolderName[0] = text; break;
  case FolderNodeKind::FolderB: s.m_strFolderName[1] = text; break;
  case FolderNodeKind::FolderC: s.m_strFolderName[2] = text; break;
  case FolderNodeKind::Schedule: s.m_strFolderName[3] = text; break;
  case FolderNodeKind::Recording: s.m_strFolderName[4] = text; break;
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray:
  case FolderNodeKind::Date: return false;
  case FolderNodeKind::User: {
    stopAndReleasePlayback(true);
    const fs::path from = GetItemPath(item);
    const fs::path to = from.parent_path() / text;
    // New name must stay one component beside the old directory, and the source must lie strictly
    // inside the download root.
    if (to.parent_path() != from.parent_path() || !isStrictlyInside(downloadRoot(), from)) return false;
    if (std::error_code ec = renameNoReplace(from, to)) {
      // What failed in the player's words, then why.
      playerMessageBox(text::substitute(playerStrings().load(IDS_RENAME_DATE_FOLDER_FAILED), us(item->text(0))) + "\n" +
                           systemErrorText(ec),
                       text::kMbOk | text::kMbIconError);
      return false;
    }
    // The item and everything below it now live under the new directory.
    const std::string& oldPrefix = from.native();
    const std::string& newPrefix = to.native();
    std::function<void(QTreeWidgetItem*)> move = [&](QTreeWidgetItem* i) {
      const std::string dir = itemPath(*i, kDirRole).native();
      if (dir.compare(0, oldPrefix.size(), oldPrefix) == 0)
        setItemPath(*i, kDirRole, newPrefix + dir.substr(oldPrefix.size()));
      for (int c = 0; c < i->childCount(); ++c) move(i->child(c));
    };
    move(item);
    break;
  }
  }
  s.SaveTreeViewSettings(kTreeViewSection);
  return true;
}

// Only items with a schedule entry whose name parses as a date can change. The calendar is shown
// the dates of all other date folders, and it reports the chosen date through the app's date
// fields.
void CDictationTreeView::ChangeDateFolder(QTreeWidgetItem* item) {
  auto entry = std::find_if(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                            [&](const FOLDERSINFO& e) { return e.hItem == item; });
  if (entry == m_ScheduleFolders.end()) return;
  const std::string oldName = entry->strName;
  std::optional<FolderDate> old = dateOfFolderName(oldName);
  if (!old) {
    box(IDS_SYSTEM_TIME_UNREADABLE, text::kMbOk);
    return;
  }
  CCalenderDialog calendar(m_app, this);
  std::vector<ExistingDate> others;
  for (const auto& e : m_ScheduleFolders) {
    if (e.hItem == item) continue;
    FolderDate d = rawDateOfName(e.strName);
    others.push_back({d.year, d.month, d.day});
  }
  calendar.SetExistingCount(static_cast<int>(others.size()));
  calendar.SetExistingDates(others.data());
  calendar.SetDate(old->year, old->month, old->day);
  // Zeroed first so that a dialog that sets no date leaves the all-zero date, which is treated
  // like an unchanged date below.
  m_app.m_nDateYear = m_app.m_nDateMonth = m_app.m_nDateDay = 0;
  if (runDialog(calendar) != QDialog::Accepted) return;
  FolderDate chosen{m_app.m_nDateYear, m_app.m_nDateMonth, m_app.m_nDateDay};
  if (chosen == *old || chosen == FolderDate{}) return;
  const std::string newName = dateFolderName(chosen);
  const fs::path scheduleDir = GetItemPath(m_hSchedule);
  DateChangeHooks hooks;
  hooks.releasePlayback = [this] { stopAndReleasePlayback(false); };
  hooks.showSystemError = [](const std::string& text) { playerMessageBox(text, text::kMbOk | text::kMbIconError); };
  // m_bNewDateFolder set to 1 means the chosen date has no folder yet, so the folder is renamed;
  // otherwise its recordings are merged into the existing folder of that date.
  if (m_app.m_bNewDateFolder == 1) {
    DateChangeResult r = RenameDateFolder(scheduleDir, oldName, newName, hooks);
    // When the old folder is gone from disk, its entries are removed instead of reporting an
    // error.
    if (r == DateChangeResult::OldMissing) {
      removeDateEntries(oldName);
      return;
    }
    if (r != DateChangeResult::Done) {
      box(IDS_RENAME_DATE_FOLDER_FAILED, text::kMbOk | text::kMbIconError, (scheduleDir / oldName).string());
      return;
    }
    entry->strName = newName;
    item->setText(0, shortDateText(chosen));
    setItemPath(*item, kDirRole, scheduleDir / newName);
  } else {
    std::vector<std::string> failed;
    DateChangeResult r = MergeDateFolder(scheduleDir, oldName, newName, hooks, &failed);
    if (r == DateChangeResult::OldMissing) {
      removeDateEntries(oldName);
      return;
    }
    if (r == DateChangeResult::NewMissing) {
      removeDateEntries(newName);
      return;
    }
    if (!failed.empty()) playerMessageBox("Not Move Folder", text::kMbOk);
    // Leaving m_hSelectAfter null makes EditItemLabel reselect the current item, showing a partial
    // merge as it now stands.
    if (r != DateChangeResult::Done) {
      // Some of the recordings may have moved: the list shows what is there now.
      m_hSelectAfter = nullptr;
      return;
    }
    // A fully merged folder's item and entry go away; the target date's item comes from the
    // rebuild below.
    if (item == m_hActiveItem) m_hActiveItem = nullptr;
    m_ScheduleFolders.erase(entry);
    m_bBuilding = true;
    delete item;
    m_bBuilding = false;
  }
  RebuildScheduleItems(newName);
}

// m_hCommandItem is set before the popup so the chosen command acts on the right-clicked item.
// Each action carries its command id as data, which picks the handler.
void CDictationTreeView::contextMenuEvent(QContextMenuEvent* e) {
  QTreeWidgetItem* item = itemAt(e->pos());
  MenuState state = contextMenuState(item);
  if (!state.shown) return;
  m_hCommandItem = item;
  QMenu menu(this);
  menu.setObjectName("1184");
  for (const auto& entry : res::contextMenu(1184)) {
    QAction* a = menu.addAction(qs(entry.text));
    a->setData(entry.id);
    a->setObjectName(QString::number(entry.id));
    if (entry.id == cmd::kTreeNewFolder) a->setEnabled(state.create);
    if (entry.id == cmd::kTreeRenameFolder) a->setEnabled(state.rename);
    if (entry.id == cmd::kTreeDeleteFolder) a->setEnabled(state.remove);
  }
  QAction* chosen = dialogRunner().popup(menu, e->globalPos());
  if (!chosen) return;
  switch (chosen->data().toUInt()) {
  case cmd::kTreeNewFolder: CreateFolder(); break;
  case cmd::kTreeDeleteFolder: DeleteFolder(); break;
  case cmd::kTreeRenameFolder: EditItemLabel(m_hCommandItem); break;
  default: break;
  }
}

} // namespace quenbar::player
