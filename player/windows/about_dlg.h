// The About box (dialog 100): the version (control 1124) and the notice (control 1129).
#pragma once

#include <QDialog>

namespace quenbar::player {

class CAboutDlg : public QDialog {
public:
  explicit CAboutDlg(const QString& version, QWidget* parent = nullptr);
};

} // namespace quenbar::player
