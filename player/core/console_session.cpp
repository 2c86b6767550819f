// Console session handling of the recorders.
#include "player/core/console_session.h"

namespace quenbar::player {

CConsoleSession::CConsoleSession(CDssDeviceCtrl& device, ConsoleSessionHooks hooks)
    : m_device(device), m_hooks(std::move(hooks)) {}

int CConsoleSession::OnSessionChange(unsigned code) {
  if (code == 1)
    ReacquireRecorders();
  else if (code == 2)
    ReleaseRecorders();
  return 0;
}

namespace {

template <class Family> void release(Family& family, DEVICESTATE& state) {
  // A worker in a session keeps its recorder: disabling it would fail the operation half-way.
  if (state.session) return;
  family.SetEnabled(false);
  if (state.portOpen) {
    family.Stop();
    family.CloseUSBPort(0); // before the mutex: the DSS wrapper closes nothing without it
  }
  family.CloseSessionMutex();
}

} // namespace

void CConsoleSession::ReleaseRecorders() {
  m_bSessionDisconnected = true;
  release(m_device.Dss(), m_device.DssState());
  release(m_device.Wav(), m_device.WavState());
  if (m_hooks.releaseInstanceMutex) m_hooks.releaseInstanceMutex();
}

void CConsoleSession::ReacquireRecorders() {
  if (m_hooks.acquireInstanceMutex) m_hooks.acquireInstanceMutex();
  m_device.Dss().SetEnabled(true);
  m_device.Wav().SetEnabled(true);
  m_device.Dss().CreateSessionMutex();
  m_device.Wav().CreateSessionMutex();
  m_bSessionDisconnected = false;
  if (m_hooks.requestPoll) m_hooks.requestPoll();
}

} // namespace quenbar::player
