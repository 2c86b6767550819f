// fendrix: checks the system and starts the driver package's installer that lies beside it.
#include <cstdlib>

#include "platform/base/state_root.h"
#include "programs/fendrix/message_boxes.h"
#include "programs/fendrix/setup_launcher.h"
#include "quenbar/version.h"

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "fendrix")) return 0;
  quenbar::fendrix::ProgramMessageBoxes boxes(argc, argv);
  return quenbar::fendrix::RunSetupOn(std::getenv("QUENBAR_OS_PROFILE"), quenbar::base::executableDir());
}
