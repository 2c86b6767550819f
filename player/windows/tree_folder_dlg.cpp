// The folder tree dialog: a tree beside OK and Cancel.
#include "player/windows/tree_folder_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "platform/qt/item_rows.h"
#include "player/res/player_string_ids.h"
#include "player/windows/tree_ctrl_ex.h"
#include "player/windows/window_text.h"

namespace quenbar::player {

CTreeFolderDlg::CTreeFolderDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("1030");
  setWindowTitle(qs("ﾀﾞｲｱﾛｸﾞ"));
  m_pTree = new QTreeWidget(this);
  m_pTree->setObjectName("1021");
  m_pTree->header()->hide();
  // This gives the dialog the same indent, icon size and rootless look as the other folder trees.
  CTreeCtrlEx::applyTreeStyle(*m_pTree);
  qt::useFontRowHeight(*m_pTree);
  m_pTree->setMinimumSize(190, 190);
  m_btnOK = new QPushButton(this);
  m_btnOK->setObjectName("1");
  // As the default button, OK is pressed by Enter.
  m_btnOK->setDefault(true);
  m_btnCancel = new QPushButton(this);
  m_btnCancel->setObjectName("2");
  connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QVBoxLayout;
  // The buttons start 23 dialog units down, less 10 pixels: if 23 units map to 37 pixels, the
  // spacing is 27.
  buttons->addSpacing(dluSize(0, 23).height() - 10);
  buttons->addWidget(m_btnOK);
  buttons->addWidget(m_btnCancel);
  buttons->addStretch();
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(m_pTree, 1);
  layout->addLayout(buttons);
  // The minimum size is given in dialog units, so it grows with the font's dialog unit size.
  setMinimumSize(dluSize(193, 139));
}

void CTreeFolderDlg::OnInitDialog() {
  // The buttons are created without text, so they stay blank until the caller runs OnInitDialog.
  m_btnOK->setText(loadString(IDS_FOLDER_DIALOG_OK));
  m_btnCancel->setText(loadString(IDS_FOLDER_DIALOG_CANCEL));
}

} // namespace quenbar::player
