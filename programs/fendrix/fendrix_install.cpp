// fendrix-install: the driver package's installer, started by fendrix. It installs the ids of the
// package file beside it (and any given on the command line) and tells its outcome in a message
// box, or on standard error without a display.
#include <QApplication>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_message_box_runner.h"
#include "programs/fendrix/display.h"
#include "programs/fendrix/driver_installer.h"

int main(int argc, char** argv) {
  std::unique_ptr<QApplication> qtApp;
  std::unique_ptr<quenbar::qt::QtMessageBoxRunner> boxes;
  if (quenbar::fendrix::hasDisplay()) {
    qtApp = std::make_unique<QApplication>(argc, argv);
    boxes = std::make_unique<quenbar::qt::QtMessageBoxRunner>();
    quenbar::text::setMessageBoxRunner(boxes.get());
  }
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const int code = quenbar::fendrix::RunInstaller(std::vector<std::string>(argv + 1, argv + argc), self.parent_path());
  quenbar::text::setMessageBoxRunner(nullptr);
  return code;
}
