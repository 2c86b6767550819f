// The move-to-folder dialog: the player's own folder tree to pick the folder that files are moved
// into, and the move itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "player/core/folder_tree_model.h"
#include "player/windows/dictation_tree_view.h"
#include "player/windows/tree_ctrl_ex.h"
#include "player/windows/tree_folder_dlg.h"

namespace quenbar::player {

class CMoveToFolderDlg : public CTreeFolderDlg {
public:
  // The download root and the five display names (A, B, C, S, recording).
  CMoveToFolderDlg(std::filesystem::path downloadPath, FolderDisplayNames names, QWidget* parent = nullptr);

  void OnInitDialog() override;
  // OK: the selected folder becomes the target; the root, the tray and no selection are refused.
  void OnOK();
  // Moves the files into the chosen folder (created first when missing) through the shell.
  bool MoveFiles(const std::vector<std::string>& sources, QWidget* owner);

  std::filesystem::path ItemPath(QTreeWidgetItem* item) const;
  QTreeWidgetItem* FindItem(QTreeWidgetItem* parent, const std::filesystem::path& path) const;

  QTreeWidgetItem* m_hRoot = nullptr;
  QTreeWidgetItem* m_hTray = nullptr;
  QTreeWidgetItem* m_hFolderA = nullptr;
  QTreeWidgetItem* m_hFolderB = nullptr;
  QTreeWidgetItem* m_hFolderC = nullptr;
  QTreeWidgetItem* m_hSchedule = nullptr;
  QTreeWidgetItem* m_hRecording = nullptr;
  QTreeWidgetItem* m_hSelItem = nullptr;
  std::vector<FOLDERSINFO> m_DateFolders;
  std::filesystem::path m_strTargetPath;

private:
  void addUserFolders(QTreeWidgetItem* parent, const std::vector<FolderNode>& nodes);

  std::filesystem::path m_downloadPath;
  FolderDisplayNames m_names;
  CImageList m_ImageList;
};

} // namespace quenbar::player
