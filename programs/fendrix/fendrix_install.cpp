// fendrix-install: the driver package's installer, started by fendrix. It installs the ids of the
// package file beside it, or in the suite's data folder when installed (and any given on the command
// line), and tells its outcome in a message box, or on standard error without a display. Run as
// root (sudo, pkexec) it acts for the user who started it: that user's driver settings, root's
// device rule.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/state_root.h"
#include "programs/fendrix/driver_installer.h"
#include "programs/fendrix/message_boxes.h"
#include "quenbar/version.h"

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "fendrix-install")) return 0;
  // The installed tree keeps the package file with the suite's data, not among the programs.
  const auto tree = quenbar::base::executableDir().parent_path();
  const auto ownFolder =
      quenbar::base::isInstalledTree(tree) ? quenbar::base::suiteDataDir() : quenbar::base::executableDir();
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (::geteuid() == 0) {
    // The work first, while this process has no threads (the user's part is a forked child); the
    // message box after, shown by the user (the display and Qt's paths of the environment are the
    // user's to open, not root's).
    const quenbar::fendrix::RunOutcome outcome =
        quenbar::fendrix::installAsRoot(args, ownFolder, [](const char* name) { return std::getenv(name); });
    return quenbar::fendrix::tellOutcomeAsUser(outcome, [&](const quenbar::fendrix::RunOutcome& told) {
      quenbar::fendrix::ProgramMessageBoxes boxes(argc, argv);
      return quenbar::fendrix::tellOutcome(told);
    });
  }
  quenbar::fendrix::ProgramMessageBoxes boxes(argc, argv);
  return quenbar::fendrix::RunInstaller(args, ownFolder);
}
