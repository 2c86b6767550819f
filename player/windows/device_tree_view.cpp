// The recorder tree: built from the device controller's state, rebuilt on device changes, with
// the arrival prompt and the transfers of its context menus.
#include "player/windows/device_tree_view.h"
#include "player/windows/tree_ctrl_ex.h"

#include <QApplication>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>

#include "platform/qt/item_rows.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/device_poll_worker.h"
#include "player/core/file_list_formats.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_menus.h"
#include "player/windows/auto_download_dlg.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_services.h"
#include "player/windows/picture_source.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/window_text.h"
#include "proto/recusb_result.h"

namespace quenbar::player {
namespace {

// What an item stands for, kept in its data: the family (0 for the root) and the folder code (0
// for a recorder item).
constexpr int kFamilyRole = Qt::UserRole;
constexpr int kCodeRole = Qt::UserRole + 1;

QIcon iconOf(unsigned id) {
  return QIcon(QPixmap::fromImage(loadPicture(id)));
}

bool autoTransferOn() {
  return profile::getInt("Download", "Auto", 0) != 0;
}

} // namespace

CDictationDeviceTreeView::CDictationDeviceTreeView(CDictationApp& app, FrameServices& frame, QWidget* parent)
    : MessageWindow({}, parent), m_app(app), m_frame(frame) {
  setObjectName("CDictationDeviceTreeView");
  header()->hide();
  m_pImageList = std::make_unique<CImageList>();
  CTreeCtrlEx::LoadIcons(*this, *m_pImageList);
  CTreeCtrlEx::applyTreeStyle(*this);
  qt::useFontRowHeight(*this);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A recorder folder drags onto the PC folder tree, which starts its transfer.
  setDragEnabled(true);
  setDragDropMode(QAbstractItemView::DragOnly);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
    ++m_nInSelChange;
    OnSelChanged(current);
    --m_nInSelChange;
  });
  connect(this, &QWidget::customContextMenuRequested, this, &CDictationDeviceTreeView::showContextMenu);
  // A poll may wait on a recorder that stopped answering (its status time-outs): it runs on a
  // thread of its own, and its result is applied here, on the window thread.
  CDssDeviceCtrl* ctrl = m_app.m_DeviceCtrl.get();
  m_pPoller = std::make_unique<DevicePollWorker>(
      [ctrl] { return ctrl->SettleDevices(ctrl->OnDeviceChange(win::DBT_DEVNODES_CHANGED)); },
      [this](int) {
        QMetaObject::invokeMethod(
            this, [this] { applyPoll(); }, Qt::QueuedConnection);
      });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    // The folder labels come anew from the string table when a recorder opens.
    Found f = lookup(item);
    if (!f.recorder || f.folder) return;
    for (int i = 0; i < item->childCount(); ++i) {
      if (i < static_cast<int>(f.recorder->folders.size()))
        item->child(i)->setText(0, loadString(f.recorder->folders[i].labelId));
    }
  });
}

CDictationDeviceTreeView::~CDictationDeviceTreeView() {
  m_pPoller.reset(); // waits for a poll under way; its result is dropped with the window
  CloseDeviceSession(kFamilyWav | kFamilyDss);
}

bool CDictationDeviceTreeView::pollRunning() const {
  return m_pPoller->busy();
}

bool CDictationDeviceTreeView::pollsApplied() const {
  return !m_pPoller->busy() && m_pPoller->pollsRun() == m_nPollsRun;
}

void CDictationDeviceTreeView::WaitForPolls() {
  m_pPoller->waitIdle();
}

void CDictationDeviceTreeView::OnInitialUpdate() {
  m_app.m_DeviceCtrl->PollDevices();
  BuildDeviceTree();
}

int CDictationDeviceTreeView::itemCount() const {
  int n = 0;
  for (QTreeWidgetItemIterator it(const_cast<CDictationDeviceTreeView*>(this)); *it; ++it) ++n;
  return n;
}

int CDictationDeviceTreeView::BuildDeviceTree() {
  std::vector<RecorderItem> items =
      buildRecorderTree(presenceOf(*m_app.m_pWavState), presenceOf(*m_app.m_pDssState), m_app.m_Settings.m_nLanguage);
  m_nShownWav = m_app.m_pWavState->connected.load();
  m_nShownDss = m_app.m_pDssState->connected.load();
  m_nShownWavArrivals = m_app.m_pWavState->arrivals.load();
  m_nShownDssArrivals = m_app.m_pDssState->arrivals.load();
  return showRecorders(std::move(items));
}

