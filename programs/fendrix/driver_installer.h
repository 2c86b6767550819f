// The driver package's installer on this system: it adds the recorders' vendor and product ids of
// its package to the driver's settings (as devhost --add-usb-id does) and writes the device
// access rule that lets the user running devhost open those recorders. Running it again changes
// nothing.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/usb/usb_id_list.h"

namespace quenbar::fendrix {

inline constexpr const char* kPackageFile = "recorders.usbids";
inline constexpr const char* kRulesFile = "70-quenbar-recorders.rules";
inline constexpr const char* kDefaultRulesFolder = "/etc/udev/rules.d";
// What a rule does for a listed recorder (the package's own rule file has the same lines).
inline constexpr const char* kRuleActions = "MODE=\"0660\", GROUP=\"plugdev\", TAG+=\"uaccess\", TAG+=\"systemd\", "
                                            "ENV{SYSTEMD_USER_WANTS}+=\"quenbar-devhost.service\"";

// The package's ids: one "VID:PID" (or a comma list) a line, "#" starts a comment. False with a
// message naming the line when one is malformed or the file cannot be read.
bool readPackage(const std::filesystem::path& file, std::vector<usb::UsbId>& ids, std::string& error);

// The rule file's text for `ids`, one line each, in the order given.
std::string accessRules(const std::vector<usb::UsbId>& ids);

struct InstallResult {
  bool ok = false;
  std::string message; // what was done, or what failed and why
};

// Adds `ids` to the driver's settings, then writes the rule file for every id the settings now
// hold into `rulesFolder`. Nothing is written when there are no ids at all.
InstallResult installDriverSettings(const std::vector<usb::UsbId>& ids, const std::filesystem::path& rulesFolder);

inline constexpr const char* kInstallerCaption = "BK Series Driver Setup";

// The installer's whole run on its command line (without the program): the package beside
// `ownFolder` unless "--package=" names another, the rules folder unless "--rules-dir=" names
// another, and ids given as arguments. Its outcome is told in a message box, as the launcher's;
// the exit code is 0 when it installed, 1 when it failed, 2 on a bad argument.
int RunInstaller(const std::vector<std::string>& args, const std::filesystem::path& ownFolder);

} // namespace quenbar::fendrix
