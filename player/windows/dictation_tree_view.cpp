// The PC folder tree: its items over the folders on disk, the folder commands, the date changes of
// date folders and the drops of files and recorder folders.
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
#include <QStyledItemDelegate>
#include <algorithm>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/post_message.h"
#include "player/core/file_list_formats.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/windows/calendar_dlg.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTreeViewSection = "Download\\TreeViewSetting";

class WaitCursor {
public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

QString dateItemText(const std::string& name) {
  return ShortDateText(NextCalendarDate(RawDateOfName(name)));
}

void box(unsigned id, unsigned style, const std::string& arg = {}) {
  std::string text = playerStrings().load(id);
  if (!arg.empty()) text = text::substitute(text, arg);
  text::showMessageBox(text, playerStrings().load(57344), style);
}

// The in-place editor: at most 20 characters, and the tree decides whether the new text is taken.
class LabelDelegate : public QStyledItemDelegate {
public:
  explicit LabelDelegate(CDictationTreeView& tree) : QStyledItemDelegate(&tree), tree_(tree) {}
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
      line->setMaxLength(kLabelEditLimit);
      line->setObjectName("labelEdit");
    }
    return editor;
  }
  void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
    auto* line = qobject_cast<QLineEdit*>(editor);
    QTreeWidgetItem* item = tree_.itemFromIndex(index);
    if (!line || !item) return;
    QString text = line->text();
    if (text == item->text(0)) {
      tree_.OnEndLabelEdit(item, QString());
      return;
    }
    if (tree_.OnEndLabelEdit(item, text)) item->setText(0, text);
  }
  void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
    // An edit cancelled with Escape ends here without setModelData.
    tree_.OnEndLabelEdit(nullptr, QString());
    QStyledItemDelegate::destroyEditor(editor, index);
  }

private:
  CDictationTreeView& tree_;
};

} // namespace

QString ShortDateText(const FolderDate& d) {
  QDate date(d.year, d.month, d.day);
  QLocale locale = QLocale::system();
  if (locale.language() == QLocale::C) return date.toString("yyyy/MM/dd");
  return locale.toString(date, QLocale::ShortFormat);
}

CDictationTreeView::CDictationTreeView(CDictationApp& app, CMainFrame& frame, QWidget* parent)
    : MessageWindow({}, parent), m_app(app), m_frame(frame) {
  setObjectName("CDictationTreeView");
  header()->hide();
  // Long names scroll sideways as in a tree control; they are never cut short.
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  setTextElideMode(Qt::ElideNone);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setItemDelegate(new LabelDelegate(*this));
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    if (!m_bBuilding && current) OnSelChanged();
  });
  connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
    // The recorder tree had the list: a click on the current item takes it back.
    if (!m_hActiveItem && !m_bNoSelectionYet && item == currentItem()) {
      OnSelChanged();
      item->setSelected(true);
    }
  });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnItemExpanding(item); });
}

CDictationTreeView::~CDictationTreeView() = default;

FolderDisplayNames CDictationTreeView::DisplayNames() const {
  const auto& n = m_app.m_Settings.m_strFolderName;
  return {n[0], n[1], n[2], n[3], n[4]};
}

fs::path CDictationTreeView::DownloadRoot() const {
  return fs::path(m_app.m_Settings.m_strDownloadPath);
}

std::string CDictationTreeView::ItemText(QTreeWidgetItem* item) const {
  return item ? us(item->text(0)) : std::string();
}

FolderNodeKind CDictationTreeView::KindOf(QTreeWidgetItem* item) const {
  if (!item) return FolderNodeKind::User;
  return static_cast<FolderNodeKind>(item->data(0, kKindRole).toInt());
}

bool CDictationTreeView::IsDateItem(QTreeWidgetItem* item) const {
  return item && KindOf(item) == FolderNodeKind::Date;
}

void CDictationTreeView::OnInitialUpdate() {
  CTreeCtrlEx::LoadIcons(*this, m_pImageList);
  BuildFolderTree();
  m_bEditingLabel = 0;
}

