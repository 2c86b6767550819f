// The one QApplication of a Qt test program, made on first use on the offscreen platform.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

#pragma GCC visibility push(default)
namespace quenbar::qt::testing {

inline QApplication& testApp() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "qt_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv); // lives until the process ends
  }();
  return *app;
}

// Runs the GUI event loop until done() holds or the time is up; returns done().
inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return done();
}

} // namespace quenbar::qt::testing
#pragma GCC visibility pop
