// Rooms for the views and dialogs that later work fills: the PC folder tree, the play-control bar
// with its time axis and the transfer options. Each shows nothing and
// does nothing yet beyond what the frame needs to place it.
#pragma once

#include <QToolBar>
#include <QTreeWidget>
#include <QWidget>
#include <array>

#include "platform/qt/message_window.h"
#include "platform/win/ux_theme.h"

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
  // The visual style changed: the buttons' themes are renewed while styles are active. True when
  // they were (the main frame's toolbar then works out its size again).
  bool OnThemeChanged(win::CUxThemeWrapper& theme);
  const std::array<win::ThemeHandle, 5>& ButtonThemes() const { return m_hButtonTheme; }

private:
  CTimeAxisCtrl* m_pTimeAxis;
  std::array<win::ThemeHandle, 5> m_hButtonTheme{}; // buttons 1180, 1006, 1002, 1001, 1000
};

// The transfer options sheet: shows nothing yet; Run answers "cancelled".
class COptionSheet {
public:
  bool Run() { return false; }
};

} // namespace quenbar::player