QTreeWidgetItem* CDictationTreeView::AddNode(QTreeWidgetItem* parent, const FolderNode& node) {
  QString text = node.kind == FolderNodeKind::Date ? dateItemText(node.name) : qs(node.name);
  QTreeWidgetItem* item = CTreeCtrlEx::InsertIconItem(parent, text, FolderNodeIcon(node.kind));
  item->setData(0, kKindRole, static_cast<int>(node.kind));
  item->setData(0, kDirRole, QString::fromStdString(node.dir.string()));
  item->setData(0, kIconRole, FolderNodeIcon(node.kind));
  Qt::ItemFlags flags = item->flags() | Qt::ItemIsDropEnabled;
  if (CanEditLabel(node.kind))
    flags |= Qt::ItemIsEditable;
  else
    flags &= ~Qt::ItemIsEditable;
  item->setFlags(flags);
  if (node.kind == FolderNodeKind::Date) m_ScheduleFolders.push_back({item, node.name});
  return item;
}

void CDictationTreeView::AddChildren(QTreeWidgetItem* parent, const FolderNode& node) {
  for (const auto& c : node.children) AddChildren(AddNode(parent, c), c);
}

void CDictationTreeView::BuildFolderTree() {
  m_bBuilding = true;
  clear();
  m_ScheduleFolders.clear();
  m_hActiveItem = m_hCommandItem = m_hSelectAfter = m_hDropHighlight = nullptr;
  const FolderDisplayNames names = DisplayNames();
  const fs::path root = DownloadRoot();
  FolderNode scan = ScanFolderTree(root, names);

  FolderNode rootNode{FolderNodeKind::Root, us(loadString(61454)), root, {}};
  m_hRoot = AddNode(invisibleRootItem(), rootNode);
  FolderNode trayNode{FolderNodeKind::Tray, us(loadString(61455)), root, {}};
  m_hTray = AddNode(m_hRoot, trayNode);
  const FolderNode& recording = scan.children[1];
  FolderNode recordingNode{FolderNodeKind::Recording, names[4], recording.dir, {}};
  m_hRecording = AddNode(m_hRoot, recordingNode);
  AddChildren(m_hRecording, recording);

  const FolderNode& tray = scan.children[0];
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
    QTreeWidgetItem* item = AddNode(m_hTray, shown);
    m_app.m_Settings.m_strFolderPath[index] = node.dir.string();
    AddChildren(item, node);
    switch (node.kind) {
    case FolderNodeKind::FolderA: m_hFolderA = item; break;
    case FolderNodeKind::FolderB: m_hFolderB = item; break;
    case FolderNodeKind::FolderC: m_hFolderC = item; break;
    default: m_hSchedule = item; break;
    }
  }
  for (const auto& node : tray.children) {
    if (node.kind == FolderNodeKind::User) AddChildren(AddNode(m_hTray, node), node);
  }
  m_hRoot->setExpanded(true);
  m_hTray->setExpanded(true);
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
    if (CDictationListView* list = m_frame.GetListView()) list->SelectCurrentFile();
    m_app.m_bOptionO = m_app.m_bOptionP = 0;
  }
}

void CDictationTreeView::RefreshTree() {
  {
    WaitCursor wait;
    m_ScheduleFolders.clear();
    CTreeCtrlEx::LoadIcons(*this, m_pImageList);
    m_hRoot = m_hTray = m_hFolderA = m_hFolderB = m_hFolderC = m_hSchedule = m_hRecording = nullptr;
    BuildFolderTree();
  }
  std::error_code ec;
  for (const char* dir : {kFolderADir, kFolderBDir, kFolderCDir}) {
    if (!fs::exists(DownloadRoot() / dir, ec)) fs::create_directory(DownloadRoot() / dir, ec);
  }
}

fs::path CDictationTreeView::GetItemPath(QTreeWidgetItem* item) const {
  // Every item keeps its own directory: the text it shows plays no part.
  if (!item) return DownloadRoot();
  QString dir = item->data(0, kDirRole).toString();
  return dir.isEmpty() ? DownloadRoot() : fs::path(dir.toStdString());
}

