// quenbar-install: writes the machine-wide installation keys for the tree this program lies in.
// It is the one program that opens the machine hive for writing.
#include <cstdio>
#include <string>

#include "platform/os/special_folders.h"
#include "programs/quenbar-install/install_keys.h"
#include "quenbar/version.h"

int main(int argc, char** argv) {
  if (quenbar::printVersionIfAsked(argc, argv, "quenbar-install")) return 0;
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s\nWrites the installation keys for the suite's tree (%s).\n", argv[0],
                 quenbar::os::installPrefix().c_str());
    return 2;
  }
  quenbar::keys::setMachineWritable(true);
  quenbar::keys::setDurableWrites(true); // its exit code says the keys are written: on the disk
  std::string where;
  quenbar::keys::Status s = quenbar::install::writeInstallKeys(quenbar::os::installPrefix(), &where);
  if (s != quenbar::keys::kErrorSuccess) {
    std::fprintf(stderr, "quenbar-install: writing %s failed (error %u)\n", where.c_str(), s);
    return 1;
  }
  return 0;
}
