// The placeholder rooms: empty widgets in the places the frame gives them.
#include "player/windows/placeholder_views.h"

#include <QHeaderView>

#include "player/core/visual_style_rules.h"
#include "player/windows/dictation_app.h"
#include "player/windows/list_view.h"
#include "player/windows/main_frame.h"
#include "player/windows/player_messages.h"

namespace quenbar::player {

CDictationTreeView::CDictationTreeView(CDictationApp& app, QWidget* parent) : MessageWindow({}, parent), m_app(app) {
  setObjectName("CDictationTreeView");
  header()->hide();
}

std::intptr_t CDictationTreeView::onMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t) {
  if (msg == UM_TREE_DESELECT) {
    // The recorder tree took over the file list.
    clearSelection();
    m_app.m_nActiveTree = 2;
    if (CMainFrame* frame = m_app.MainFrame()) {
      if (CDictationListView* list = frame->GetListView()) list->RefreshFileList();
    }
  }
  return 0;
}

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

bool CDictationDialogBar::OnThemeChanged(win::CUxThemeWrapper& theme) {
  std::array<const void*, 5> buttons{};
  for (std::size_t i = 0; i < buttons.size(); ++i)
    buttons[i] = findChild<QWidget*>(QString::number(kPlayBarThemedButtons[i]));
  return ReopenButtonThemes(theme, m_hButtonTheme, buttons);
}

} // namespace quenbar::player