QTreeWidgetItem* CDictationTreeView::FindItemForPath(const fs::path& path) const {
  if (!m_hRoot) return nullptr;
  const QString wanted = QString::fromStdString(path.lexically_normal().string());
  auto same = [&](QTreeWidgetItem* item) {
    QString p = QString::fromStdString(GetItemPath(item).lexically_normal().string());
    auto trim = [](QString s) {
      while (s.size() > 1 && s.endsWith('/')) s.chop(1);
      return s;
    };
    return trim(p).compare(trim(wanted), Qt::CaseInsensitive) == 0;
  };
  // Depth first; the fixed folders before the items of the same directory below them.
  std::function<QTreeWidgetItem*(QTreeWidgetItem*)> search = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
    if (item != m_hRoot && item != m_hTray && same(item)) return item;
    for (int i = 0; i < item->childCount(); ++i)
      if (QTreeWidgetItem* found = search(item->child(i))) return found;
    return nullptr;
  };
  QTreeWidgetItem* found = search(m_hRoot);
  return found ? found : m_hRoot;
}

bool CDictationTreeView::CanCreateFolder(QTreeWidgetItem* item) const {
  return item && player::CanCreateFolder(KindOf(item));
}

bool CDictationTreeView::CanRenameItem(QTreeWidgetItem* item) const {
  return item && player::CanRenameItem(KindOf(item));
}

bool CDictationTreeView::CanDeleteItem(QTreeWidgetItem* item) const {
  return item && player::CanDeleteItem(KindOf(item));
}

CDictationTreeView::MenuState CDictationTreeView::ContextMenuState(QTreeWidgetItem* item) const {
  MenuState s;
  if (!item || item == m_hRoot) return s;
  s.shown = true;
  s.create = CanCreateFolder(item);
  s.rename = CanRenameItem(item);
  s.remove = CanDeleteItem(item);
  return s;
}

void CDictationTreeView::ReloadList() {
  if (CDictationListView* list = m_frame.GetListView()) list->RefreshFileList();
}

void CDictationTreeView::OnSelChanged() {
  QTreeWidgetItem* item = currentItem();
  if (!item) return;
  m_hActiveItem = item;
  m_bNoSelectionYet = 0;
  std::string caption = ItemText(item);
  const FolderNodeKind kind = KindOf(item);
  int code = 0;
  switch (kind) {
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray:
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
    m_app.m_Settings.m_strFolderPath[n] = m_app.m_strCurFolder;
    caption = ItemText(m_hTray) + "\\" + caption;
    code = n + 1;
    break;
  }
  default: {
    fs::path dir = GetItemPath(item);
    m_app.m_strCurFolder = dir.string();
    code = FolderCode(kind, dir);
    std::vector<std::string> texts{caption};
    bool underTray = false;
    for (QTreeWidgetItem* p = item->parent(); p && p != m_hRoot; p = p->parent()) {
      texts.push_back(ItemText(p));
      FolderNodeKind k = KindOf(p);
      if (k == FolderNodeKind::FolderA || k == FolderNodeKind::FolderB || k == FolderNodeKind::FolderC ||
          k == FolderNodeKind::Schedule || p == m_hTray) {
        underTray = true;
        if (p == m_hTray) texts.pop_back();
        break;
      }
    }
    caption = FolderCaption(texts, underTray, ItemText(m_hRoot), ItemText(m_hTray));
    break;
  }
  }
  m_app.m_nDeviceKind = code;
  m_app.m_nActiveTree = 1;
  {
    WaitCursor wait;
    m_frame.SetDocumentTitle(caption);
    if (CDictationListView* list = m_frame.GetListView()) {
      if (CDictationDoc* doc = list->GetDocument()) {
        doc->m_strFolderTitle = caption;
        doc->m_bPcListShown = 1;
        doc->m_bRecorderListShown = 0;
      }
      list->SetCurrentIndex(0);
      if (!m_bNoListReload) list->RefreshFileList();
    }
  }
  if (CDictationDeviceTreeView* recorders = m_frame.DeviceTree())
    win::sendMessage(recorders->hwnd(), UM_TREE_DESELECT, 0, 0);
  m_frame.SetStatusText(kStatusCount);
}

void CDictationTreeView::OnItemExpanding(QTreeWidgetItem* item) {
  if (item && item == m_hSchedule && !m_bBuilding) RebuildScheduleItems({});
}

