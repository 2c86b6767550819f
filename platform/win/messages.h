// The standard window message numbers and their parameter values that the suite's windows use.
// Names follow the platform's own so that handlers read like their descriptions.
#pragma once

#include <cstdint>

#include "platform/os/device_events.h"

#pragma GCC visibility push(default)
namespace quenbar::win {

// A default Message carries this number, so getMessageFor reports a timeout with it.
inline constexpr std::uint32_t WM_NULL = 0x0000;
inline constexpr std::uint32_t WM_CREATE = 0x0001;
inline constexpr std::uint32_t WM_DESTROY = 0x0002;
inline constexpr std::uint32_t WM_ACTIVATE = 0x0006;
inline constexpr std::uint32_t WM_SETFOCUS = 0x0007;
inline constexpr std::uint32_t WM_KILLFOCUS = 0x0008;
// The tests post it to stop a worker window, whose handler then asks for the quit.
inline constexpr std::uint32_t WM_CLOSE = 0x0010;
inline constexpr std::uint32_t WM_QUERYENDSESSION = 0x0011;
// dispatchMessage returns 0 for this number without calling any window procedure.
inline constexpr std::uint32_t WM_QUIT = 0x0012;
inline constexpr std::uint32_t WM_ENDSESSION = 0x0016;
inline constexpr std::uint32_t WM_ACTIVATEAPP = 0x001C;
inline constexpr std::uint32_t WM_HELP = 0x0053;
inline constexpr std::uint32_t WM_COMMAND = 0x0111;
inline constexpr std::uint32_t WM_SYSCOMMAND = 0x0112;
// wParam carries the id passed to setTimer; a busy thread finds one per timer, not one per elapsed
// period.
inline constexpr std::uint32_t WM_TIMER = 0x0113;
inline constexpr std::uint32_t WM_HSCROLL = 0x0114;
inline constexpr std::uint32_t WM_VSCROLL = 0x0115;
inline constexpr std::uint32_t WM_INITMENUPOPUP = 0x0117;
inline constexpr std::uint32_t WM_MOUSEMOVE = 0x0200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x020A;
// Listed among the mouse messages, though its number, 0x00A2, is lower.
inline constexpr std::uint32_t WM_NCLBUTTONUP = 0x00A2;
inline constexpr std::uint32_t WM_POWERBROADCAST = 0x0218;
inline constexpr std::uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr std::uint32_t WM_WTSSESSION_CHANGE = 0x02B1;
inline constexpr std::uint32_t WM_THEMECHANGED = 0x031A;
// Numbers from here are the windows' own; the tests post WM_USER and WM_USER + 3.
inline constexpr std::uint32_t WM_USER = 0x0400;
inline constexpr std::uint32_t WM_APP = 0x8000;

// Registered message numbers (registerWindowMessage) lie in this range.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
// The top of the 16-bit range: registerWindowMessage returns 0 once every number up to it has been
// given.
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

// wParam of WM_DEVICECHANGE: the device-change codes under their Win32 names.
inline constexpr std::uintptr_t DBT_DEVNODES_CHANGED = os::kDbtDevNodesChanged;
// Taken from the os layer so that both name the same codes.
inline constexpr std::uintptr_t DBT_DEVICEARRIVAL = os::kDbtDeviceArrival;
inline constexpr std::uintptr_t DBT_DEVICEQUERYREMOVE = os::kDbtDeviceQueryRemove;
inline constexpr std::uintptr_t DBT_DEVICEREMOVEPENDING = os::kDbtDeviceRemovePending;
inline constexpr std::uintptr_t DBT_DEVICEREMOVECOMPLETE = os::kDbtDeviceRemoveComplete;

// wParam of WM_POWERBROADCAST.
inline constexpr std::uintptr_t PBT_APMQUERYSUSPEND = 0x0000;
inline constexpr std::uintptr_t PBT_APMSUSPEND = 0x0004;
inline constexpr std::uintptr_t PBT_APMRESUMECRITICAL = 0x0006;
inline constexpr std::uintptr_t PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr std::uintptr_t PBT_APMRESUMEAUTOMATIC = 0x0012;
// A handler's result rather than a wParam code, hence signed like what sendMessage returns.
inline constexpr std::intptr_t BROADCAST_QUERY_DENY = 0x424D5144;

// wParam of WM_WTSSESSION_CHANGE.
inline constexpr std::uintptr_t WTS_CONSOLE_CONNECT = 0x1;
inline constexpr std::uintptr_t WTS_CONSOLE_DISCONNECT = 0x2;
inline constexpr std::uintptr_t WTS_REMOTE_CONNECT = 0x3;
inline constexpr std::uintptr_t WTS_REMOTE_DISCONNECT = 0x4;
inline constexpr std::uintptr_t WTS_SESSION_LOGON = 0x5;
inline constexpr std::uintptr_t WTS_SESSION_LOGOFF = 0x6;
inline constexpr std::uintptr_t WTS_SESSION_LOCK = 0x7;
inline constexpr std::uintptr_t WTS_SESSION_UNLOCK = 0x8;

// wParam of WM_SYSCOMMAND (the low four bits are the system's own).
inline constexpr std::uintptr_t SC_CLOSE = 0xF060;
// With the low four bits masked off, 0xF061 compares equal to SC_CLOSE (0xF060).
inline constexpr std::uintptr_t SC_RESTORE = 0xF120;

} // namespace quenbar::win
#pragma GCC visibility pop
