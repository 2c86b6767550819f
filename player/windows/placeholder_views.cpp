// The placeholder rooms: empty widgets in the places the frame gives them.
#include "player/windows/placeholder_views.h"

namespace quenbar::player {

CTimeAxisCtrl::CTimeAxisCtrl(QWidget* parent) : QWidget(parent) {
  setObjectName("CTimeAxisCtrl");
  setMinimumWidth(200);
}

CDictationDialogBar::CDictationDialogBar(QWidget* parent) : QToolBar(parent) {
  setObjectName("103");
  setMovable(true);
  m_pTimeAxis = new CTimeAxisCtrl(this);
  addWidget(m_pTimeAxis);
}

} // namespace quenbar::player
