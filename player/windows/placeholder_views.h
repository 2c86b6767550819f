// Rooms for the views and dialogs that later work fills: the PC folder tree and the transfer
// options. Each shows nothing and
// does nothing yet beyond what the frame needs to place it.
#pragma once

#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>

#include "platform/qt/message_window.h"

namespace quenbar::player {

class CDictationApp;

// The PC folder tree (upper left pane). Told by the recorder tree that it took over the list.
class CDictationTreeView : public qt::MessageWindow<QTreeWidget> {
public:
  explicit CDictationTreeView(CDictationApp& app, QWidget* parent = nullptr);
  std::intptr_t onMessage(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) override;

private:
  CDictationApp& m_app;
};

// The transfer options sheet: shows nothing yet; Run answers "cancelled".
class COptionSheet {
public:
  bool Run() { return false; }
};

} // namespace quenbar::player
