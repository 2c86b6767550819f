// The PC folder tree: its items over the folders on disk, the selection that feeds the list, the
// schedule folder's date items, the keys and the messages. The folder commands live in
// dictation_tree_folders.cpp, the drops in dictation_tree_drop.cpp.
#include "player/windows/dictation_tree_view.h"
#include "player/windows/tree_ctrl_ex.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDate>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/qt/item_rows.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/core/durable_folders.h"
#include "player/core/file_list_formats.h"
#include "player/core/folder_name_rules.h"
#include "player/core/view_keys.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/res/player_string_ids.h"
#include "player/windows/calendar_dlg.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/frame_services.h"
#include "player/windows/item_path.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

// The label of a date item: the date read from the 8-digit directory name, passed through
// nextCalendarDate, in the format of shortDateText.
QString dateItemText(const std::string& name) {
  return shortDateText(nextCalendarDate(rawDateOfName(name)));
}

// The in-place editor: at most 20 characters, and the tree decides whether the new text is taken.
class LabelDelegate : public QStyledItemDelegate {
public:
  explicit LabelDelegate(CDictationTreeView& tree) : QStyledItemDelegate(&tree), tree_(tree) {}
  // The editor comes from the base delegate; only when it is a line edit does it get the
  // kLabelEditLimit cap and its object name.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setMaxLength(kLabelEditLimit);
      line->setObjectName("labelEdit");
    }
    return editor;
  }
  // The model argument is not used: the text goes straight onto the tree item, and only after the
  // tree has accepted it.
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = tree_.itemFromIndex(index);
    if (!line || !item) return;
    QString text = line->text();
    // Unchanged text counts as a cancel: OnEndLabelEdit gets an empty string, so the tree ends its
    // edit state and the item keeps its label.
    if (text == item->text(0)) {
      tree_.OnEndLabelEdit(item, QString());
      return;
    }
    // A refused name leaves the old label in place; labelRenamed then lets the title follow when
    // the renamed item is the shown folder or above it.
    if (!tree_.OnEndLabelEdit(item, text)) return;
    item->setText(0, text);
    tree_.labelRenamed(item);
  }
  // Qt also calls this after a committed edit, so OnEndLabelEdit sees a null item at the end of
  // every edit, whether it was accepted or not.
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    // An edit cancelled with Escape ends here without setModelData.
    tree_.OnEndLabelEdit(nullptr, QString());
    QStyledItemDelegate::destroyEditor(editor, index);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Only the height is changed: every row uses itemRowHeight for the tree's font, and the width
    // stays the base delegate's.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), qt::itemRowHeight(tree_.fontMetrics()));
  }

private:
  CDictationTreeView& tree_;
};

} // namespace

QString shortDateText(const FolderDate& d) {
  // The fields go into QDate unchecked.
  QDate date(d.year, d.month, d.day);
  QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return date.toString("yyyy/MM/dd");
  return locale.toString(date, QLocale::ShortFormat);
}

CDictationTreeView::CDictationTreeView(CDictationApp& app, FrameServices& frame, QWidget* parent)
    : MessageWindow({}, parent), m_app(app), m_frame(frame) {
  setObjectName("CDictationTreeView");
  header()->hide();
  // Long names scroll sideways as in a tree control; they are never cut short.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setTextElideMode(Qt::ElideNone);
  CTreeCtrlEx::applyTreeStyle(*this);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // F2, the menus, or a click on the item already selected start the in-place edit.
  setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  setItemDelegate(new LabelDelegate(*this));
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  // While m_bBuilding is set (a build, or a reorder of the date items), changes of the current
  // item select no folder. A null current item, as after clear(), is ignored as well.
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (!m_bBuilding && current) OnSelChanged();
  });
  // When the current item is clicked again, currentItemChanged does not fire. So OnSelChanged runs
  // by hand here, and the highlight is restored. This happens only after UM_TREE_DESELECT has
  // cleared m_hActiveItem and some folder has been selected before.
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // The recorder tree had the list: a click on the current item takes it back.
    if (!m_hActiveItem && !m_bNoSelectionYet && item == currentItem()) {
      OnSelChanged();
      item->setSelected(true);
    }
  });
  // Each time the schedule folder expands, its date items are put back in name order.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { onItemExpanding(item); });
}