void CDictationTreeView::RemoveDateEntries(const std::string& name) {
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
  bool ordered = m_hSchedule->childCount() == static_cast<int>(m_ScheduleFolders.size());
  for (std::size_t i = 0; ordered && i < m_ScheduleFolders.size(); ++i)
    ordered = m_hSchedule->child(static_cast<int>(i)) == m_ScheduleFolders[i].hItem;
  const bool wasBuilding = m_bBuilding;
  m_bBuilding = true;
  if (!ordered) {
    QTreeWidgetItem* current = currentItem();
    for (auto& e : m_ScheduleFolders) {
      int at = m_hSchedule->indexOfChild(e.hItem);
      if (at >= 0) m_hSchedule->takeChild(at);
    }
    for (auto& e : m_ScheduleFolders) m_hSchedule->addChild(e.hItem);
    if (current && current->parent() == m_hSchedule) setCurrentItem(current);
  }
  for (auto& e : m_ScheduleFolders) {
    QString text = dateItemText(e.strName);
    if (e.hItem->text(0) != text) e.hItem->setText(0, text);
    e.hItem->setData(0, kDirRole, QString::fromStdString((GetItemPath(m_hSchedule) / e.strName).string()));
    if (!selectName.empty() && e.strName == selectName) m_hSelectAfter = e.hItem;
  }
  m_bBuilding = wasBuilding;
}

void CDictationTreeView::RefreshCurrentFolder() {
  m_app.m_strCurFolder = GetItemPath(currentItem()).string();
  WaitCursor wait;
  ReloadList();
}

bool CDictationTreeView::AddDateFolder(const std::string& name) {
  // The name comes from recorder data: only an 8-digit name may become a folder.
  if (!m_hSchedule || !IsDateFolderName(name)) return false;
  fs::path dir = GetItemPath(m_hSchedule) / name;
  std::error_code ec;
  // The transfer may have made the directory already: then only the item is missing.
  bool created = fs::create_directory(dir, ec);
  bool listed = std::any_of(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                            [&](const FOLDERSINFO& e) { return e.strName == name; });
  if (!created && (listed || !fs::is_directory(fs::symlink_status(dir, ec)))) return created;
  if (!listed) {
    FolderNode node{FolderNodeKind::Date, name, dir, {}};
    AddNode(m_hSchedule, node);
  }
  RebuildScheduleItems({});
  m_hSchedule->setExpanded(true);
  return true;
}

void CDictationTreeView::SelectRecordingFolder() {
  if (!m_hRecording || m_hActiveItem == m_hRecording) return;
  if (m_hActiveItem) {
    m_hActiveItem->setSelected(false);
  } else if (CDictationDeviceTreeView* recorders = m_frame.DeviceTree()) {
    win::sendMessage(recorders->hwnd(), UM_TREE_DESELECT, 0, 0);
  }
  if (currentItem() == m_hRecording)
    OnSelChanged();
  else
    setCurrentItem(m_hRecording);
  m_hRecording->setSelected(true);
  m_app.m_nDeviceKind = 10;
  std::string title = ItemText(m_hRoot) + "\\" + ItemText(m_hRecording);
  if (CDictationListView* list = m_frame.GetListView())
    if (CDictationDoc* doc = list->GetDocument()) doc->m_strFolderTitle = title;
  m_hActiveItem = m_hRecording;
}

void CDictationTreeView::CreateFolder() {
  QTreeWidgetItem* parent = m_hCommandItem;
  if (!CanCreateFolder(parent)) return;
  const fs::path parentPath = GetItemPath(parent);
  CNewFolderDialog dialog(this);
  dialog.m_strFolder = parentPath.string();
  const FolderDisplayNames names = DisplayNames();
  for (int i = 0; i < 5; ++i) dialog.m_strReserved[static_cast<std::size_t>(i)] = names[static_cast<std::size_t>(i)];
  dialog.m_bFileMode = 0;
  if (runDialog(dialog) != QDialog::Accepted || dialog.m_strName.empty()) return;
  fs::path dir = parentPath / dialog.m_strName;
  // The name must stay one component inside the parent.
  if (dir.parent_path() != parentPath) return;
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) return;
  FolderNode node{parent == m_hSchedule ? FolderNodeKind::Date : FolderNodeKind::User, dialog.m_strName, dir, {}};
  QTreeWidgetItem* item = AddNode(parent, node);
  if (parent == m_hSchedule)
    RebuildScheduleItems({});
  else if (parent != m_hTray)
    parent->sortChildren(0, Qt::AscendingOrder);
  parent->setExpanded(true);
  scrollToItem(item);
  RefreshCurrentFolder();
  parent->setExpanded(true);
}

