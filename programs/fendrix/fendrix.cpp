// fendrix: checks the system and starts the driver package's installer that lies beside it.
#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/os/version.h"
#include "platform/qt/qt_message_box_runner.h"
#include "programs/fendrix/display.h"
#include "programs/fendrix/setup_launcher.h"

int main(int argc, char** argv) {
  // Without a display the messages go to standard error.
  std::unique_ptr<QApplication> qtApp;
  std::unique_ptr<quenbar::qt::QtMessageBoxRunner> boxes;
  if (quenbar::fendrix::hasDisplay()) {
    qtApp = std::make_unique<QApplication>(argc, argv);
    boxes = std::make_unique<quenbar::qt::QtMessageBoxRunner>();
    quenbar::text::setMessageBoxRunner(boxes.get());
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const int code = quenbar::fendrix::RunSetupOn(std::getenv("QUENBAR_OS_PROFILE"), self.parent_path());
  quenbar::text::setMessageBoxRunner(nullptr);
  return code;
}
