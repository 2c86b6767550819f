// fendrix-install: the driver package's installer, started by fendrix. It installs the ids of the
// package file beside it, or in the suite's data folder when installed (and any given on the command
// line), and tells its outcome in a message box, or on standard error without a display.
#include <string>
#include <vector>

#include "platform/base/state_root.h"
#include "programs/fendrix/driver_installer.h"
#include "programs/fendrix/message_boxes.h"

int main(int argc, char** argv) {
  quenbar::fendrix::ProgramMessageBoxes boxes(argc, argv);
  // The installed tree keeps the package file with the suite's data, not among the programs.
  const auto tree = quenbar::base::executableDir().parent_path();
  return quenbar::fendrix::RunInstaller(std::vector<std::string>(argv + 1, argv + argc),
                                        quenbar::base::isInstalledTree(tree) ? quenbar::base::suiteDataDir()
                                                                             : quenbar::base::executableDir());
}