void CDictationTreeView::DeleteFolder() {
  QTreeWidgetItem* item = m_hCommandItem;
  if (!CanDeleteItem(item)) return;
  const std::string text = ItemText(item);
  std::string question = text::substitute(playerStrings().load(61785), text);
  if (text::showMessageBox(question, playerStrings().load(57344), text::kMbYesNo | text::kMbIconInformation) !=
      text::kIdYes)
    return;
  const fs::path dir = GetItemPath(item);
  std::vector<fs::path> removed;
  // Never the download root or anything outside it, whatever the item shows.
  bool ok = dir != DownloadRoot() && DeleteFolderTree(DownloadRoot(), dir, &removed);
  for (const auto& sub : removed) {
    QTreeWidgetItem* gone = FindItemForPath(sub);
    if (gone && gone != m_hRoot && gone != m_hTray && gone != item && KindOf(gone) != FolderNodeKind::Recording) {
      if (gone == m_hActiveItem) m_hActiveItem = nullptr;
      delete gone;
    }
  }
  if (!ok) {
    box(61786, text::kMbOk | text::kMbIconError, text);
    return;
  }
  const bool wasActive = item == m_hActiveItem || item == currentItem();
  const bool dateItem = IsDateItem(item);
  std::string name = dateItem ? fs::path(dir).filename().string() : std::string();
  m_hCommandItem = nullptr;
  if (wasActive) m_hActiveItem = nullptr;
  if (dateItem) {
    m_ScheduleFolders.erase(std::remove_if(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                                           [&](const FOLDERSINFO& e) { return e.hItem == item; }),
                            m_ScheduleFolders.end());
  }
  delete item;
}

void CDictationTreeView::EditItemLabel(QTreeWidgetItem* item) {
  if (!item) return;
  if (CanEditLabel(KindOf(item))) {
    m_bEditingLabel = 1;
    setCurrentItem(item);
    editItem(item, 0);
    return;
  }
  if (!IsDateItem(item)) return;
  {
    WaitCursor wait;
    m_bNoListReload = 1;
    m_hSelectAfter = nullptr;
    ChangeDateFolder(item);
    m_bNoListReload = 0;
  }
  QTreeWidgetItem* select = m_hSelectAfter ? m_hSelectAfter : currentItem();
  if (select == currentItem())
    OnSelChanged();
  else
    setCurrentItem(select);
}

bool CDictationTreeView::OnEndLabelEdit(QTreeWidgetItem* item, const QString& text) {
  m_bEditingLabel = 0;
  if (!item || text.isEmpty()) return false;
  const std::string name = us(text);
  const FolderDisplayNames names = DisplayNames();
  if (std::find(names.begin(), names.end(), name) != names.end()) {
    box(61787, text::kMbOk | text::kMbIconError);
    return false;
  }
  FolderNodeKind kind = KindOf(item);
  // "." and ".." pass the check but name existing directories: the move refuses them.
  if (!m_frame.ValidateName(name, true)) return false;
  if (!RenameTreeItem(item, name)) return false;
  m_hCommandItem = item->parent();
  if (kind != FolderNodeKind::FolderA && kind != FolderNodeKind::FolderB && kind != FolderNodeKind::FolderC &&
      kind != FolderNodeKind::Schedule) {
    win::postMessage(hwnd(), UM_TREE_EXPAND_REFRESH, 0, 0);
  }
  return true;
}

void CDictationTreeView::StopAndReleasePlayback(bool killTimers) {
  FramePlayback* playback = m_frame.Playback();
  if (!playback) return;
  CPlayCtrl& ctrl = playback->Ctrl();
  if (!ctrl.m_bStopped) {
    if (killTimers) {
      for (int id : {kRewindTimerId, kForwardTimerId, kSkipTimerId, kPositionTimerId}) playback->KillTimer(id);
      ctrl.Pause();
    } else {
      ctrl.Stop(nullptr);
    }
  }
  ctrl.Close();
}

