// The dialog that asks for a new folder name, or in file-name mode for a recording's new name,
// and enforces the naming rules.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <array>
#include <string>

namespace quenbar::player {

// Template 1185: label 1179, edit 1077, OK (1), Cancel (2).
class CNewFolderDialog : public QDialog {
public:
  explicit CNewFolderDialog(QWidget* parent = nullptr);

  // Set before the dialog runs.
  std::string m_strFolder;                  // the folder in which the name must be free
  std::string m_strName;                    // file mode: the current name; on OK: the accepted name
  std::array<std::string, 5> m_strReserved; // names a new folder may not take
  int m_bFileMode = 0;

  // The set-up runs when the dialog shows (or when a test calls it).
  void OnInitDialog();
  void OnOK();

  QLineEdit* m_pEdit = nullptr;
  QLabel* m_pLabel = nullptr;

protected:
  void showEvent(QShowEvent* e) override;

private:
  void onChangeName();
  bool m_bInitialised = false;
  bool m_bFixing = false;
};

} // namespace quenbar::player
