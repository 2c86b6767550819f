// The one QApplication of a Qt test program, made on first use on the offscreen platform.
#pragma once

#include <QApplication>
#include <chrono>
#include <functional>

#include "platform/base/wait_for.h"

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

// Runs the GUI event loop until done() holds or the time is up; returns done(). The default limit
// is the generous one of every wait for a condition; a short one is for a check that something
// does not happen within it.
inline bool processEventsUntil(const std::function<bool()>& done,
                               int timeoutMs = static_cast<int>(base::kWaitLimit.count())) {
  base::waitFor(done, std::chrono::milliseconds(timeoutMs),
                [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50); });
  return done();
}

} // namespace quenbar::qt::testing
#pragma GCC visibility pop
