// The main frame's device workflows: the recorders' busy state, the transfer from a recorder with
// its messages, the delete offer and the refresh, and the power events.
#include <QApplication>
#include <QPointer>
#include <filesystem>

#include "player/windows/file_ope_dlg.h"

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/settings_profile.h"
#include "player/core/transfer_rules.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

std::string withSeparator(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

} // namespace

void CMainFrame::BeginDeviceBusy() {
  ++m_nBusyDepth;
  m_pApp->m_DeviceCtrl->SetDeviceBusy(true);
}

void CMainFrame::EndDeviceBusy() {
  if (m_nBusyDepth == 0 || --m_nBusyDepth != 0) return;
  handDeviceBack();
}

void CMainFrame::handDeviceBack() {
  CDssDeviceCtrl& ctrl = *m_pApp->m_DeviceCtrl;
  // The recorder tree may have handed the device back already (a cancelled arrival prompt).
  if (!ctrl.IsDeviceBusy()) return;
  ctrl.SetDeviceBusy(false);
  // A device change that came while the device was busy was not polled: poll it now, so that a
  // recorder unplugged meanwhile leaves the tree.
  if (ctrl.IsPollDeferred() && m_pDeviceTree)
    win::postMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
}

void CMainFrame::TransferFiles(int request, int destination, const std::string& destPath,
                               const std::string& recorderText, int kind) {
  // Whichever road started it and however it ends, the status bar then tells what the list shows.
  struct StatusBack {
    CMainFrame* frame;
    ~StatusBack() { frame->setStatusText(kStatusCount); }
  } statusBack{this};
  DeviceBusyScope busy(*this);
  setStatusText(kStatusTransferring);
  bool wav = m_pApp->m_pWavState->connected.load() != 0;
  bool dss = m_pApp->m_pDssState->connected.load() != 0;
  if (recorderText.empty()) {
    if (wav) {
      kind = RECORDER_KIND_WAV;
    } else if (dss) {
      kind = RECORDER_KIND_DSS;
    } else {
      return;
    }
  }
  TransferEnvironment env;
  env.device = m_pApp->m_DeviceCtrl.get();
  env.resampling = m_pApp->m_pfnResampling;
  env.downloadPath = m_pApp->m_Settings.m_strDownloadPath;
  for (int i = 0; i < 4; ++i) env.folderNames[i] = m_pApp->m_Settings.m_strFolderName[i];
  env.curFolder = m_pApp->m_strCurFolder;
  env.mainWindow = hwnd();
  QPointer<CDictationTreeView> tree(m_pFolderTree);
  env.dateFolderCreated = [tree](const std::filesystem::path& dir) {
    QMetaObject::invokeMethod(
        qApp,
        [tree, name = dir.filename().string()] {
          if (tree) tree->AddDateFolder(name);
        },
        Qt::QueuedConnection);
  };
  CDownloadDlg dialog(TransferRequest{kind, request, destination, destPath}, std::move(env), this);
  if (!dialog.Initialize()) return;
  int result = dialog.DoModal();
  CTransferEngine& engine = dialog.m_Engine;
  int source = engine.m_Downloader.m_nErrorSource;
  int code = engine.m_Downloader.m_nErrorCode;
  bool failed = engine.m_bFailed != 0;
  if (dialog.startError() != 0) {
    // The worker never started: the transfer fails as a file of its own would.
    source = kErrorSourceFile;
    code = dialog.startError();
    failed = true;
  }
  const TransferOutcome outcome = transferOutcomeMessage(result, source, code, failed);
  switch (outcome.message) {
  case TransferMessage::None: break;
  case TransferMessage::Failed:
  case TransferMessage::DiskFull:
    playerMessageBox(transferFailureText(outcome, source, code), text::kMbOk | text::kMbIconError);
    break;
  case TransferMessage::DeviceError: m_pApp->ReportDeviceError(source, code); break;
  }
  // A recorder error was shown: the recorder's list is not read again, since a recorder that left
  // would only say the same once more; the device poll that follows updates the tree and the list.
  bool deviceErrorShown = outcome.message == TransferMessage::DeviceError;

  int deleteOption = profile::getInt("Download", "Delete", 0);
  bool deleted = false;
  if (offerDeleteAfterTransfer(result, deleteOption == 1, m_bDeleteAfterTransfer != 0, engine.listedTotal())) {
    std::string question = text::substitute(playerStrings().load(IDS_DELETE_ON_RECORDER_QUESTION), "");
    if (playerMessageBox(question, text::kMbYesNo | text::kMbIconQuestion) == text::kIdYes) {
      CDeleteDlg del(kind, request, DeleteEnvironment{m_pApp->m_DeviceCtrl.get(), hwnd()}, this);
      if (del.Initialize()) {
        if (del.DoModal() != kOpeDone && del.m_Engine.m_Deleter.m_nErrorCode != 2) {
          m_pApp->ReportDeviceError(del.m_Engine.m_Deleter.m_nErrorSource, del.m_Engine.m_Deleter.m_nErrorCode);
          deviceErrorShown = true;
        }
        deleted = true;
      }
    }
  }
  m_bDeleteAfterTransfer = 0;

  std::vector<std::string> targets;
  if (request == kRequestAll) {
    targets = {engine.m_strTargetA, engine.m_strTargetB, engine.m_strTargetC, engine.m_strTargetS};
  } else {
    targets = {withSeparator(engine.m_strTargetFolder)};
  }
  setActiveView(m_pListView);
  if (m_pApp->m_nActiveTree == 1) {
    m_pApp->m_strCurFolder = withSeparator(m_pApp->m_strCurFolder);
    bool shown = false;
    for (const auto& t : targets) shown |= sameFolder(t, m_pApp->m_strCurFolder);
    if (shown || engine.m_bRefreshList) refreshListUnderWaitCursor();
  } else if (m_pApp->m_nActiveTree == 2 && (deleteOption == 1 || deleted) && !deviceErrorShown) {
    refreshListUnderWaitCursor();
  }
}

std::intptr_t CMainFrame::OnPowerBroadcast(std::uintptr_t event) {
  CDssDeviceCtrl& ctrl = *m_pApp->m_DeviceCtrl;
  // A poll under way (the one after a wake-up, say) closes the ports with its scan and talks to the
  // recorders: it ends before the answer, which lets the system sleep.
  if (event == win::PBT_APMQUERYSUSPEND && m_pDeviceTree) m_pDeviceTree->WaitForPolls();
  bool busy = ctrl.IsDeviceBusy() || m_pApp->m_pDssState->session.load() || m_pApp->m_pWavState->session.load();
  switch (event) {
  case win::PBT_APMQUERYSUSPEND:
    if (busy) return win::BROADCAST_QUERY_DENY;
    m_pApp->m_pDssState->portOpen = 0;
    ctrl.Dss().CloseUSBPort(0);
    m_pApp->m_pWavState->portOpen = 0;
    ctrl.Wav().CloseUSBPort(0);
    return 1;
  case 2: // the suspend query failed
    if (!busy) win::postMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    return 1;
  case win::PBT_APMRESUMESUSPEND:
    if (!busy) win::sendMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
    return 1;
  default: return 1;
  }
}

} // namespace quenbar::player
