// What the player does when its console session is disconnected and connected again: it gives
// up the recorders it is not using and its named mutexes so that another session's programs can
// reach the recorders, and takes them back afterwards. Main thread only; the workers see the
// wrappers' enabled flags.
#pragma once

#include <functional>

#include "player/core/recorders.h"

namespace quenbar::player {

struct ConsoleSessionHooks {
  std::function<void()> releaseInstanceMutex;
  std::function<void()> acquireInstanceMutex;
  // Both families are to be polled again (WM_DEVICECHANGE with wParam 7 to the main frame).
  std::function<void()> requestPoll;
};

class CConsoleSession {
public:
  CConsoleSession(CDssDeviceCtrl& device, ConsoleSessionHooks hooks);

  // A session change code (1 console connect, 2 console disconnect; others do nothing). 0.
  int OnSessionChange(unsigned code);
  // A family in a session (a transfer, delete or recording running) is left untouched; every
  // other family is disabled, its port closed and its session mutex closed.
  void ReleaseRecorders();
  void ReacquireRecorders();
  bool disconnected() const { return m_bSessionDisconnected; }

private:
  CDssDeviceCtrl& m_device;
  ConsoleSessionHooks m_hooks;
  bool m_bSessionDisconnected = false;
};

} // namespace quenbar::player