bool CDictationTreeView::RenameTreeItem(QTreeWidgetItem* item, const std::string& text) {
  PlayerSettings& s = m_app.m_Settings;
  switch (KindOf(item)) {
  case FolderNodeKind::FolderA: s.m_strFolderName[0] = text; break;
  case FolderNodeKind::FolderB: s.m_strFolderName[1] = text; break;
  case FolderNodeKind::FolderC: s.m_strFolderName[2] = text; break;
  case FolderNodeKind::Schedule: s.m_strFolderName[3] = text; break;
  case FolderNodeKind::Recording: s.m_strFolderName[4] = text; break;
  case FolderNodeKind::Root:
  case FolderNodeKind::Tray:
  case FolderNodeKind::Date: return false;
  case FolderNodeKind::User: {
    StopAndReleasePlayback(true);
    const fs::path from = GetItemPath(item);
    const fs::path to = from.parent_path() / text;
    if (to.parent_path() != from.parent_path() || !IsStrictlyInside(DownloadRoot(), from)) return false;
    if (std::error_code ec = RenameNoReplace(from, to)) {
      text::showMessageBox(ec.message(), playerStrings().load(57344), text::kMbOk | text::kMbIconError);
      return false;
    }
    // The item and everything below it now live under the new directory.
    const std::string oldPrefix = from.string(), newPrefix = to.string();
    std::function<void(QTreeWidgetItem*)> move = [&](QTreeWidgetItem* i) {
      std::string dir = i->data(0, kDirRole).toString().toStdString();
      if (dir.compare(0, oldPrefix.size(), oldPrefix) == 0)
        i->setData(0, kDirRole, QString::fromStdString(newPrefix + dir.substr(oldPrefix.size())));
      for (int c = 0; c < i->childCount(); ++c) move(i->child(c));
    };
    move(item);
    break;
  }
  }
  s.SaveTreeViewSettings(kTreeViewSection);
  return true;
}

void CDictationTreeView::ChangeDateFolder(QTreeWidgetItem* item) {
  auto entry = std::find_if(m_ScheduleFolders.begin(), m_ScheduleFolders.end(),
                            [&](const FOLDERSINFO& e) { return e.hItem == item; });
  if (entry == m_ScheduleFolders.end()) return;
  const std::string oldName = entry->strName;
  std::optional<FolderDate> old = DateOfFolderName(oldName);
  if (!old) {
    box(11058, text::kMbOk);
    return;
  }
  CCalenderDialog calendar(m_app, this);
  std::vector<ExistingDate> others;
  for (const auto& e : m_ScheduleFolders) {
    if (e.hItem == item) continue;
    FolderDate d = RawDateOfName(e.strName);
    others.push_back({d.year, d.month, d.day});
  }
  calendar.SetExistingCount(static_cast<int>(others.size()));
  calendar.SetExistingDates(others.data());
  calendar.SetDate(old->year, old->month, old->day);
  m_app.m_nDateYear = m_app.m_nDateMonth = m_app.m_nDateDay = 0;
  if (runDialog(calendar) != QDialog::Accepted) return;
  FolderDate chosen{m_app.m_nDateYear, m_app.m_nDateMonth, m_app.m_nDateDay};
  if (chosen == *old || chosen == FolderDate{}) return;
  const std::string newName = DateFolderName(chosen);
  const fs::path scheduleDir = GetItemPath(m_hSchedule);
  DateChangeHooks hooks;
  hooks.releasePlayback = [this] { StopAndReleasePlayback(false); };
  hooks.showSystemError = [](const std::string& text) {
    text::showMessageBox(text, playerStrings().load(57344), text::kMbOk | text::kMbIconError);
  };
  if (m_app.m_bNewDateFolder == 1) {
    DateChangeResult r = RenameDateFolder(scheduleDir, oldName, newName, hooks);
    if (r == DateChangeResult::OldMissing) {
      RemoveDateEntries(oldName);
      return;
    }
    if (r != DateChangeResult::Done) {
      box(61821, text::kMbOk | text::kMbIconError, (scheduleDir / oldName).string());
      return;
    }
    entry->strName = newName;
    item->setText(0, ShortDateText(chosen));
    item->setData(0, kDirRole, QString::fromStdString((scheduleDir / newName).string()));
  } else {
    std::vector<std::string> failed;
    DateChangeResult r = MergeDateFolder(scheduleDir, oldName, newName, hooks, &failed);
    if (r == DateChangeResult::OldMissing) {
      RemoveDateEntries(oldName);
      return;
    }
    if (r == DateChangeResult::NewMissing) {
      RemoveDateEntries(newName);
      return;
    }
    if (!failed.empty()) text::showMessageBox("Not Move Folder", playerStrings().load(57344), text::kMbOk);
    if (r != DateChangeResult::Done) {
      // Some of the recordings may have moved: the list shows what is there now.
      m_hSelectAfter = nullptr;
      return;
    }
    if (item == m_hActiveItem) m_hActiveItem = nullptr;
    m_ScheduleFolders.erase(entry);
    m_bBuilding = true;
    delete item;
    m_bBuilding = false;
  }
  RebuildScheduleItems(newName);
}

