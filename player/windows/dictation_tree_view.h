// The PC folder tree (upper left pane): the download root with the transfer tray, the folders A,
// B, C and S, the schedule folder's date folders, the recording folder and the user's own folders.
// Selecting a folder lists its recordings; the tree creates, renames and deletes folders, changes
// a date folder's date, and takes WAV files and recorder folders dropped on a folder.
#pragma once

#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/message_window.h"
#include "player/core/folder_tree_model.h"
#include "player/windows/tree_ctrl_ex.h"

class QMimeData;

namespace quenbar::player {

class CDictationApp;
class FrameServices;

inline constexpr std::uint32_t UM_TREE_EXPAND_REFRESH = 0x1419;

// A date in the user's short date format; "yyyy/MM/dd" when the system names no locale.
QString shortDateText(const FolderDate& date);

// A date folder of the schedule folder: its item and its 8-digit directory name.
struct FOLDERSINFO {
  QTreeWidgetItem* hItem = nullptr;
  std::string strName;
};

class CDictationTreeView : public qt::MessageWindow<QTreeWidget> {
public:
  // Item data roles: the node kind and the directory the item stands for.
  static constexpr int kKindRole = Qt::UserRole + 1;
  static constexpr int kDirRole = Qt::UserRole + 2;
  static constexpr int kIconRole = Qt::UserRole + 3;

  // What the tree reports to the frame, which passes it on to the list and the recorder tree.
  struct Signals {
    // A folder became the list's folder (its caption): the list shows it (reloaded when asked)
    // and the recorder tree lets go of its selection.
    std::function<void(const std::string& caption, bool reload)> folderSelected;
    // The recorder tree took over the list; the list is reloaded when this tree fed it.
    std::function<void(bool wasFeeding)> recordersTookList;
    // The shown folder's files changed: the list reads them again.
    std::function<void()> reloadList;
    // The shown folder's caption changed (a rename): the title follows.
    std::function<void(const std::string& caption)> titleChanged;
    // The folder of a file named on the command line is selected: the list selects the file.
    std::function<void()> fileNamedAtStart;
    // Recorder files are dragged over the tree (their joined list) / the drag is over.
    std::function<void(const std::string& files)> dragOver;
    std::function<void()> dragEnded;
    // A recorder folder dropped on a folder: its transfer command (0: none for that folder), and
    // whether the originals are deleted afterwards (a move).
    std::function<void(unsigned command, bool deleteAfter)> transferRequested;
  };

  CDictationTreeView(CDictationApp& app, FrameServices& frame, QWidget* parent = nullptr);
  ~CDictationTreeView() override;
  void setSignals(Signals reports) { m_signals = std::move(reports); }

  void OnInitialUpdate();
  void BuildFolderTree();
  // The refresh command: rebuild, reload the list, make sure FolderA, B and C exist.
  void RefreshTree();

  bool CanCreateFolder(QTreeWidgetItem* item) const;
  bool CanRenameItem(QTreeWidgetItem* item) const;
  bool CanDeleteItem(QTreeWidgetItem* item) const;

  // The folder commands on m_hCommandItem (the context-menu item, or the selection for the main
  // frame's commands).
  void setCommandItem(QTreeWidgetItem* item) { m_hCommandItem = item; }
  QTreeWidgetItem* commandItem() const { return m_hCommandItem; }
  void CreateFolder();
  void DeleteFolder();
  void EditItemLabel(QTreeWidgetItem* item);
  // The end of an in-place edit with the new text (empty: cancelled); true when accepted.
  bool OnEndLabelEdit(QTreeWidgetItem* item, const QString& text);
  // An accepted in-place edit gave the item its new text.
  void labelRenamed(QTreeWidgetItem* item);
  // The title text of a folder: its label with the labels above it, from the tray or the root.
  std::string captionOf(QTreeWidgetItem* item) const;
  bool RenameTreeItem(QTreeWidgetItem* item, const std::string& text);
  // The date change of a date folder (what a rename of one does).
  void ChangeDateFolder(QTreeWidgetItem* item);
  void RebuildScheduleItems(const std::string& selectName);
  void RefreshCurrentFolder();

  // A new date folder of the schedule folder (the transfer of S made it or wants it); true when
  // the directory was created.
  bool AddDateFolder(const std::string& name);
  // The recording folder becomes the selection (after a direct recording); its caption, or empty
  // when it was selected already.
  std::string SelectRecordingFolder();

  std::filesystem::path GetItemPath(QTreeWidgetItem* item) const;
  QTreeWidgetItem* FindItemForPath(const std::filesystem::path& path) const;
  FolderNodeKind kindOf(QTreeWidgetItem* item) const;

  // The context menu's three commands for an item: whether each is enabled (create, rename,
  // delete); none for no item or the root.
  struct MenuState {
    bool shown = false;
    bool create = false, rename = false, remove = false;
  };
  MenuState contextMenuState(QTreeWidgetItem* item) const;

  // Drag and drop on an item (the view's drag events call these; tests call them directly).
  DropEffect dragEffect(QTreeWidgetItem* item, const QMimeData& data, bool ctrl);
  bool dropOn(QTreeWidgetItem* item, const QMimeData& data, DropEffect effect);
  // The folder a drag over the tree would drop on now (none when it would be refused).
  QTreeWidgetItem* dropHighlight() const { return m_hDropHighlight; }

  QTreeWidgetItem* m_hRoot = nullptr;
  QTreeWidgetItem* m_hTray = nullptr;
  QTreeWidgetItem* m_hFolderA = nullptr;
  QTreeWidgetItem* m_hFolderB = nullptr;
  QTreeWidgetItem* m_hSchedule = nullptr;
  QTreeWidgetItem* m_hFolderC = nullptr;
  QTreeWidgetItem* m_hRecording = nullptr;
  QTreeWidgetItem* m_hActiveItem = nullptr;
  std::vector<FOLDERSINFO> m_ScheduleFolders;

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dragMoveEvent(QDragMoveEvent* e) override;
  void dragLeaveEvent(QDragLeaveEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  // A new icon list for the items (the first update and the refresh).
  void loadImageList();
  void OnSelChanged();
  void onItemExpanding(QTreeWidgetItem* item);
  QTreeWidgetItem* addNode(QTreeWidgetItem* parent, const FolderNode& node);
  void addChildren(QTreeWidgetItem* parent, const FolderNode& node);
  bool isDateItem(QTreeWidgetItem* item) const;
  void removeDateEntries(const std::string& name);
  void reloadList();
  void stopAndReleasePlayback(bool killTimers);
  std::string itemText(QTreeWidgetItem* item) const;
  FolderDisplayNames displayNames() const;
  std::filesystem::path downloadRoot() const;
  std::vector<std::string> droppedPaths(const QMimeData& data) const;
  void setDropHighlight(QTreeWidgetItem* item);
  // The folder whose row holds the point, wherever in the row it lies.
  QTreeWidgetItem* rowItemAt(QPoint at) const;

  CDictationApp& m_app;
  FrameServices& m_frame;
  Signals m_signals;
  std::unique_ptr<CImageList> m_pImageList;
  QTreeWidgetItem* m_hCommandItem = nullptr;
  QTreeWidgetItem* m_hSelectAfter = nullptr;
  QTreeWidgetItem* m_hDropHighlight = nullptr;
  int m_bNoSelectionYet = 1;
  int m_bNoListReload = 0;
  int m_bEditingLabel = 0;
  bool m_bBuilding = false;
};

} // namespace quenbar::player
