// fendrix-install: the driver package's installer, started by fendrix. It installs the ids of the
// package file beside it (and any given on the command line) and tells its outcome in a message
// box, or on standard error without a display.
#include <string>
#include <vector>

#include "platform/base/state_root.h"
#include "programs/fendrix/driver_installer.h"
#include "programs/fendrix/message_boxes.h"

int main(int argc, char** argv) {
  quenbar::fendrix::ProgramMessageBoxes boxes(argc, argv);
  return quenbar::fendrix::RunInstaller(std::vector<std::string>(argv + 1, argv + argc),
                                        quenbar::base::executableDir());
}
