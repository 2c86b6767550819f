// The resident detector: no visible window, an icon in the tray, and the hand-over of recorders
// to the programs that its rows name.
#include <QApplication>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lookwell/core/zel_api_sink.h"
#include "lookwell/windows/lookwell_app.h"
#include "platform/qt/qt_message_box_runner.h"

int main(int argc, char** argv) {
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
    quenbar::lookwell::CLookwellApp app(std::move(options));
    if (app.InitInstance(args)) QApplication::exec();
    code = app.ExitInstance();
  }
  quenbar::text::setMessageBoxRunner(nullptr);
  return code;
}