std::vector<std::string> CDictationTreeView::DroppedPaths(const QMimeData& data) const {
  std::vector<std::string> list;
  ReadFileListData(list, true, &data);
  return list;
}

void CDictationTreeView::SetDropHighlight(QTreeWidgetItem* item) {
  if (m_hDropHighlight == item) return;
  if (m_hDropHighlight) m_hDropHighlight->setBackground(0, QBrush());
  m_hDropHighlight = item;
  if (item) item->setBackground(0, palette().highlight().color().lighter(160));
}

DropEffect CDictationTreeView::DragEffect(QTreeWidgetItem* item, const QMimeData& data, bool ctrl) {
  if (!item) return DropEffect::None;
  FolderNodeKind kind = KindOf(item);
  if (kind == FolderNodeKind::Root || kind == FolderNodeKind::Tray) return DropEffect::None;
  std::vector<std::string> paths = DroppedPaths(data);
  if (CDictationListView* list = m_frame.GetListView()) {
    if (CDictationDoc* doc = list->GetDocument(); doc && doc->m_strDragFiles.empty())
      doc->m_strDragFiles = JoinFileList(paths);
  }
  DropEffect effect = DragOverEffect(kind, paths, m_app.m_strWavModel, m_app.m_strDssModel, ctrl);
  SetDropHighlight(effect == DropEffect::None ? nullptr : item);
  return effect;
}

