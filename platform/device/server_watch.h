// Watches the sockets of devices this process holds open in another process (devhost): when that
// process goes away without the device being closed here, nobody else will announce it, so the
// watch broadcasts the device-tree change itself (WM_DEVICECHANGE, DBT_DEVNODES_CHANGED) and the
// programs that hold the device learn it at once, not at their next failed request.
//
// Threading: watch() and forget() from any thread; the broadcast runs on the watch's own thread.
#pragma once

namespace quenbar::device {

// Starts watching a connected socket for its peer's end.
void watchServer(int fd);
// Stops watching it; returns once the watch no longer looks at the descriptor (so it may be
// closed). Called before a socket is closed by this side.
void forgetServer(int fd);

} // namespace quenbar::device
