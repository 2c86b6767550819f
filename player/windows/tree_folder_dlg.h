// The base dialog with a folder tree and OK and Cancel buttons (template 1030) that the
// move-to-folder dialog extends.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTreeWidget>

namespace quenbar::player {

class CTreeFolderDlg : public QDialog {
public:
  explicit CTreeFolderDlg(QWidget* parent = nullptr);

  // The set-up: the tree (1021) and the buttons' texts. Derived dialogs call it first in theirs.
  virtual void OnInitDialog();

  QTreeWidget* m_pTree = nullptr; // id 1021
  QPushButton* m_btnOK = nullptr; // id 1
  QPushButton* m_btnCancel = nullptr;
};

} // namespace quenbar::player
