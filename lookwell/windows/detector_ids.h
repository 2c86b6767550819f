// The detector's window resources: command ids, string ids of the tray and frame, dialog and
// control ids (each control carries its id as its objectName), and its icons.
#pragma once

#include <QIcon>
#include <QString>

namespace quenbar::lookwell {

// Commands.
inline constexpr unsigned ID_APP_SETTINGS = 133;
inline constexpr unsigned ID_HELP_TOPICS = 109;
inline constexpr unsigned ID_APP_ABOUT = 57664;
inline constexpr unsigned ID_APP_EXIT = 57665;
inline constexpr unsigned ID_VIEW_CLEAR = 32773;
inline constexpr unsigned ID_FRAME_OPEN = 32775;
inline constexpr unsigned ID_FRAME_QUIT = 32776;

// Strings of the frame and the tray.
inline constexpr unsigned IDS_FRAME_TITLE = 2;
inline constexpr unsigned IDS_TRAY_TIP = 120;
inline constexpr unsigned IDS_MENU_SETTINGS = 61714;
inline constexpr unsigned IDS_MENU_TOPICS = 61689;
inline constexpr unsigned IDS_MENU_ABOUT = 61690;
inline constexpr unsigned IDS_MENU_EXIT = 61692;
// The frame's and the tray's own strings (the other strings live in the core's table).
QString FrameString(unsigned id);

// Frame controls.
inline constexpr unsigned IDW_STATUS_BAR = 0xE801;
inline constexpr unsigned IDW_LOG = 0xE900;

// Dialogs.
inline constexpr unsigned IDD_ABOUT = 100;
inline constexpr unsigned IDD_DEVICE_SETTINGS = 124;
inline constexpr unsigned IDD_ADVANCED = 129;
inline constexpr unsigned IDD_START_CONFIRM = 130;
inline constexpr unsigned IDD_APP_SELECT = 1121;

// Controls.
inline constexpr unsigned IDOK_CONTROL = 1;
inline constexpr unsigned IDCANCEL_CONTROL = 2;
inline constexpr unsigned IDC_ABOUT_VERSION = 1000;
inline constexpr unsigned IDC_ABOUT_RIGHTS = 1001;
inline constexpr unsigned IDC_ABOUT_NOTICE = 1129;
inline constexpr unsigned IDC_ABOUT_WARNING = 1130;
inline constexpr unsigned IDC_APP_LIST = 1002;
inline constexpr unsigned IDC_UPDATE = 1003;
inline constexpr unsigned IDC_MODELS = 1004;
inline constexpr unsigned IDC_STARTUP_CONFIRM = 1005;
inline constexpr unsigned IDC_CONFIRM_MESSAGE = 1010;
inline constexpr unsigned IDC_CONFIRM_MODEL = 1011;
inline constexpr unsigned IDC_ADVANCED = 1012;
inline constexpr unsigned IDC_CONFIRM_TIME = 1015;
inline constexpr unsigned IDC_STARTUP_CONFIRM_TEXT = 1016;

// Icons.
inline constexpr unsigned IDI_DETECTOR = 120;
inline constexpr unsigned IDI_CONFIRM = 131;
// The icon of a resource id (drawn by the detector itself); null for an id it has none of.
QIcon DetectorIcon(unsigned id);

// The objectName a control of id `id` carries.
inline QString ControlName(unsigned id) {
  return QString::number(id);
}

} // namespace quenbar::lookwell
