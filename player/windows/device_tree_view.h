// The recorder tree (lower left pane): a root, at most one item per recorder family and each
// recorder's folders. It rebuilds on device changes, prompts for the automatic transfer when a
// recorder arrives, and starts transfers from its context menus.
#pragma once

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/message_window.h"
#include "player/core/recorder_tree_model.h"
#include "player/windows/tree_ctrl_ex.h"

class QMimeData;

namespace quenbar::player {

class CDictationApp;
class DevicePollWorker;
class FrameServices;

class CDictationDeviceTreeView : public qt::MessageWindow<QTreeWidget> {
public:
  // What the tree reports to the frame, which passes it on to the list and the PC folder tree.
  struct Signals {
    // A recorder or folder was selected (its caption): the list's titles name it and its count is
    // unknown until it is read; the list starts at its first row, and is reloaded when the tree
    // fed it already; else the tree takes the list over from the PC folder tree.
    std::function<void(const std::string& caption, bool reload)> folderSelected;
    // The recorder whose folder fed the list left: the list reads what is left.
    std::function<void()> reloadList;
    // A device poll's result is in (the recorders may have changed): an open direct-recording
    // dialog re-evaluates whether it can record; true when one was open.
    std::function<bool()> recordersChanged;
    // A transfer from a recorder: request, destination, the recorder's text and kind.
    std::function<void(int request, int destination, const std::string& recorderText, int kind)> transferRequested;
    // A drag of a recorder folder is over.
    std::function<void()> dragEnded;
  };

  CDictationDeviceTreeView(CDictationApp& app, FrameServices& frame, QWidget* parent = nullptr);
  ~CDictationDeviceTreeView() override;
  void setSignals(Signals reports) { m_signals = std::move(reports); }

  // The first presence poll and the first build.
  void OnInitialUpdate();
  // Full rebuild from the device controller's state; the tree's item count (1: root only).
  int BuildDeviceTree();
  // The detector handed a recorder over.
  void PromptAutoTransfer();
  // The context menu commands for an item (57601, 32873, 32907-32909, 32949, 32950).
  void onTreeCommand(unsigned id, QTreeWidgetItem* item);
  // The context menu that the item opens (0 none).
  unsigned contextMenuOf(QTreeWidgetItem* item) const;
  int itemCount() const;
  const std::vector<RecorderItem>& recorders() const { return m_items; }
  QTreeWidgetItem* recorderTreeItem(int family) const;
  QTreeWidgetItem* folderTreeItem(int family, int code) const;
  // The drag data of a recorder folder item (its recorder folder path); nullptr for other items.
  QMimeData* makeDragMimeData(QTreeWidgetItem* item) const;
  // A drag of the item begins: its folder becomes the application's selection state; its drag data.
  QMimeData* beginFolderDrag(QTreeWidgetItem* item);

  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;
  // The device polls that notices of device changes have run so far (their results applied).
  // A recorder of the family stopped answering (its error was reported): it leaves the tree as soon
  // as the window thread is free, rather than staying, out of reach, until a poll that waits on it
  // has ended.
  void recorderStoppedAnswering(int family);
  int pollsRun() const { return m_nPollsRun; }
  // A poll of device-change notices is queued or running (on its own thread).
  bool pollRunning() const;
  // No poll is queued or running, and the results of those that ran are applied.
  bool pollsApplied() const;
  // Waits until no such poll is queued or running: its scan, which closes the recorders' ports,
  // is over.
  void WaitForPolls();

protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void startDrag(Qt::DropActions supported) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;

private:
  int OnDeviceChange(std::uintptr_t wParam, std::intptr_t lParam);
  void applyPoll();
  void OnDeviceIdle(int mode);
  void OnSelChanged(QTreeWidgetItem* item);
  void PromptNewDevice(int family);
  void runAutoTransfer(const std::string& recorderText, int kind);
  void CloseDeviceSession(int families);
  void forgetRecorder(int family);
  void closeUnanswered();
  DEVICESTATE* stateOf(int family) const;
  // The tree's items become `items`; the folder that fed the list is selected again when it is
  // still there. The tree's item count.
  int showRecorders(std::vector<RecorderItem> items);
  void showContextMenu(const QPoint& pos);
  void runFolderDrag(QTreeWidgetItem* item);
  void rebuild(bool promptOnArrival);
  struct Found {
    const RecorderItem* recorder = nullptr;
    const RecorderFolderItem* folder = nullptr;
  };
  Found lookup(QTreeWidgetItem* item) const;

  CDictationApp& m_app;
  FrameServices& m_frame;
  Signals m_signals;
  std::unique_ptr<CImageList> m_pImageList;
  std::vector<RecorderItem> m_items;
  QTreeWidgetItem* m_pRoot = nullptr;
  QTreeWidgetItem* m_hActiveItem = nullptr;
  // The list shows what this tree chose, until the PC folder tree takes it back; it stays so when
  // the chosen folder's recorder leaves (the list then shows nothing of it).
  bool m_bFeedsList = false;
  bool m_bNoSelectionYet = true;
  QTreeWidgetItem* m_pPressedItem = nullptr; // pressed, and neither dragged nor released yet
  bool m_bPressOnItem = false;               // a left press on an item, until its release
  int m_nInSelChange = 0;                    // inside a change of the current item
  QPoint m_ptPress;
  int m_nPollsRun = 0;
  // The families' presence (and arrivals seen by the polls) the tree was last built from.
  int m_nShownWav = 0;
  int m_nShownDss = 0;
  unsigned m_nShownWavArrivals = 0;
  unsigned m_nShownDssArrivals = 0;
  // Recorders given up while a poll ran (they stopped answering): their ports close once it ends.
  int m_nUnanswered = 0;
  std::unique_ptr<DevicePollWorker> m_pPoller;
};

} // namespace quenbar::player