CDictationTreeView::~CDictationTreeView() = default;

// Indexes 0 to 3 name FolderA, B, C and the schedule folder (see BuildFolderTree's mapping); index
// 4 names the recording folder.
FolderDisplayNames CDictationTreeView::displayNames() const {
  const auto& n = m_app.m_Settings.m_strFolderName;
  return {n[0], n[1], n[2], n[3], n[4]};
}

fs::path CDictationTreeView::downloadRoot() const {
  return fs::path(m_app.m_Settings.m_strDownloadPath);
}

std::string CDictationTreeView::itemText(QTreeWidgetItem* item) const {
  return item ? us(item->text(0)) : std::string();
}

FolderNodeKind CDictationTreeView::kindOf(QTreeWidgetItem* item) const {
  // A null item reads as a user folder. Every other item reads the kind that addNode stored in
  // kKindRole.
  if (!item) return FolderNodeKind::User;
  return static_cast<FolderNodeKind>(item->data(0, kKindRole).toInt());
}

bool CDictationTreeView::isDateItem(QTreeWidgetItem* item) const {
  return item && kindOf(item) == FolderNodeKind::Date;
}

void CDictationTreeView::loadImageList() {
  // The new list is attached before the old one goes.
  auto images = std::make_unique<CImageList>();
  CTreeCtrlEx::LoadIcons(*this, *images);
  m_pImageList = std::move(images);
}

void CDictationTreeView::OnInitialUpdate() {
  loadImageList();
  BuildFolderTree();
  m_bEditingLabel = 0;
}

// Each item carries its kind, its directory and its icon index in its own data roles, so no lookup
// ever parses its label. Every item accepts drops, but only kinds that canEditLabel allows are
// editable. Date items are also listed in m_ScheduleFolders with their raw directory name, because
// their label shows a formatted date.
QTreeWidgetItem* CDictationTreeView::addNode(QTreeWidgetItem* parent, const FolderNode& node) {
  QString text = node.kind == FolderNodeKind::Date ? dateItemText(node.name) : qs(node.name);
  QTreeWidgetItem* item = CTreeCtrlEx::InsertIconItem(parent, text, folderNodeIcon(node.kind));
  item->setData(0, kKindRole, static_cast<int>(node.kind));
  setItemPath(*item, kDirRole, node.dir);
  item->setData(0, kIconRole, folderNodeIcon(node.kind));
  Qt::ItemFlags flags = item->flags() | Qt::ItemIsDropEnabled;
  if (canEditLabel(node.kind))
    flags |= Qt::ItemIsEditable;
  else
    flags &= ~Qt::ItemIsEditable;
  item->setFlags(flags);
  if (node.kind == FolderNodeKind::Date) m_ScheduleFolders.push_back({item, node.name});
  return item;
}

void CDictationTreeView::addChildren(QTreeWidgetItem* parent, const FolderNode& node) {
  // The items are added depth first, in the scan's order.
  for (const auto& c : node.children) addChildren(addNode(parent, c), c);
}

