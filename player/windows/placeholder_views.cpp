// The placeholder rooms: empty widgets in the places the frame gives them.
#include "player/windows/placeholder_views.h"

#include <QHeaderView>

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

} // namespace quenbar::player
