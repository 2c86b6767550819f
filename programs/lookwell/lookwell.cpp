// The resident detector: no visible window, an icon in the tray, and the hand-over of recorders
// to the programs that its rows name.
#include <QApplication>
#include <string>
#include <vector>

#include "lookwell/windows/lookwell_app.h"
#include "platform/qt/qt_message_box_runner.h"

int main(int argc, char** argv) {
  QApplication qtApp(argc, argv);
  // The detector lives on with no window shown; only its frame's final close ends it.
  QApplication::setQuitOnLastWindowClosed(false);
  quenbar::qt::QtMessageBoxRunner boxes;
  quenbar::text::setMessageBoxRunner(&boxes);

  std::vector<std::string> args(argv + 1, argv + argc);
  int code = 0;
  {
    quenbar::lookwell::CLookwellApp app;
    if (app.InitInstance(args)) QApplication::exec();
    code = app.ExitInstance();
  }
  quenbar::text::setMessageBoxRunner(nullptr);
  return code;
}