void CDictationTreeView::BuildFolderTree() {
  m_bBuilding = true;
  clear();
  m_ScheduleFolders.clear();
  // Each of these pointers named an item that clear() has just deleted.
  m_hActiveItem = m_hCommandItem = m_hSelectAfter = m_hDropHighlight = nullptr;
  const FolderDisplayNames names = displayNames();
  const fs::path root = downloadRoot();
  // The scan result is read by position: child 0 holds the tray's folders and child 1 the
  // recording folder.
  FolderNode scan = scanFolderTree(root, names);

  FolderNode rootNode{FolderNodeKind::Root, us(loadString(IDS_PC_TREE_ROOT)), root, {}};
  m_hRoot = addNode(invisibleRootItem(), rootNode);
  // The tray item stands for the download root directory itself, the same directory as the root
  // item.
  FolderNode trayNode{FolderNodeKind::Tray, us(loadString(IDS_TRANSFER_TRAY)), root, {}};
  m_hTray = addNode(m_hRoot, trayNode);
  const FolderNode& recording = scan.children[1];
  // The recording folder shows the display name at index 4, not its directory name.
  FolderNode recordingNode{FolderNodeKind::Recording, names[4], recording.dir, {}};
  m_hRecording = addNode(m_hRoot, recordingNode);
  addChildren(m_hRecording, recording);

  const FolderNode& tray = scan.children[0];
  // First pass: FolderA, B, C and the schedule folder get their display names, and each scanned
  // directory is written back to m_strFolderPath at the same index. Second pass: the user folders
  // are added. So every fixed folder comes before every user folder. For example, a scan order of
  // user folder, Schedule, FolderA gives Schedule, FolderA, then the user folder.
  for (const auto& node : tray.children) {
    FolderNode shown = node;
    int index = -1;
    switch (node.kind) {
    case FolderNodeKind::FolderA: index = 0; break;
    case FolderNodeKind::FolderB: index = 1; break;
    case FolderNodeKind::FolderC: index = 2; break;
    case FolderNodeKind::Schedule: index = 3; break;
    default: break;
    }
    if (index < 0) continue;
    shown.name = names[static_cast<std::size_t>(index)];
    shown.children.clear();
    QTreeWidgetItem* item = addNode(m_hTray, shown);
    m_app.m_Settings.m_strFolderPath[index] = node.dir.string();
    addChildren(item, node);
    switch (node.kind) {
    case FolderNodeKind::FolderA: m_hFolderA = item; break;
    case FolderNodeKind::FolderB: m_hFolderB = item; break;
    case FolderNodeKind::FolderC: m_hFolderC = item; break;
    // Only the schedule folder reaches this case: other kinds were skipped at index < 0.
    default: m_hSchedule = item; break;
    }
  }
  for (const auto& node : tray.children) {
    if (node.kind == FolderNodeKind::User) addChildren(addNode(m_hTray, node), node);
  }
  m_hRoot->setExpanded(true);
  m_hTray->setExpanded(true);
  // m_bBuilding is cleared before the selection, so setCurrentItem below runs OnSelChanged and
  // fills the list.
  m_bBuilding = false;

  if (!m_app.m_bOptionO && !m_app.m_bOptionP) {
    WaitCursor wait;
    setCurrentItem(m_hFolderA);
    setFocus();
  } else {
    std::string file = m_app.m_strCurFile;
    QTreeWidgetItem* item = FindItemForPath(m_app.m_strCurFolder);
    if (currentItem() == item)
      OnSelChanged();
    else
      setCurrentItem(item);
    m_app.m_strCurFile = file;
    if (m_signals.fileNamedAtStart) m_signals.fileNamedAtStart();
    // The options are cleared so that later builds select FolderA.
    m_app.m_bOptionO = m_app.m_bOptionP = 0;
  }
}

void CDictationTreeView::RefreshTree() {
  {
    WaitCursor wait;
    m_ScheduleFolders.clear();
    loadImageList();
    m_hRoot = m_hTray = m_hFolderA = m_hFolderB = m_hFolderC = m_hSchedule = m_hRecording = nullptr;
    BuildFolderTree();
  }
  std::error_code ec;
  for (const char* dir : {kFolderADir, kFolderBDir, kFolderCDir}) {
    // Errors are only collected in ec: a failed exists check counts as a missing directory, and a
    // failed create is ignored.
    if (!fs::exists(downloadRoot() / dir, ec)) makeFolder(downloadRoot() / dir, ec);
  }
}

fs::path CDictationTreeView::GetItemPath(QTreeWidgetItem* item) const {
  // Every item keeps its own directory: the text it shows plays no part.
  if (!item) return downloadRoot();
  fs::path dir = itemPath(*item, kDirRole);
  // An empty stored directory also falls back to the download root.
  return dir.empty() ? downloadRoot() : dir;
}

QTreeWidgetItem* CDictationTreeView::FindItemForPath(const fs::path& path) const {
  if (!m_hRoot) return nullptr;
  auto same = [&](QTreeWidgetItem* item) { return sameFolderPath(GetItemPath(item), path); };
  // Depth first; the fixed folders before the items of the same directory below them.
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    // The root and the tray are skipped because both stand for the download root, which would
    // otherwise match the root for any path equal to it. The first match in pre-order wins. When
    // nothing matches, the root is returned.
    if (item != m_hRoot && item != m_hTray && same(item)) return item;
    for (int i = 0; i < item->childCount(); ++i)
      if (QTreeWidgetItem* found = search(item->child(i))) return found;
    return nullptr;
  };
  QTreeWidgetItem* found = search(m_hRoot);
  return found ? found : m_hRoot;
}

