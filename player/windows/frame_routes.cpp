// The main frame as the panes' go-between: what one tree reports (a folder selected, the list
// taken over, a drag, a transfer asked for) reaches the list and the other tree from here, so
// that no pane knows another.
#include "platform/win/post_message.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_messages.h"
#include "player/windows/wave_file_rec_dlg.h"

namespace quenbar::player {

void CMainFrame::routePanes() {
  CDictationListView* list = m_pListView;
  CDictationDoc* doc = list->document();
  auto endDrag = [doc] { doc->m_strDragFiles.clear(); };

  CDictationTreeView::Signals folders;
  folders.folderSelected = [this, list, doc](const std::string& caption, bool reload) {
    doc->m_strFolderTitle = caption;
    doc->m_bPcListShown = 1;
    doc->m_bRecorderListShown = 0;
    list->setCurrentItemIndex(0);
    if (reload) list->RefreshFileList();
    win::sendMessage(m_pDeviceTree->hwnd(), UM_TREE_DESELECT, 0, 0);
  };
  folders.recordersTookList = [list, doc](bool wasFeeding) {
    doc->m_bRecorderListShown = 1;
    doc->m_bPcListShown = 0;
    if (!wasFeeding) return;
    list->ApplyListMode();
    list->RefreshFileList();
  };
  folders.reloadList = [list] { list->RefreshFileList(); };
  folders.titleChanged = [list, doc](const std::string& caption) {
    doc->m_strFolderTitle = caption;
    list->refreshTitle();
  };
  folders.fileNamedAtStart = [list] { list->SelectCurrentFile(); };
  folders.dragOver = [doc](const std::string& files) {
    if (doc->m_strDragFiles.empty()) doc->m_strDragFiles = files;
  };
  folders.dragEnded = endDrag;
  folders.transferRequested = [this](unsigned command, bool deleteAfter) {
    m_bDeleteAfterTransfer = deleteAfter ? 1 : 0;
    if (command) onCommand(command);
  };
  m_pFolderTree->setSignals(std::move(folders));

  CDictationDeviceTreeView::Signals recorders;
  recorders.folderSelected = [this, list, doc](const std::string& caption, bool reload) {
    doc->m_strFolderTitle = caption;
    doc->m_nRecorderFileCount = -1;
    list->setCurrentItemIndex(0);
    if (reload)
      list->RefreshFileList();
    else
      win::sendMessage(m_pFolderTree->hwnd(), UM_TREE_DESELECT, 0, 0);
  };
  recorders.reloadList = [list, doc] {
    // The folder is gone with its recorder, and so is the count of its files.
    doc->m_strFolderTitle.clear();
    doc->m_nRecorderFileCount = -1;
    list->RefreshFileList();
  };
  recorders.recordersChanged = [this] {
    if (!m_pRecDialog) return false;
    m_pRecDialog->onRecRedraw(); // UM_REC_REDRAW: the dialog re-evaluates whether it can record
    return true;
  };
  recorders.transferRequested = [this](int request, int destination, const std::string& recorderText, int kind) {
    TransferFiles(request, destination, "", recorderText, kind);
  };
  recorders.dragEnded = endDrag;
  m_pDeviceTree->setSignals(std::move(recorders));
}

} // namespace quenbar::player