int CDictationDeviceTreeView::showRecorders(std::vector<RecorderItem> items) {
  // Remember which folder fed the list, to select it again when it is still there.
  int activeFamily = 0, activeCode = 0;
  if (m_hActiveItem) {
    activeFamily = m_hActiveItem->data(0, kFamilyRole).toInt();
    activeCode = m_hActiveItem->data(0, kCodeRole).toInt();
  }
  bool wasActive = m_hActiveItem != nullptr;
  // A rebuild keeps open the recorders the user opened: their folders stay where they were clicked.
  std::vector<int> openFamilies;
  for (int i = 0; m_pRoot && i < m_pRoot->childCount(); ++i)
    if (m_pRoot->child(i)->isExpanded()) openFamilies.push_back(m_pRoot->child(i)->data(0, kFamilyRole).toInt());

  blockSignals(true);
  m_pPressedItem = nullptr;
  clear();
  m_hActiveItem = nullptr;
  m_items = std::move(items);
  m_pRoot = new QTreeWidgetItem(this, {loadString(kRootLabelId)});
  m_pRoot->setIcon(0, iconOf(kRootIconId));
  m_pRoot->setData(0, kFamilyRole, 0);
  for (const auto& recorder : m_items) {
    // Items with their paired pictures: a folder shows its selected picture while selected.
    QTreeWidgetItem* item = CTreeCtrlEx::InsertIconItem(m_pRoot, qs(recorder.label), recorder.iconId);
    item->setData(0, kFamilyRole, recorder.family);
    item->setData(0, kCodeRole, 0);
    for (const auto& folder : recorder.folders) {
      QTreeWidgetItem* f = CTreeCtrlEx::InsertIconItem(item, loadString(folder.labelId), folder.iconId);
      f->setData(0, kFamilyRole, recorder.family);
      f->setData(0, kCodeRole, folder.code);
    }
    if (recorder.family == kFamilyWav) m_app.m_strWavModel = recorder.label;
    if (recorder.family == kFamilyDss) m_app.m_strDssModel = recorder.label;
    if (std::find(openFamilies.begin(), openFamilies.end(), recorder.family) != openFamilies.end())
      item->setExpanded(true);
  }
  m_pRoot->setExpanded(true);
  blockSignals(false);

  if (wasActive) {
    QTreeWidgetItem* again = activeCode ? folderTreeItem(activeFamily, activeCode) : recorderTreeItem(activeFamily);
    if (again) {
      m_hActiveItem = again;
      if (again->parent() && again->parent() != m_pRoot) again->parent()->setExpanded(true);
      blockSignals(true);
      setCurrentItem(again);
      blockSignals(false);
    } else {
      // The recorder whose folder fed the list left: the list shows nothing of it any more.
      scrollToItem(m_pRoot);
      m_app.m_strCurFolder.clear();
      m_app.m_nDeviceKind = 0;
      m_app.m_nDeviceKindWord = 255;
      m_app.m_nDeviceFolder = kNoFolderCode;
      m_frame.setDocumentTitle({});
      if (m_signals.reloadList) m_signals.reloadList();
      m_frame.setStatusText(kStatusCount);
    }
  }
  return itemCount();
}