void CDictationTreeView::reloadList() {
  if (m_signals.reloadList) m_signals.reloadList();
}

// Root and tray give their own label, and a fixed folder gives "tray label\label". Any other item
// collects labels upward until it meets a fixed folder or the tray, which marks it as under the
// tray, or until it reaches the root. For example, "Mine" directly under the tray gives {"Mine",
// tray label}; the tray label is popped, leaving {"Mine"} with underTray true.
std::string CDictationTreeView::captionOf(QTreeWidgetItem* item) const {
  std::string caption = itemText(item);
  switch (kindOf(item)) {
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray: return caption;
  case FolderNodeKind::FolderA:
  case FolderNodeKind::FolderB:
  case FolderNodeKind::FolderC:
  case FolderNodeKind::Schedule: return itemText(m_hTray) + "\\" + caption;
  default: break;
  }
  std::vector<std::string> texts{caption};
  bool underTray = false;
  for (QTreeWidgetItem* p = item->parent(); p && p != m_hRoot; p = p->parent()) {
    texts.push_back(itemText(p));
    FolderNodeKind k = kindOf(p);
    if (k == FolderNodeKind::FolderA || k == FolderNodeKind::FolderB || k == FolderNodeKind::FolderC ||
        k == FolderNodeKind::Schedule || p == m_hTray) {
      underTray = true;
      if (p == m_hTray) texts.pop_back();
      break;
    }
  }
  return folderCaption(texts, underTray, itemText(m_hRoot), itemText(m_hTray));
}

// The item becomes the active one, and m_bNoSelectionYet drops so that clicks can reclaim the list
// later. m_nDeviceKind becomes 0 for the root and tray, 1 to 4 for FolderA, B, C and Schedule, and
// folderCode for any other folder. The list is reloaded unless m_bNoListReload is set.
void CDictationTreeView::OnSelChanged() {
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  m_hActiveItem = item;
  m_bNoSelectionYet = 0;
  const std::string caption = captionOf(item);
  const FolderNodeKind kind = kindOf(item);
  int code = 0;
  switch (kind) {
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray:
    // During a start option m_strCurFolder still holds the folder named at start, which
    // BuildFolderTree falls back to the root for, so it is kept.
    if (!m_app.m_bOptionO && !m_app.m_bOptionP) m_app.m_strCurFolder.clear();
    break;
  case FolderNodeKind::FolderA:
  case FolderNodeKind::FolderB:
  case FolderNodeKind::FolderC:
  case FolderNodeKind::Schedule: {
    int n = kind == FolderNodeKind::FolderA   ? 0
            : kind == FolderNodeKind::FolderB ? 1
            : kind == FolderNodeKind::FolderC ? 2
                                              : 3;
    m_app.m_strCurFolder = GetItemPath(item).string();
    // Selecting a fixed folder also records its directory in the settings at the same index.
    m_app.m_Settings.m_strFolderPath[n] = m_app.m_strCurFolder;
    code = n + 1;
    break;
  }
  default: {
    fs::path dir = GetItemPath(item);
    m_app.m_strCurFolder = dir.string();
    code = folderCode(kind, dir);
    break;
  }
  }
  m_app.m_nDeviceKind = code;
  m_app.m_nActiveTree = 1;
  {
    WaitCursor wait;
    m_frame.setDocumentTitle(caption);
    if (m_signals.folderSelected) m_signals.folderSelected(caption, !m_bNoListReload);
  }
  m_frame.setStatusText(kStatusCount);
}

void CDictationTreeView::labelRenamed(QTreeWidgetItem* item) {
  // The title names the shown folder by the labels from the tray down: a rename of it or of a
  // folder above it changes the title.
  if (!m_hActiveItem || !item) return;
  // The walk runs from the shown folder up to the top; only when the renamed item lies on that
  // chain is titleChanged sent.
  for (QTreeWidgetItem* p = m_hActiveItem; p; p = p->parent()) {
    if (p != item) continue;
    if (m_signals.titleChanged) m_signals.titleChanged(captionOf(m_hActiveItem));
    return;
  }
}

