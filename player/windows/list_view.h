// The file list (right pane). For now it shows the recordings of the recorder folder the recorder
// tree selected: name, recording start and length; the PC list comes with the PC folder tree.
#pragma once

#include <QTreeWidget>

namespace quenbar::player {

class CDictationApp;
class CMainFrame;

class CDictationListView : public QTreeWidget {
public:
  CDictationListView(CDictationApp& app, CMainFrame& frame, QWidget* parent = nullptr);
  // Reloads the rows for the application's current selection.
  void RefreshFileList();
  // The rows of the last reload (-1 while unknown).
  int RecordCount() const { return m_nRecordCount; }
  int CurrentIndex() const { return m_nCurrentIndex; }
  void SetCurrentIndex(int index) { m_nCurrentIndex = index; }

private:
  CDictationApp& m_app;
  CMainFrame& m_frame;
  int m_nRecordCount = 0;
  int m_nCurrentIndex = -1;
};

} // namespace quenbar::player
