// The detector's icon in the notification area, its tooltip and its context menu (built from a
// table). Mouse actions on the icon reach the owner window as its callback message, as the shell
// sends them; the owner hands them back to OnTrayNotification.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QString>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/win/window_handle.h"

class QSystemTrayIcon;

namespace quenbar::lookwell {

// Mouse messages of the callback's lParam.
inline constexpr std::intptr_t kMouseRButtonUp = 0x0205;
inline constexpr std::intptr_t kMouseLButtonDblClk = 0x0203;

struct TrayMenuEntry {
  unsigned stringId; // 0: a separator
  unsigned command;
};
// The context menu: settings, separator, topics, About, separator, exit.
std::span<const TrayMenuEntry> TrayMenuTable();

class CTrayIcon {
public:
  explicit CTrayIcon(unsigned iconId);
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  void Create(win::WindowHandle owner, std::uint32_t callbackMessage);
  // A resource id: its tooltip string and its icon; 0 removes the icon.
  int SetIcon(unsigned resourceId);
  // An icon (null: remove) and a tooltip (empty: keep).
  int SetIcon(const QIcon& icon, const QString& tooltip);
  int BuildMenu(std::uint32_t installedApps);
  int OnTrayNotification(std::uintptr_t wParam, std::intptr_t lParam);

  bool visible() const { return m_bShown; }
  QString tooltip() const { return m_tooltip; }
  QMenu* popup() { return m_popup.get(); }

private:
  unsigned m_nIconId;
  win::WindowHandle m_owner = win::kNoWindow;
  std::uint32_t m_nCallbackMessage = 0;
  QString m_tooltip;
  bool m_bShown = false;
  std::unique_ptr<QSystemTrayIcon> m_icon;
  std::unique_ptr<QMenu> m_popup;
};

} // namespace quenbar::lookwell