void CDictationTreeView::onItemExpanding(QTreeWidgetItem* item) {
  // During a build, expanding the schedule folder does not reorder its items.
  if (item && item == m_hSchedule && !m_bBuilding) RebuildScheduleItems({});
}

void CDictationTreeView::removeDateEntries(const std::string& name) {
  // Every entry with that name goes. Pointers to its item are nulled before the delete, and
  // deleting a QTreeWidgetItem also takes it out of the tree.
  for (auto it = m_ScheduleFolders.begin(); it != m_ScheduleFolders.end();) {
    if (it->strName == name) {
      if (it->hItem == m_hActiveItem) m_hActiveItem = nullptr;
      if (it->hItem == m_hCommandItem) m_hCommandItem = nullptr;
      if (it->hItem == m_hSelectAfter) m_hSelectAfter = nullptr;
      delete it->hItem;
      it = m_ScheduleFolders.erase(it);
    } else {
      ++it;
    }
  }
}

void CDictationTreeView::RebuildScheduleItems(const std::string& selectName) {
  if (!m_hSchedule) return;
  // The items are kept and only put in order: this runs while the schedule folder expands, which
  // can happen in the middle of a selection change, and every pointer to an item stays valid.
  m_ScheduleFolders.erase(std::remove_if(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                                         [](const FOLDERSINFO& e) { return e.hItem == nullptr; }),
                          m_ScheduleFolders.end());
  std::stable_sort(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                   [](const FOLDERSINFO& a, const FOLDERSINFO& b) { return a.strName < b.strName; });
  // The items count as ordered only when the child count matches and each position holds the entry
  // sorted into it; names are compared as strings.
  bool ordered = m_hSchedule->childCount() == static_cast<int>(m_ScheduleFolders.size());
  for (std::size_t i = 0; ordered && i < m_ScheduleFolders.size(); ++i)
    ordered = m_hSchedule->child(static_cast<int>(i)) == m_ScheduleFolders[i].hItem;
  const bool wasBuilding = m_bBuilding;
  // m_bBuilding stops the current-item changes caused by taking and re-adding items from reaching
  // OnSelChanged; the earlier value is restored at the end, so a build in progress stays marked.
  m_bBuilding = true;
  if (!ordered) {
    QTreeWidgetItem* current = currentItem();
    for (auto& e : m_ScheduleFolders) {
      // Every child is taken out first, so that addChild appends the items in sorted order.
      int at = m_hSchedule->indexOfChild(e.hItem);
      if (at >= 0) m_hSchedule->takeChild(at);
    }
    for (auto& e : m_ScheduleFolders) m_hSchedule->addChild(e.hItem);
    // If the current item was a date item, it is made current again, still under m_bBuilding.
    if (current && current->parent() == m_hSchedule) setCurrentItem(current);
  }
  for (auto& e : m_ScheduleFolders) {
    QString text = dateItemText(e.strName);
    if (e.hItem->text(0) != text) e.hItem->setText(0, text);
    // Each directory is recomputed from the schedule folder's path and the raw name, so a change
    // of that path reaches every date item.
    setItemPath(*e.hItem, kDirRole, GetItemPath(m_hSchedule) / e.strName);
    if (!selectName.empty() && e.strName == selectName) m_hSelectAfter = e.hItem;
  }
  m_bBuilding = wasBuilding;
}

void CDictationTreeView::RefreshCurrentFolder() {
  // With no current item, GetItemPath gives the download root.
  m_app.m_strCurFolder = GetItemPath(currentItem()).string();
  WaitCursor wait;
  reloadList();
}

bool CDictationTreeView::AddDateFolder(const std::string& name) {
  // The name comes from recorder data: only an 8-digit name may become a folder.
  if (!m_hSchedule || !isDateFolderName(name)) return false;
  fs::path dir = GetItemPath(m_hSchedule) / name;
  std::error_code ec;
  // The transfer may have made the directory already: then only the item is missing.
  bool created = makeFolder(dir, ec);
  bool listed = std::any_of(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                            [&](const FOLDERSINFO& e) { return e.strName == name; });
  if (!created && (listed || !fs::is_directory(fs::symlink_status(dir, ec)))) return created;
  if (!listed) {
    FolderNode node{FolderNodeKind::Date, name, dir, {}};
    addNode(m_hSchedule, node);
  }
  RebuildScheduleItems({});
  m_hSchedule->setExpanded(true);
  return true;
}

