// The main frame's direct-recording command: playback stops and the frame steps aside (minimised)
// while the recording dialog runs; afterwards the frame comes back and shows the new recording
// selected in the recording folder, or the row that was current before.
#include <filesystem>

#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "player/core/play_bar_rules.h"
#include "player/windows/device_tree_view.h"
#include "player/windows/dialog_bar.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/wave_file_rec_dlg.h"

namespace quenbar::player {

void CMainFrame::onDirectRecording() {
  CDssDeviceCtrl& ctrl = *m_pApp->m_DeviceCtrl;
  if (m_pRecDialog || (!ctrl.WavState().connected && !ctrl.DssState().connected)) return;
  if (m_pPlayback) m_pPlayback->onCommand(barid::kStop);
  const int remembered = m_pListView ? m_pListView->currentItemIndex() : -1;
  const bool wasMaximized = isMaximized();
  showMinimized();

  RecordingDialogEnvironment env;
  env.device = &ctrl;
  env.resampling = m_pApp->m_pfnResampling;
  env.mainWindow = hwnd();
  env.reportError = [this](int source, int code) { m_pApp->ReportDeviceError(source, code); };
  env.requestRescan = [this] {
    if (m_pDeviceTree) win::postMessage(m_pDeviceTree->hwnd(), win::WM_DEVICECHANGE, win::DBT_DEVNODES_CHANGED, 0);
  };
  env.help = [this] { onHelp(); };
  env.recordingPath = &m_pApp->m_Settings.m_strRecordingPath;
  env.frameButtons = &m_BitButtons;
  // No parent: a dialog owned by the minimised frame could be hidden along with it.
  CWaveFileRecDialog recording(std::move(env));
  recording.m_pButtonBitmaps = m_wndPlayBar ? &m_wndPlayBar->buttons() : nullptr;
  recording.m_nQuality = m_pApp->m_Settings.m_nRecordingQuality;
  m_pRecDialog = &recording;
  if (recording.OnInitDialog()) runDialog(recording);
  m_pRecDialog = nullptr;
  m_pApp->m_Settings.m_nRecordingQuality = recording.m_nQuality;
  if (wasMaximized)
    showMaximized();
  else
    showNormal();
  raise();
  activateWindow();

  const std::string& folder = m_pApp->m_Settings.m_strRecordingPath;
  std::error_code ec;
  if (!recording.m_strFileName.empty() && m_pFolderTree && !folder.empty() &&
      std::filesystem::exists(std::filesystem::path(folder) / recording.m_strFileName, ec)) {
    // The new recording, alone selected in the recording folder.
    setActiveView(m_pFolderTree);
    if (const std::string title = m_pFolderTree->SelectRecordingFolder(); !title.empty())
      m_pListView->document()->m_strFolderTitle = title;
    m_pApp->m_strCurFolder = folder;
    refreshListUnderWaitCursor();
    m_pApp->m_strCurFile = recording.m_strFileName;
    if (m_pListView) {
      m_pListView->SelectCurrentFile();
      m_pListView->SelectOnly(m_pListView->currentItemIndex());
    }
  } else if (m_pListView) {
    m_pListView->LoadCurrentFile(remembered);
  }
  if (m_pPlayback && m_wndPlayBar) {
    CPlayCtrl& play = m_pPlayback->ctrl();
    m_wndPlayBar->SetFile(play.GetIndexCount(), play.GetIndexMarks(), play.GetLength());
  }
}

} // namespace quenbar::player