QTreeWidgetItem* CDictationDeviceTreeView::recorderTreeItem(int family) const {
  if (!m_pRoot) return nullptr;
  for (int i = 0; i < m_pRoot->childCount(); ++i) {
    if (m_pRoot->child(i)->data(0, kFamilyRole).toInt() == family) return m_pRoot->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* CDictationDeviceTreeView::folderTreeItem(int family, int code) const {
  QTreeWidgetItem* recorder = recorderTreeItem(family);
  if (!recorder) return nullptr;
  for (int i = 0; i < recorder->childCount(); ++i) {
    if (recorder->child(i)->data(0, kCodeRole).toInt() == code) return recorder->child(i);
  }
  return nullptr;
}

CDictationDeviceTreeView::Found CDictationDeviceTreeView::lookup(QTreeWidgetItem* item) const {
  Found f;
  if (!item) return f;
  int family = item->data(0, kFamilyRole).toInt();
  int code = item->data(0, kCodeRole).toInt();
  f.recorder = findFamily(m_items, family);
  if (f.recorder && code) {
    for (const auto& folder : f.recorder->folders) {
      if (folder.code == code) f.folder = &folder;
    }
  }
  return f;
}

void CDictationDeviceTreeView::CloseDeviceSession(int families) {
  // A departing family's port is closed; a failed close (132) leaves the flag set.
  if ((families & kFamilyWav) && m_app.m_pWavState->portOpen.load()) {
    if (m_app.m_DeviceCtrl->Wav().CloseUSBPort(0) != RECUSB_CLOSE_FAILED) m_app.m_pWavState->portOpen = 0;
  }
  if ((families & kFamilyDss) && m_app.m_pDssState->portOpen.load()) {
    if (m_app.m_DeviceCtrl->Dss().CloseUSBPort(0) != RECUSB_CLOSE_FAILED) m_app.m_pDssState->portOpen = 0;
  }
}

void CDictationDeviceTreeView::rebuild(bool promptOnArrival) {
  std::vector<RecorderItem> before = m_items;
  int countBefore = itemCount();
  const unsigned wavArrivals = m_nShownWavArrivals, dssArrivals = m_nShownDssArrivals;
  std::vector<RecorderItem> after =
      buildRecorderTree(presenceOf(*m_app.m_pWavState), presenceOf(*m_app.m_pDssState), m_app.m_Settings.m_nLanguage);
  CloseDeviceSession(departedFamilies(before, after));
  int count = BuildDeviceTree();
  // The recording dialog looks at the recorders as the poll left them.
  const bool recording = m_signals.recordersChanged && m_signals.recordersChanged();
  // A recorder that left and came back while the tree was not looking leaves it as it was, yet it
  // arrived: the polls counted it.
  int returned = 0;
  if (m_nShownWavArrivals != wavArrivals && findFamily(before, kFamilyWav) && findFamily(m_items, kFamilyWav))
    returned = kFamilyWav;
  else if (m_nShownDssArrivals != dssArrivals && findFamily(before, kFamilyDss) && findFamily(m_items, kFamilyDss))
    returned = kFamilyDss;
  if (count == countBefore && !returned) return;
  win::postMessage(m_frame.mainWindow(), UM_RESTORE_WINDOW, 0, 0);
  if (recording) return;
  int arrived = count > countBefore ? arrivedFamily(before, m_items) : 0;
  if (!arrived) arrived = returned;
  if (promptOnArrival && arrived && autoTransferOn()) PromptNewDevice(arrived);
}

int CDictationDeviceTreeView::OnDeviceChange(std::uintptr_t wParam, std::intptr_t) {
  // Only a change of the device nodes is polled; the others pass through.
  if (wParam != win::DBT_DEVNODES_CHANGED) return m_app.m_DeviceCtrl->OnDeviceChange(wParam);
  m_pPoller->request();
  return 1;
}

void CDictationDeviceTreeView::applyPoll() {
  ++m_nPollsRun;
  // The tree reads the recorders' state only while no poll writes it: a poll still to come applies
  // the latest state. The presence the tree shows decides, so a result skipped here is not lost.
  if (m_pPoller->busy()) return;
  closeUnanswered();
  if (m_app.m_pWavState->connected.load() == m_nShownWav && m_app.m_pDssState->connected.load() == m_nShownDss &&
      m_app.m_pWavState->arrivals.load() == m_nShownWavArrivals &&
      m_app.m_pDssState->arrivals.load() == m_nShownDssArrivals) {
    if (m_signals.recordersChanged) m_signals.recordersChanged(); // the recording dialog looks again
    return;
  }
  rebuild(true);
}

void CDictationDeviceTreeView::recorderStoppedAnswering(int family) {
  // Now, before the device notice the error posted is polled; but an error from the listing of a
  // folder just selected here waits until the selection change is over, the items it works on
  // staying in place until then.
  if (m_nInSelChange == 0) {
    forgetRecorder(family);
    return;
  }
  QMetaObject::invokeMethod(
      this, [this, family] { forgetRecorder(family); }, Qt::QueuedConnection);
}

DEVICESTATE* CDictationDeviceTreeView::stateOf(int family) const {
  return family == kFamilyWav ? m_app.m_pWavState : family == kFamilyDss ? m_app.m_pDssState : nullptr;
}

void CDictationDeviceTreeView::forgetRecorder(int family) {
  DEVICESTATE* state = stateOf(family);
  if (!state || !state->connected.load() || state->session.load()) return;
  if (!m_pPoller->busy()) {
    CloseDeviceSession(family);
    state->clear(state->notifyWindow.load());
    rebuild(false);
    return;
  }
  // A poll under way waits on this very recorder, holding its calls, and writes the recorders'
  // state: the port waits for the poll to end, the recorder leaves the tree and its commands now.
  // With the connected flag down, that poll's time-out finds no recorder to lose, so it brings
  // nothing back; a poll that finds the recorder answering counts it as an arrival and shows it.
  state->connected = 0;
  m_nUnanswered |= family;
  std::vector<RecorderItem> left;
  for (const auto& recorder : m_items) {
    if (recorder.family != family) left.push_back(recorder);
  }
  (family == kFamilyWav ? m_nShownWav : m_nShownDss) = 0;
  // Built from what the tree shows, not from the state the poll is writing.
  showRecorders(std::move(left));
  win::postMessage(m_frame.mainWindow(), UM_RESTORE_WINDOW, 0, 0);
  if (m_signals.recordersChanged) m_signals.recordersChanged();
}

void CDictationDeviceTreeView::closeUnanswered() {
  // No poll holds the recorders' calls any more: the ports of the recorders given up meanwhile
  // close, unless a poll found the recorder answering again (or a session took it since).
  for (int family : {kFamilyWav, kFamilyDss}) {
    DEVICESTATE* state = stateOf(family);
    if (!(m_nUnanswered & family) || state->connected.load() || state->session.load()) continue;
    CloseDeviceSession(family);
    state->clear(state->notifyWindow.load());
  }
  m_nUnanswered = 0;
}

void CDictationDeviceTreeView::OnDeviceIdle(int mode) {
  CDssDeviceCtrl& ctrl = *m_app.m_DeviceCtrl;
  if (!ctrl.IsDeviceBusy()) return;
  ctrl.SetDeviceBusy(false);
  // A device change that came while the device was busy was not polled: poll it now, so that a
  // recorder unplugged during a transfer leaves the tree.
  if (ctrl.IsPollDeferred()) win::postMessage(hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  if (m_app.m_pDssState->portOpen.load() || mode == 2) return;
  // Off the window thread like every other poll, and never beside one.
  m_pPoller->request();
}

void CDictationDeviceTreeView::runAutoTransfer(const std::string& recorderText, int kind) {
  DeviceBusyScope busy(m_frame);
  CAutoDownloadDlg dialog(window()); // transient for the frame, above it
  if (runDialog(dialog) != QDialog::Accepted) {
    OnDeviceIdle(1);
    return;
  }
  if (m_signals.transferRequested) m_signals.transferRequested(kRequestAll, 1, recorderText, kind);
}

void CDictationDeviceTreeView::PromptAutoTransfer() {
  if (!autoTransferOn()) return;
  int kind = m_app.m_pWavState->connected.load() ? RECORDER_KIND_WAV : RECORDER_KIND_DSS;
  std::string label = dssModelLabel(presenceOf(*m_app.m_pDssState).deviceId, m_app.m_Settings.m_nLanguage);
  runAutoTransfer(label, kind);
}

void CDictationDeviceTreeView::PromptNewDevice(int family) {
  const RecorderItem* recorder = findFamily(m_items, family);
  if (!recorder) return;
  // The prompt transfers from the recorder that arrived, whichever else is connected.
  runAutoTransfer(recorder->deviceId + "\\", recorder->kind);
}

void CDictationDeviceTreeView::OnSelChanged(QTreeWidgetItem* item) {
  if (!m_pRoot) return;
  if (!item) item = m_pRoot;
  // The list is read again here when this tree fed it; otherwise the PC folder tree hands it over.
  const bool fedList = m_bFeedsList;
  m_hActiveItem = item;
  m_bFeedsList = true;
  m_bNoSelectionYet = false;

  Found f = lookup(item);
  m_app.m_bySelFolder = 0;
  m_app.m_nDeviceKind = 0;
  m_app.m_nDeviceKindWord = 255;
  m_app.m_nDeviceFolder = kNoFolderCode;
  std::string caption = us(item->text(0));
  if (f.recorder) m_app.m_nDeviceKind = f.recorder->kind;
  if (f.recorder && f.folder) {
    m_app.m_strCurFolder = recorderFolderPath(*f.recorder, *f.folder);
    m_app.m_bySelFolder = f.folder->code;
    m_app.m_nDeviceFolder = f.folder->code;
    caption = f.recorder->label + "\\" + caption;
  } else {
    m_app.m_strCurFolder.clear();
  }
  m_frame.setDocumentTitle(caption);
  m_app.m_nActiveTree = 2;
  if (m_signals.folderSelected) m_signals.folderSelected(caption, fedList);
  m_frame.setStatusText(kStatusCount);
}

QMimeData* CDictationDeviceTreeView::makeDragMimeData(QTreeWidgetItem* item) const {
  // The path is worked out without touching the selection: a drag changes nothing the list shows.
  Found f = lookup(item);
  if (!f.recorder || !f.folder) return nullptr;
  auto* data = new QMimeData;
  WriteFileListData({recorderFolderPath(*f.recorder, *f.folder)}, kDropEffectNone, true, data);
  return data;
}

QMimeData* CDictationDeviceTreeView::beginFolderDrag(QTreeWidgetItem* item) {
  // The dragged folder becomes the application's selection state as its path is worked out for the
  // drag; the list keeps what it shows. An item that is no folder drags nothing and changes nothing.
  QMimeData* data = makeDragMimeData(item);
  if (!data) return nullptr;
  Found f = lookup(item);
  m_app.m_nDeviceKind = f.recorder->kind;
  m_app.m_bySelFolder = f.folder->code;
  m_app.m_nDeviceFolder = f.folder->code;
  return data;
}

void CDictationDeviceTreeView::startDrag(Qt::DropActions) {
  runFolderDrag(currentItem());
}

void CDictationDeviceTreeView::mousePressEvent(QMouseEvent* e) {
  const QPoint at = e->position().toPoint();
  // A right click only finds the item for the context menu: the selection stays.
  if (e->button() == Qt::RightButton) {
    e->accept();
    return;
  }
  // A press on an item waits for what follows: a drag leaves the selection and the list alone, a
  // release selects. The branch signs before the items keep the tree's own handling.
  QTreeWidgetItem* item = itemAt(at);
  if (e->button() == Qt::LeftButton && item && at.x() >= visualItemRect(item).left()) {
    m_pPressedItem = item;
    m_bPressOnItem = true;
    m_ptPress = at;
    setFocus(Qt::MouseFocusReason);
    e->accept();
    return;
  }
  MessageWindow::mousePressEvent(e);
}

void CDictationDeviceTreeView::mouseMoveEvent(QMouseEvent* e) {
  // From a press on an item to its release the moves are this tree's alone: the view's own
  // handling would select the items the pointer passes over.
  if (!m_bPressOnItem) {
    MessageWindow::mouseMoveEvent(e);
    return;
  }
  e->accept();
  if (!(e->buttons() & Qt::LeftButton)) {
    m_bPressOnItem = false;
    m_pPressedItem = nullptr;
    return;
  }
  if (!m_pPressedItem) return; // dragged already, or the tree was rebuilt under the pointer
  if ((e->position().toPoint() - m_ptPress).manhattanLength() < QApplication::startDragDistance()) return;
  QTreeWidgetItem* item = m_pPressedItem;
  m_pPressedItem = nullptr;
  runFolderDrag(item);
}

void CDictationDeviceTreeView::mouseReleaseEvent(QMouseEvent* e) {
  if (!m_bPressOnItem || e->button() != Qt::LeftButton) {
    MessageWindow::mouseReleaseEvent(e);
    return;
  }
  m_bPressOnItem = false;
  QTreeWidgetItem* item = m_pPressedItem;
  m_pPressedItem = nullptr;
  e->accept();
  // A press that became a drag (or one whose item went with a rebuild) selects nothing.
  if (!item) return;
  if (item != currentItem()) {
    setCurrentItem(item);
    return;
  }
  // A click on the selected item makes this tree feed the list again.
  if (!m_hActiveItem && !m_bNoSelectionYet) {
    OnSelChanged(item);
    item->setSelected(true);
  }
}

void CDictationDeviceTreeView::mouseDoubleClickEvent(QMouseEvent* e) {
  // The second press of a double click opens or closes a recorder, as the first one selected it.
  QTreeWidgetItem* item = itemAt(e->position().toPoint());
  if (e->button() == Qt::LeftButton && item && item->childCount() > 0 &&
      e->position().toPoint().x() >= visualItemRect(item).left()) {
    item->setExpanded(!item->isExpanded());
    e->accept();
    return;
  }
  MessageWindow::mouseDoubleClickEvent(e);
}

void CDictationDeviceTreeView::focusInEvent(QFocusEvent* e) {
  // Taking the focus selects nothing: only a click or a key chooses an item. The focus comes back
  // from a context menu, or with the frame's activation once a transfer its menu started is over,
  // and the PC folder the list shows stays current.
  if (!currentItem()) {
    QWidget::focusInEvent(e);
    viewport()->update();
    return;
  }
  MessageWindow::focusInEvent(e);
}

void CDictationDeviceTreeView::runFolderDrag(QTreeWidgetItem* item) {
  // Once the drag is over the selection state is again that of the folder the list shows.
  const auto kind = m_app.m_nDeviceKind;
  const auto selFolder = m_app.m_bySelFolder;
  const auto deviceFolder = m_app.m_nDeviceFolder;
  QMimeData* data = beginFolderDrag(item);
  if (!data) return;
  auto* drag = new QDrag(this);
  drag->setMimeData(data);
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
  drag->deleteLater();
  m_app.m_nDeviceKind = kind;
  m_app.m_bySelFolder = selFolder;
  m_app.m_nDeviceFolder = deviceFolder;
  // The PC folder tree kept the dragged list while the drag ran over it.
  if (m_signals.dragEnded) m_signals.dragEnded();
}

unsigned CDictationDeviceTreeView::contextMenuOf(QTreeWidgetItem* item) const {
  Found f = lookup(item);
  if (!f.recorder) return 0;
  return f.folder ? f.folder->menuId : 1035;
}

void CDictationDeviceTreeView::showContextMenu(const QPoint& pos) {
  QTreeWidgetItem* item = itemAt(pos);
  unsigned menuId = contextMenuOf(item);
  if (!menuId) return;
  QMenu menu(this);
  menu.setObjectName(QString::number(menuId));
  for (const auto& entry : res::contextMenu(menuId)) {
    QAction* a = menu.addAction(qs(entry.text));
    a->setObjectName(QString::number(entry.id));
    a->setData(entry.id);
    if (entry.id == cmd::kTreeOpen) a->setEnabled(!item->isExpanded());
  }
  QAction* chosen = dialogRunner().popup(menu, viewport()->mapToGlobal(pos));
  if (chosen) onTreeCommand(chosen->data().toUInt(), item);
}

void CDictationDeviceTreeView::onTreeCommand(unsigned id, QTreeWidgetItem* item) {
  Found f = lookup(item);
  if (!f.recorder) return;
  if (id == cmd::kTreeOpen) {
    if (QTreeWidgetItem* r = recorderTreeItem(f.recorder->family)) r->setExpanded(true);
    return;
  }
  if (id == cmd::kTreeTransferAll) {
    if (m_signals.transferRequested)
      m_signals.transferRequested(kRequestAll, 1, transferRecorderText(*f.recorder, nullptr), f.recorder->kind);
    return;
  }
  // A folder's own command only: an item that no longer is that folder does nothing.
  if (!f.folder || f.folder->commandId != id) return;
  if (m_signals.transferRequested)
    m_signals.transferRequested(f.folder->request, f.folder->destination, transferRecorderText(*f.recorder, f.folder),
                                f.recorder->kind);
}

std::intptr_t CDictationDeviceTreeView::onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  switch (msg) {
  case win::WM_DEVICECHANGE:
    // Each poll waits on the recorders' scan: one poll serves a burst of notices. A notice that
    // comes while the poll is queued or running is folded into the next one.
    return OnDeviceChange(wParam, lParam);
  case UM_DEVICE_IDLE: OnDeviceIdle(static_cast<int>(wParam)); return 0;
  case UM_TREE_DESELECT:
    // The PC folder tree feeds the list now.
    m_bFeedsList = false;
    if (m_hActiveItem) {
      m_hActiveItem = nullptr;
      blockSignals(true);
      clearSelection();
      blockSignals(false);
    }
    return 0;
  default: return 0; // UM_DEVICE_SESSION_END is ignored
  }
}

bool CDictationDeviceTreeView::event(QEvent* e) {
  // The frame's Delete key never acts on the recorder tree: take the key before the shortcut does.
  if (CTreeCtrlEx::takeDeleteShortcut(e)) return true;
  return MessageWindow::event(e);
}

void CDictationDeviceTreeView::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Delete) {
    e->accept();
    return;
  }
  MessageWindow::keyPressEvent(e);
}

} // namespace quenbar::player
