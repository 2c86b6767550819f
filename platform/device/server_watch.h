// Watches the hosts (devhost) that serve devices this process has opened: when a host goes away,
// nobody else will announce it, so the watch broadcasts the device-tree change itself
// (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED) and the programs that show its devices learn it at once,
// whether they hold one open at that moment or not.
//
// A watch is one more connection to the device's socket that never opens a file: the host runs no
// create for it and counts it among no openers. It ends when the host ends it: the host died or
// withdrew the device (then the host announces the change itself; a second notice is harmless).
//
// Threading: watchHost() from any thread; the broadcast runs on the watch's own thread.
#pragma once

#include <string>

#pragma GCC visibility push(default)
namespace quenbar::device {

// Starts watching the host of the device `canonicalName` ("TMX0") unless it is watched already.
// Never blocks on the host; a host that cannot be reached now is left unwatched.
void watchHost(const std::string& canonicalName);

} // namespace quenbar::device
#pragma GCC visibility pop
