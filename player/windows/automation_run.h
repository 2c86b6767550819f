// The player started for automation: no window, its class served to automation clients, and the
// event loop running until the last client lets go or the session ends (SIGTERM, SIGHUP, SIGINT).
#pragma once

#include <memory>

#include "platform/os/automation_server.h"

class QSocketNotifier;

namespace quenbar::player {

// The player's class identifier.
inline constexpr const char* kPlayerClassId = "{A4D30AA3-AE0E-11D3-B56C-00105A5D0CDC}";

class AutomationRun {
public:
  // Registers the class and takes the session's end signals: nullptr when the class cannot be
  // registered (the start then ends).
  static std::unique_ptr<AutomationRun> start();
  ~AutomationRun(); // unregisters; the signals' handling is the system's again
  AutomationRun(const AutomationRun&) = delete;
  AutomationRun& operator=(const AutomationRun&) = delete;

private:
  AutomationRun() = default;

  std::unique_ptr<os::AutomationServer> m_pServer;
  std::unique_ptr<QSocketNotifier> m_pSignals;
};

} // namespace quenbar::player
