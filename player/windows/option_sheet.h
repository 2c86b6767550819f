// The transfer options: a sheet with its one page, the two check boxes "delete after the
// transfer" and "transfer everything when a recorder is detected", kept in the settings.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QWidget>

namespace quenbar::player {

// Template 1001: group 1057 with check 1052 (Delete), group 1058 with check 1056 (Auto).
class COptionDownloadPage : public QWidget {
public:
  explicit COptionDownloadPage(QWidget* parent = nullptr);
  // Reads the checks from "Delete" and "Auto" of section "Download".
  void OnInitDialog();
  // Takes the checks' states into m_bAuto and m_bDelete.
  void DoDataExchange();

  int m_bAuto = 0;
  int m_bDelete = 0;
  QCheckBox* m_pDelete = nullptr;
  QCheckBox* m_pAuto = nullptr;
};

// No Apply button; OK and Cancel.
class COptionSheet : public QDialog {
public:
  explicit COptionSheet(QWidget* parent = nullptr);
  // Writes the page's two values (after OK).
  void SaveOptions();
  // Runs the sheet through the dialog runner; on OK saves the options. True on OK.
  bool run();

  COptionDownloadPage* m_pPage = nullptr;
};

} // namespace quenbar::player
