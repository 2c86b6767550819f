// The question whether to transfer everything from a recorder that has just been detected.
#pragma once

#include <QDialog>

namespace quenbar::player {

// Template 1049: static 1126, OK (1, the default button) and Cancel (2).
class CAutoDownloadDlg : public QDialog {
public:
  explicit CAutoDownloadDlg(QWidget* parent = nullptr);
};

} // namespace quenbar::player
