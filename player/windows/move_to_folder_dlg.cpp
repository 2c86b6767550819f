// The move-to-folder dialog over the folder tree dialog.
#include "player/windows/move_to_folder_dlg.h"

#include <QDate>
#include <QLocale>
#include <algorithm>

#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/res/player_string_ids.h"
#include "player/windows/item_path.h"
#include "player/windows/player_message_box.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// Item-data role under which every item of this tree keeps its directory; ItemPath reads it back
// and FindItem matches on it.
constexpr int kDirRole = Qt::UserRole + 2;

} // namespace

CMoveToFolderDlg::CMoveToFolderDlg(fs::path downloadPath, FolderDisplayNames names, QWidget* parent)
    : CTreeFolderDlg(parent), m_downloadPath(std::move(downloadPath)), m_names(std::move(names)) {
  // OK goes through OnOK so that a missing or unusable selection is refused before the dialog
  // closes.
  connect(m_btnOK, &QPushButton::clicked, this, &CMoveToFolderDlg::OnOK);
  // m_hSelItem follows the tree's current item, including the null item set at the end of
  // OnInitDialog, so OnOK always sees the live selection.
  connect(m_pTree, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { m_hSelItem = current; });
  OnInitDialog();
}

// Depth-first: each node is inserted with icon 1187 and its own directory, then its children
// beneath it, so the tree's nesting follows the scan's.
void CMoveToFolderDlg::addUserFolders(QTreeWidgetItem* parent, const std::vector<FolderNode>& nodes) {
  for (const auto& node : nodes) {
    QTreeWidgetItem* item = CTreeCtrlEx::InsertIconItem(parent, qs(node.name), 1187);
    setItemPath(*item, kDirRole, node.dir);
    addUserFolders(item, node.children);
  }
}

void CMoveToFolderDlg::OnInitDialog() {
  CTreeFolderDlg::OnInitDialog();
  CTreeCtrlEx::LoadIcons(*m_pTree, m_ImageList);
  setWindowTitle(loadString(IDS_MOVE_TO_FOLDER_CAPTION));
  // Clearing both the tree and the date list first lets the set-up run again without leaving stale
  // items or duplicate date entries.
  m_pTree->clear();
  m_DateFolders.clear();

  FolderNode scan = scanFolderTree(m_downloadPath, m_names);
  auto* rootParent = m_pTree->invisibleRootItem();
  m_hRoot = CTreeCtrlEx::InsertIconItem(rootParent, loadString(IDS_PC_TREE_ROOT), 164);
  m_hTray = CTreeCtrlEx::InsertIconItem(m_hRoot, loadString(IDS_TRANSFER_TRAY), 167);
  // The recording folder hangs off the root, beside the tray, and takes the fifth display name.
  m_hRecording = CTreeCtrlEx::InsertIconItem(m_hRoot, qs(m_names[4]), 166);
  setItemPath(*m_hRecording, kDirRole, m_downloadPath / kRecordingDir);
  const FolderNode& tray = scan.children[0];
  // First pass: only the fixed folders A, B, C and the schedule get an item here, in the order the
  // scan lists them; other kinds leave item null and are skipped.
  for (const auto& node : tray.children) {
    QTreeWidgetItem* item = nullptr;
    switch (node.kind) {
    case FolderNodeKind::FolderA: item = m_hFolderA = CTreeCtrlEx::InsertIconItem(m_hTray, qs(m_names[0]), 163); break;
    case FolderNodeKind::FolderB: item = m_hFolderB = CTreeCtrlEx::InsertIconItem(m_hTray, qs(m_names[1]), 168); break;
    case FolderNodeKind::FolderC: item = m_hFolderC = CTreeCtrlEx::InsertIconItem(m_hTray, qs(m_names[2]), 170); break;
    case FolderNodeKind::Schedule:
      item = m_hSchedule = CTreeCtrlEx::InsertIconItem(m_hTray, qs(m_names[3]), 1192);
      break;
    default: break;
    }
    if (!item) continue;
    setItemPath(*item, kDirRole, node.dir);
    if (node.kind == FolderNodeKind::Schedule) {
      // Date folders come sorted by name from the scan.
      for (const auto& date : node.children) {
        // The label is the short date of the day after the date read from the folder's name, while
        // the item's path stays the folder's real directory.
        QTreeWidgetItem* d =
            CTreeCtrlEx::InsertIconItem(m_hSchedule, shortDateText(nextCalendarDate(rawDateOfName(date.name))), 1193);
        setItemPath(*d, kDirRole, date.dir);
        // Each date item is kept with its raw folder name, in the scan's order.
        m_DateFolders.push_back({d, date.name});
      }
    }
  }
  // The download root's other folders, recursively.
  for (const auto& node : tray.children) {
    if (node.kind == FolderNodeKind::User) {
      QTreeWidgetItem* item = CTreeCtrlEx::InsertIconItem(m_hTray, qs(node.name), 1187);
      setItemPath(*item, kDirRole, node.dir);
      addUserFolders(item, node.children);
    }
  }
  m_hRoot->setExpanded(true);
  m_hTray->setExpanded(true);
  // No selection at the start: OK is refused until the user picks a folder.
  m_hSelItem = nullptr;
  m_pTree->setCurrentItem(nullptr);
}

void CMoveToFolderDlg::OnOK() {
  // The root and the tray are only headings; without a real folder chosen nothing is accepted and
  // m_strTargetPath stays as it was.
  if (!m_hSelItem || m_hSelItem == m_hRoot || m_hSelItem == m_hTray) {
    playerMessageBox(playerStrings().load(IDS_NO_DESTINATION_FOLDER), text::kMbOk | text::kMbIconError);
    return;
  }
  m_strTargetPath = ItemPath(m_hSelItem);
  accept();
}

fs::path CMoveToFolderDlg::ItemPath(QTreeWidgetItem* item) const {
  // Each item keeps its own directory, whatever text it shows.
  if (!item || item == m_hRoot || item == m_hTray) return m_downloadPath;
  fs::path dir = itemPath(*item, kDirRole);
  // An item whose stored path is empty also falls back to the download root.
  return dir.empty() ? m_downloadPath : dir;
}

// Pre-order search: an item is tested before its children, and its whole subtree before its next
// sibling, so the first match in that order wins; a search for the download root itself stops at
// the root or tray heading.
QTreeWidgetItem* CMoveToFolderDlg::FindItem(QTreeWidgetItem* parent, const fs::path& path) const {
  if (!parent) return nullptr;
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* c = parent->child(i);
    if (sameFolderPath(ItemPath(c), path)) return c;
    if (QTreeWidgetItem* deeper = FindItem(c, path)) return deeper;
  }
  return nullptr;
}

bool CMoveToFolderDlg::MoveFiles(const std::vector<std::string>& sources, QWidget* owner) {
  // Nothing happens without a target from OnOK or with no files.
  if (m_strTargetPath.empty() || sources.empty()) return false;
  std::error_code ec;
  // The error-code overloads do not throw; a failed existence check or creation is not reported
  // here, and the move is tried anyway.
  if (!fs::exists(m_strTargetPath, ec)) fs::create_directories(m_strTargetPath, ec);
  // The result is whatever ShellMoveFiles returns for the joined list and the target.
  return ShellMoveFiles(JoinFileList(sources), m_strTargetPath.string(), owner);
}

} // namespace quenbar::player
