// The main frame's commands on the files of the list: delete, rename, move to a folder and select
// all. Every file operation goes through the shell operations (confirmations, progress, no file
// ever replaced); the list is read again afterwards.
#include <QApplication>
#include <filesystem>

#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/core/folder_tree_model.h"
#include "player/res/command_ids.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"
#include "player/windows/dialog_runner.h"
#include "player/windows/dictation_app.h"
#include "player/windows/frame_playback.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/move_to_folder_dlg.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/player_message_box.h"
#include "player/windows/player_messages.h"
#include "player/windows/shell_ops.h"
#include "player/windows/wait_cursor.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

} // namespace

std::vector<std::string> CMainFrame::commandFiles() const {
  std::vector<std::string> files;
  if (!m_pListView) return files;
  if (isActiveView(m_pListView)) {
    m_pListView->CollectSelectedPaths(files, -1);
  } else if (std::string current; GetCurrentFilePath(current)) {
    files.push_back(current);
  }
  return files;
}

bool CMainFrame::onFileCommand(unsigned id) {
  const bool pcSide = m_pApp->m_nActiveTree != 2;
  switch (id) {
  case cmd::kEditDelete: {
    if (!pcSide) return true; // recorder files are deleted only after a transfer
    const auto files = commandFiles();
    if (files.empty()) return true;
    setStatusText(kStatusDeleting);
    m_pPlayback->ctrl().Close();
    ShellDeleteFiles(JoinFileList(files), this);
    refreshListUnderWaitCursor();
    setStatusText(kStatusCount);
    return true;
  }
  case cmd::kRenameFile: {
    const std::string current = m_pApp->m_strCurFile;
    if (!pcSide || current.empty() || m_pApp->m_strCurFolder.empty()) return true;
    CNewFolderDialog dialog(this);
    dialog.m_bFileMode = 1;
    dialog.m_strFolder = m_pApp->m_strCurFolder;
    const auto dot = current.rfind('.');
    dialog.m_strName = dot == std::string::npos ? current : current.substr(0, dot);
    if (runDialog(dialog) == QDialog::Accepted) {
      const fs::path folder(m_pApp->m_strCurFolder);
      const std::string renamed = dialog.m_strName + ".wav";
      m_pPlayback->writePendingIndex(); // into the file under the name it has now
      m_pPlayback->ctrl().Close();
      // Never onto an existing file, whatever its case.
      if (renamed != current && renameNoReplace(folder / current, folder / renamed)) {
        playerMessageBox(playerStrings().load(IDS_RENAME_FILE_FAILED), text::kMbOk | text::kMbIconError);
        refreshListUnderWaitCursor();
      } else {
        refreshListUnderWaitCursor();
        // The renamed file stays the current one, wherever the sort puts it.
        m_pApp->m_strCurFile = renamed;
        m_pListView->SelectCurrentFile();
      }
    }
    setStatusText(kStatusCount);
    return true;
  }
  case cmd::kMoveToFolder: {
    if (!pcSide) return true;
    const auto files = commandFiles();
    if (files.empty()) return true;
    std::vector<std::string> gone;
    {
      DeviceBusyScope busy(*this);
      FolderDisplayNames names;
      for (int i = 0; i < 5; ++i) names[static_cast<std::size_t>(i)] = m_pApp->m_Settings.m_strFolderName[i];
      CMoveToFolderDlg dialog(m_pApp->m_Settings.m_strDownloadPath, names, this);
      if (runDialog(dialog) != QDialog::Accepted) return true;
      m_pPlayback->onCommand(cmd::kStop);
      m_pPlayback->ctrl().Close();
      dialog.MoveFiles(files, this);
      std::error_code ec;
      for (const auto& f : files)
        if (!fs::exists(fs::symlink_status(f, ec))) gone.push_back(f);
    }
    WaitCursor wait;
    m_pListView->UpdateRowsAfterMove(0, gone);
    return true;
  }
  case cmd::kSelectAll:
    if (!m_pListView) return true;
    setActiveView(m_pListView);
    m_pListView->SelectAll();
    return true;
  default: return false;
  }
}

} // namespace quenbar::player
