// The resident detector: no visible window, an icon in the tray, and the hand-over of recorders
// to the programs that its rows name.
#include <QApplication>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QWidget>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lookwell/core/zel_api_sink.h"
#include "lookwell/windows/lookwell_app.h"
#include "lookwell/windows/main_frame.h"
#include "platform/qt/qt_message_box_runner.h"
#include "platform/win/post_message.h"
#include "programs/quenbar-install/install_keys.h"
#include "proto/detector_messages.h"
#include "quenbar/version.h"

namespace {

// SIGTERM ends the detector as its quit command does; the handler only wakes the event loop.
int g_termPipe[2] = {-1, -1};

void onTerm(int) {
  const char byte = 1;
  [[maybe_unused]] auto n = ::write(g_termPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "lookwell")) return 0;
  quenbar::install::ensureInstallKeys();
  QApplication qtApp(argc, argv);
  // The detector lives on with no window shown; only its frame's final close ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  quenbar::qt::QtMessageBoxRunner boxes;
  quenbar::text::setMessageBoxRunner(&boxes);

  std::vector<std::string> args(argv + 1, argv + argc);
  // Storage-class recorders reach the detector only through the command layer; without it the
  // detector still serves the USB families.
  std::uint32_t error = 0;
  std::unique_ptr<quenbar::lookwell::ZelApiSink> commandLayer = quenbar::lookwell::ZelApiSink::Load(&error);
  if (!commandLayer)
    std::fprintf(stderr,
                 "lookwell: the command layer ZelAPI is not available (error %u); storage recorders are not "
                 "detected\n",
                 static_cast<unsigned>(error));
  quenbar::lookwell::AppOptions options;
  options.commandLayer = commandLayer.get();
  int code = 0;
  {
    // SIGTERM is caught from the start: one that arrives while the detector starts up ends it
    // once its message loop runs.
    const bool termCaught = ::pipe2(g_termPipe, O_CLOEXEC | O_NONBLOCK) == 0;
    if (termCaught) {
      struct sigaction action = {};
      action.sa_handler = onTerm;
      action.sa_flags = SA_RESTART;
      sigemptyset(&action.sa_mask);
      sigaction(SIGTERM, &action, nullptr);
    }
    quenbar::lookwell::CLookwellApp app(std::move(options));
    // A box the start-up shows (a recorder library missing) must not hold a SIGTERM back: while
    // the start-up runs, the signal dismisses every box as its OK would. The signal stays in the
    // pipe, so the quit follows once the message loop runs.
    std::unique_ptr<QSocketNotifier> startupTerm;
    if (termCaught) {
      startupTerm = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
      QObject::connect(startupTerm.get(), &QSocketNotifier::activated, [] {
        if (QWidget* box = QApplication::activeModalWidget()) box->close();
      });
    }
    const bool started = app.InitInstance(args);
    startupTerm.reset();
    if (started) {
      // The tray icon is the detector's only face: without a tray nothing shows it or quits it.
      if (!QSystemTrayIcon::isSystemTrayAvailable())
        std::fputs("lookwell: no system tray here: the detector runs without its icon and cannot be quit from the "
                   "desktop; end it with SIGTERM\n",
                   stderr);
      std::unique_ptr<QSocketNotifier> term;
      if (termCaught) {
        term = std::make_unique<QSocketNotifier>(g_termPipe[0], QSocketNotifier::Read);
        const quenbar::win::WindowHandle frame = app.mainFrame()->hwnd();
        QObject::connect(term.get(), &QSocketNotifier::activated, [frame] {
          char drained[16];
          while (::read(g_termPipe[0], drained, sizeof drained) > 0) {}
          quenbar::win::postMessage(frame, UM_DETECTOR_CLOSE, 0, 0);
        });
      }
      QApplication::exec();
    }
    // From here on a SIGTERM ends the process at once, as it would any program.
    signal(SIGTERM, SIG_DFL);
    code = app.ExitInstance();
  }
  quenbar::text::setMessageBoxRunner(nullptr);
  return code;
}
