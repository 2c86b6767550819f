// Rooms for the views that later work fills: the play-control bar with its time axis. Each shows
// nothing and does nothing yet beyond what the frame needs to place it.
#pragma once

#include <QToolBar>
#include <QWidget>

namespace quenbar::player {

// The time axis of the play bar.
class CTimeAxisCtrl : public QWidget {
public:
  explicit CTimeAxisCtrl(QWidget* parent = nullptr);
};

// The play-control bar (dialog bar 103), docked at the top only.
class CDictationDialogBar : public QToolBar {
public:
  explicit CDictationDialogBar(QWidget* parent = nullptr);
  CTimeAxisCtrl* TimeAxis() const { return m_pTimeAxis; }

private:
  CTimeAxisCtrl* m_pTimeAxis;
};

} // namespace quenbar::player
