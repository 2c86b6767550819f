// The tray icon on QSystemTrayIcon.
#include "lookwell/windows/tray_icon.h"

#include <QCursor>
#include <QSystemTrayIcon>

#include "lookwell/windows/detector_ids.h"
#include "lookwell/windows/dialog_runner.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"

namespace quenbar::lookwell {
namespace {

// Tooltips, whether from a string resource or from a caller, are cut to this many characters.
constexpr std::size_t kTipChars = 64;

// BuildMenu reads this table in order. An entry with string id 0 becomes a separator. The first
// real entry, settings, is what a double click runs.
constexpr TrayMenuEntry kMenu[] = {
    {IDS_MENU_SETTINGS, ID_APP_SETTINGS}, {0, 0}, {IDS_MENU_TOPICS, ID_HELP_TOPICS},
    {IDS_MENU_ABOUT, ID_APP_ABOUT},       {0, 0}, {IDS_MENU_EXIT, ID_FRAME_QUIT},
};

} // namespace

std::span<const TrayMenuEntry> TrayMenuTable() {
  return kMenu;
}

// The tooltip starts as the string of the icon's own id. The icon stays hidden until SetIcon gets
// a non-null icon.
CTrayIcon::CTrayIcon(unsigned iconId)
    : m_nIconId(iconId), m_tooltip(FrameString(iconId).left(kTipChars)), m_icon(new QSystemTrayIcon),
      m_popup(new QMenu) {}

// Hides the icon if it is shown.
CTrayIcon::~CTrayIcon() {
  SetIcon(QIcon(), QString());
}

void CTrayIcon::Create(win::WindowHandle owner, std::uint32_t callbackMessage) {
  m_owner = owner;
  m_nCallbackMessage = callbackMessage;
  // The shell's part: mouse actions become the owner's callback message.
  QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     // Maps Qt's activation reasons onto the two mouse values that
                     // OnTrayNotification accepts. Any other reason, a single click among them,
                     // leaves 0, so nothing is posted.
                     std::intptr_t mouse = 0;
                     if (reason == QSystemTrayIcon::DoubleClick) mouse = kMouseLButtonDblClk;
                     // A single left click does nothing, as on the shell's own icons.
                     if (reason == QSystemTrayIcon::Context) mouse = kMouseRButtonUp;
                     // Nothing is posted until Create has set an owner window and a nonzero
                     // callback message. wParam carries the icon id that OnTrayNotification
                     // checks.
                     if (mouse && m_owner != win::kNoWindow && m_nCallbackMessage)
                       win::postMessage(m_owner, m_nCallbackMessage, m_nIconId, mouse);
                   });
}

int CTrayIcon::SetIcon(unsigned resourceId) {
  if (resourceId == 0) return SetIcon(QIcon(), QString());
  // An empty tooltip is passed on, so the overload keeps the string set here.
  m_tooltip = FrameString(resourceId).left(kTipChars);
  return SetIcon(DetectorIcon(resourceId), QString());
}

int CTrayIcon::SetIcon(const QIcon& icon, const QString& tooltip) {
  if (icon.isNull()) {
    // Removing an icon that is not shown changes nothing. Every path returns 1.
    if (!m_bShown) return 1;
    m_icon->hide();
    m_bShown = false;
    return 1;
  }
  if (!tooltip.isEmpty()) m_tooltip = tooltip.left(kTipChars);
  m_icon->setIcon(icon);
  m_icon->setToolTip(m_tooltip);
  // Without a notification area Qt shows the icon once one appears; the detector runs either way.
  m_icon->show();
  m_bShown = true;
  return 1;
}

int CTrayIcon::BuildMenu(std::uint32_t) {
  // Cleared first, so a rebuild does not add the entries twice. Each action keeps its command id
  // as data, which OnTrayNotification reads back.
  m_popup->clear();
  for (const TrayMenuEntry& entry : kMenu) {
    if (entry.stringId == 0) {
      m_popup->addSeparator();
      continue;
    }
    QAction* action = m_popup->addAction(FrameString(entry.stringId));
    action->setData(entry.command);
  }
  return 1;
}

int CTrayIcon::OnTrayNotification(std::uintptr_t wParam, std::intptr_t lParam) {
  // 0 means the notification is for another icon or is a mouse action not handled here.
  if (wParam != m_nIconId) return 0;
  if (lParam != kMouseRButtonUp && lParam != kMouseLButtonDblClk) return 0;
  QMenu* popup = m_popup.get();
  // A double click sends the first non-separator entry synchronously to the owner. If the menu has
  // not been built, nothing is sent, yet 1 is returned.
  if (lParam == kMouseLButtonDblClk) {
    unsigned first = 0;
    for (QAction* action : popup->actions()) {
      if (!action->isSeparator()) {
        first = action->data().toUInt();
        break;
      }
    }
    if (first) win::sendMessage(m_owner, win::WM_COMMAND, first, 0);
    return 1;
  }
  // A null action means the menu was dismissed, so no command is posted.
  QAction* chosen = dialogRunner().popup(*popup, QCursor::pos());
  if (chosen) win::postMessage(m_owner, win::WM_COMMAND, chosen->data().toUInt(), 0);
  return 1;
}

} // namespace quenbar::lookwell
