// Watches the hosts (devhost) that serve devices this process has opened: when a host goes away,
// nobody else will announce it, so the watch broadcasts the device-tree change itself
// (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED) and the programs that show its devices learn it at once,
// whether they hold one open at that moment or not.
//
// A watch is one more connection to the device's socket that never opens a file: the host runs no
// create for it and counts it among no openers. It ends when the host ends it: the host died or
// withdrew the device (then the host announces the change itself; a second notice is harmless).
//
// A device watch is the same connection for one device, with a callback in place of the broadcast:
// it tells its owner that this one device has gone.
//
// Threading: watchHost() and watchDevice() from any thread; the broadcast and the callbacks run on
// the watch's own thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#pragma GCC visibility push(default)
namespace quenbar::device {

// Starts watching the host of the device `canonicalName` ("TMX0") unless it is watched already.
// Never blocks on the host; a host that cannot be reached now is left unwatched.
void watchHost(const std::string& canonicalName);

// Runs `gone` once when the host of the device `canonicalName` withdraws it or ends. The watch
// lasts while the returned handle is held; once the handle is released, `gone` is not running and
// never runs. Null when the device is not served to other processes (or not at all) now.
std::shared_ptr<void> watchDevice(const std::string& canonicalName, std::function<void()> gone);

} // namespace quenbar::device
#pragma GCC visibility pop
