// Where the fendrix programs' messages go: message boxes when there is a display, standard error
// otherwise.
#pragma once

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "platform/qt/qt_message_box_runner.h"

namespace quenbar::fendrix {

inline bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// For the length of a program's main: message boxes through Qt where a display exists.
class ProgramMessageBoxes {
public:
  ProgramMessageBoxes(int& argc, char** argv) {
    if (!hasDisplay()) return;
    app_ = std::make_unique<QApplication>(argc, argv);
    boxes_ = std::make_unique<qt::QtMessageBoxRunner>();
    text::setMessageBoxRunner(boxes_.get());
  }
  ~ProgramMessageBoxes() { text::setMessageBoxRunner(nullptr); }
  ProgramMessageBoxes(const ProgramMessageBoxes&) = delete;
  ProgramMessageBoxes& operator=(const ProgramMessageBoxes&) = delete;

private:
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<qt::QtMessageBoxRunner> boxes_;
};

} // namespace quenbar::fendrix