std::string CDictationTreeView::SelectRecordingFolder() {
  // Nothing happens when there is no recording item or it is already the active one.
  if (!m_hRecording || m_hActiveItem == m_hRecording) return {};
  // Selecting it lets the recorder tree go (the frame routes that).
  if (m_hActiveItem) m_hActiveItem->setSelected(false);
  if (currentItem() == m_hRecording)
    OnSelChanged();
  else
    setCurrentItem(m_hRecording);
  m_hRecording->setSelected(true);
  // This value replaces the one OnSelChanged has just set.
  m_app.m_nDeviceKind = 10;
  m_hActiveItem = m_hRecording;
  // The caption is joined from the two labels directly rather than through captionOf.
  return itemText(m_hRoot) + "\\" + itemText(m_hRecording);
}

bool CDictationTreeView::event(QEvent* e) {
  // The Delete key never reaches the frame's delete command from here; while a label is edited it
  // deletes in the edit box.
  if (CTreeCtrlEx::takeDeleteShortcut(e)) return true;
  return MessageWindow::event(e);
}

void CDictationTreeView::keyPressEvent(QKeyEvent* e) {
  // The key is accepted without reaching the base, so the tree does nothing with it.
  if (e->key() == Qt::Key_Delete) {
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_F2 && currentItem()) {
    // F2 makes the current item the command item before the edit begins.
    m_hCommandItem = currentItem();
    EditItemLabel(currentItem());
    e->accept();
    return;
  }
  MessageWindow::keyPressEvent(e);
}

void CDictationTreeView::keyReleaseEvent(QKeyEvent* e) {
  // Ctrl+Alt+F9 / F11 / F12: rewind, stop, play. Most desktops keep these keys for switching
  // consoles, so they may never arrive here.
  const Qt::KeyboardModifiers mods = e->modifiers();
  // Keys other than F9, F11 and F12 map to 0. The command comes from playKeyReleaseCommand; 0
  // means none. With no playback at all, the state counts as stopped.
  const int key = e->key() == Qt::Key_F9    ? kVkF9
                  : e->key() == Qt::Key_F11 ? kVkF11
                  : e->key() == Qt::Key_F12 ? kVkF12
                                            : 0;
  const bool stopped = !m_frame.playback() || m_frame.playback()->ctrl().m_bStopped;
  if (unsigned command = playKeyReleaseCommand(key, mods & Qt::ControlModifier, mods & Qt::AltModifier, stopped))
    m_frame.onCommand(command);
  MessageWindow::keyReleaseEvent(e);
}

void CDictationTreeView::mousePressEvent(QMouseEvent* e) {
  // A right click only finds the item for the context menu: the selection and the list stay.
  if (e->button() == Qt::RightButton) {
    // The press is accepted without passing it to the base, so the current item does not change.
    e->accept();
    return;
  }
  MessageWindow::mousePressEvent(e);
}

bool CDictationTreeView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  // However the edit begins, the Delete key then acts in the edit box.
  if (!MessageWindow::edit(index, trigger, event)) return false;
  // The flag is set only when the base actually opened an editor; a call with NoEditTriggers
  // leaves it as it was.
  if (trigger != NoEditTriggers) m_bEditingLabel = 1;
  return true;
}

std::intptr_t CDictationTreeView::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  switch (msg) {
  case UM_TREE_DESELECT:
    // The recorder tree took over the file list.
    if (m_signals.recordersTookList) m_signals.recordersTookList(m_hActiveItem != nullptr);
    if (m_hActiveItem) {
      m_hActiveItem->setSelected(false);
      m_hActiveItem = nullptr;
    }
    return 0;
  case UM_TREE_EXPAND_REFRESH:
    // After a folder command on m_hCommandItem: if it is the schedule folder, its date items are
    // reordered; then it is expanded and the shown folder's list is reloaded.
    if (m_hCommandItem && m_hCommandItem == m_hSchedule) RebuildScheduleItems({});
    if (m_hCommandItem) m_hCommandItem->setExpanded(true);
    RefreshCurrentFolder();
    return 0;
  default: return 0;
  }
}

} // namespace quenbar::player
