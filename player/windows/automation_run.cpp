// The automated run: the class served, the event loop ended by the last client or a signal.
#include "player/windows/automation_run.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quenbar::player {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
// The signals' pipe: written by the handler, read on the GUI thread.
int gSignalPipe[2] = {-1, -1};

void onEndSignal(int signal) {
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

void quitLoop() {
  // From any thread, and before the loop runs: the quit waits in the queue for it.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace

std::unique_ptr<AutomationRun> AutomationRun::start() {
  std::unique_ptr<AutomationRun> run(new AutomationRun);
  run->m_pServer = os::AutomationServer::registerClass(kPlayerClassId, quitLoop);
  if (!run->m_pServer) return nullptr;
  if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  run->m_pSignals = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(run->m_pSignals.get(), &QSocketNotifier::activated, [] {
    char bytes[16];
    while (::read(gSignalPipe[0], bytes, sizeof bytes) > 0) {}
    QCoreApplication::quit();
  });
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kEndSignals) ::sigaction(s, &action, nullptr);
  return run;
}

AutomationRun::~AutomationRun() {
  if (m_pSignals) {
    for (int s : kEndSignals) std::signal(s, SIG_DFL);
  }
  m_pSignals.reset();
  m_pServer.reset();
}

} // namespace quenbar::player
