// fendrix-install: the driver package's installer, started by fendrix. It installs the ids of the
// package file beside it (and any given on the command line).
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "programs/fendrix/driver_installer.h"

namespace fs = std::filesystem;
using namespace quenbar;

int main(int argc, char** argv) {
  std::error_code ec;
  fs::path package = fs::read_symlink("/proc/self/exe", ec).parent_path() / fendrix::kPackageFile;
  fs::path rules = fendrix::kDefaultRulesFolder;
  std::vector<usb::UsbId> ids;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--package=", 0) == 0) {
      package = arg.substr(10);
    } else if (arg.rfind("--rules-dir=", 0) == 0) {
      rules = arg.substr(12);
    } else if (auto id = usb::parseUsbId(arg)) {
      ids.push_back(*id);
    } else {
      std::cerr << "usage: fendrix-install [--package=FILE] [--rules-dir=DIR] [VID:PID...]\n";
      return 2;
    }
  }
  std::string error;
  if (!fendrix::readPackage(package, ids, error)) {
    std::cerr << "fendrix-install: " << error << "\n";
    return 1;
  }
  const fendrix::InstallResult result = fendrix::installDriverSettings(ids, rules);
  (result.ok ? std::cout : std::cerr) << "fendrix-install: " << result.message << "\n";
  return result.ok ? 0 : 1;
}