bool CDictationTreeView::DropOn(QTreeWidgetItem* item, const QMimeData& data, DropEffect effect) {
  SetDropHighlight(nullptr);
  std::vector<std::string> paths = DroppedPaths(data);
  CDictationDoc* doc = m_frame.GetListView() ? m_frame.GetListView()->GetDocument() : nullptr;
  auto done = [&](bool result) {
    if (doc) doc->m_strDragFiles.clear();
    SetDropHighlight(nullptr);
    return result;
  };
  if (paths.empty()) return done(false);
  if (!item) {
    text::showMessageBox(playerStrings().load(61461), playerStrings().load(61541), text::kMbOk | text::kMbIconWarning);
    return done(false);
  }
  const FolderNodeKind kind = KindOf(item);
  // What the drag did not offer is not done on a drop either.
  if (DragOverEffect(kind, paths, m_app.m_strWavModel, m_app.m_strDssModel, effect == DropEffect::Copy) ==
          DropEffect::None ||
      effect == DropEffect::None)
    return done(false);
  const fs::path target = GetItemPath(item);
  const DropSource source = ClassifyDrop(paths[0], DownloadRoot(), m_app.m_Settings.m_strRecordingPath,
                                         m_app.m_strWavModel, m_app.m_strDssModel);
  if (source == DropSource::RecorderFolder) {
    m_frame.m_bDeleteAfterTransfer = effect == DropEffect::Move ? 1 : 0;
    switch (kind) {
    case FolderNodeKind::FolderA: m_frame.OnCommand(cmd::kTransferA); break;
    case FolderNodeKind::FolderB: m_frame.OnCommand(cmd::kTransferB); break;
    case FolderNodeKind::FolderC: m_frame.OnCommand(cmd::kTransferC); break;
    case FolderNodeKind::Schedule: m_frame.OnCommand(cmd::kTransferS); break;
    default: m_frame.m_bDeleteAfterTransfer = 0; break;
    }
    return done(true);
  }
  // Only the WAV files of the list travel.
  std::vector<std::string> files;
  for (const auto& p : paths)
    if (IsCarriedFilePath(p)) files.push_back(p);
  m_frame.BeginDeviceBusy();
  if (effect == DropEffect::Move) {
    if (source == DropSource::InsideFolders) StopAndReleasePlayback(false);
    ShellMoveFiles(JoinFileList(files), target.string(), this);
  } else {
    ShellCopyFiles(JoinFileList(files), target.string(), this);
  }
  m_frame.EndDeviceBusy();
  {
    WaitCursor wait;
    ReloadList();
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

void CDictationTreeView::dragEnterEvent(QDragEnterEvent* e) {
  // Enter is judged like a move over the item under the pointer; the view must take the enter
  // to see the moves at all.
  e->acceptProposedAction();
  dragMoveEvent(e);
}

void CDictationTreeView::dragMoveEvent(QDragMoveEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  DropEffect effect = e->mimeData() ? DragEffect(item, *e->mimeData(), ctrlHeld(e->modifiers())) : DropEffect::None;
  if (effect == DropEffect::None) {
    e->ignore();
    return;
  }
  e->setDropAction(toAction(effect));
  e->accept();
}

void CDictationTreeView::dragLeaveEvent(QDragLeaveEvent* e) {
  SetDropHighlight(nullptr);
  e->accept();
}

void CDictationTreeView::dropEvent(QDropEvent* e) {
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  DropEffect effect = e->mimeData() ? DragEffect(item, *e->mimeData(), ctrlHeld(e->modifiers())) : DropEffect::None;
  if (effect != DropEffect::None && DropOn(item, *e->mimeData(), effect)) {
    e->setDropAction(toAction(effect));
    e->accept();
  } else {
    SetDropHighlight(nullptr);
    e->ignore();
  }
}

void CDictationTreeView::contextMenuEvent(QContextMenuEvent* e) {
  QTreeWidgetItem* item = itemAt(e->pos());
  MenuState state = ContextMenuState(item);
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

bool CDictationTreeView::event(QEvent* e) {
  // The Delete key never reaches the frame's delete command from here; while a label is edited it
  // deletes in the edit box.
  if (CTreeCtrlEx::TakeDeleteShortcut(e)) return true;
  return MessageWindow::event(e);
}

void CDictationTreeView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete) {
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_F2 && currentItem()) {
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
  if ((mods & Qt::ControlModifier) && (mods & Qt::AltModifier)) {
    switch (e->key()) {
    case Qt::Key_F9: m_frame.OnCommand(cmd::kRewind); break;
    case Qt::Key_F11: m_frame.OnCommand(cmd::kStop); break;
    case Qt::Key_F12:
      if (!m_frame.Playback() || m_frame.Playback()->Ctrl().m_bStopped) m_frame.OnCommand(cmd::kPlay);
      break;
    default: break;
    }
  }
  MessageWindow::keyReleaseEvent(e);
}

std::intptr_t CDictationTreeView::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  switch (msg) {
  case UM_TREE_DESELECT:
    // The recorder tree took over the file list.
    if (CDictationListView* list = m_frame.GetListView()) {
      if (CDictationDoc* doc = list->GetDocument()) {
        doc->m_bRecorderListShown = 1;
        doc->m_bPcListShown = 0;
      }
    }
    if (m_hActiveItem) {
      if (CDictationListView* list = m_frame.GetListView()) {
        list->ApplyListMode();
        list->RefreshFileList();
      }
      m_hActiveItem->setSelected(false);
      m_hActiveItem = nullptr;
    }
    return 0;
  case UM_TREE_EXPAND_REFRESH:
    if (m_hCommandItem && m_hCommandItem == m_hSchedule) RebuildScheduleItems({});
    if (m_hCommandItem) m_hCommandItem->setExpanded(true);
    RefreshCurrentFolder();
    return 0;
  default: return 0;
  }
}

} // namespace quenbar::player
