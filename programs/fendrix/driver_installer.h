// The driver package's installer on this system: it adds the recorders' vendor and product ids of
// its package to the driver's settings (as devhost --add-usb-id does) and writes the device
// access rule that lets the user running devhost open those recorders. The rule file is the
// system's one for every user's installs: each keeps the ids the others put there. Running it
// again changes nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/usb_id_list.h"

namespace quenbar::fendrix {

inline constexpr const char* kPackageFile = "recorders.usbids";
inline constexpr const char* kRulesFile = "70-quenbar-recorders.rules";
// Beside the rule file: held by whoever rewrites it (the device manager reads only "*.rules").
inline constexpr const char* kRulesLockFile = "70-quenbar-recorders.rules.lock";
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

// The user's part, under the id list's lock (devhost::UsbIdsLock, held by the caller) from the
// first call to the second: every id the driver's settings hold with `ids` added, in the order the
// add keeps, into `all`; then, once their rule is written, the add of `ids` in one change.
bool settingsWithIds(const std::vector<usb::UsbId>& ids, std::vector<usb::UsbId>& all, std::string& error);
bool addToDriverSettings(const std::vector<usb::UsbId>& ids, std::string& error);

// The system's part: the rule file in `rulesFolder` for `all` (the ids the settings hold) and for
// the ids its lines already hold (other users' installs), which it keeps first. An id no recorder
// can have (vendor or product 0, stored before such ids were refused) gets no line; the message
// names it. Nothing is written when there are no ids at all. The system's folder
// (kDefaultRulesFolder) is made when missing; any other must exist.
InstallResult writeAccessRules(const std::vector<usb::UsbId>& all, const std::filesystem::path& rulesFolder);

// Both parts as the user running it: writes the rule file for every id the settings hold with
// `ids` into `rulesFolder`, then adds `ids` to the settings; when the rule cannot be written,
// nothing is stored.
InstallResult installDriverSettings(const std::vector<usb::UsbId>& ids, const std::filesystem::path& rulesFolder);

inline constexpr const char* kInstallerCaption = "BK Series Driver Setup";
inline constexpr const char* kInstallerUsage =
    "usage: fendrix-install [--package=FILE] [--rules-dir=DIR] [VID:PID[,VID:PID...]...]";

// What a run was asked for: the package beside `ownFolder` unless "--package=" names another, the
// rules folder unless "--rules-dir=" names another, and the ids of the arguments (each a VID:PID
// pair or a comma list of them, as the package file holds) and of the package file.
struct InstallRequest {
  std::filesystem::path package;
  std::filesystem::path rulesFolder = kDefaultRulesFolder;
  std::vector<usb::UsbId> ids;
  bool packageNamed = false;     // by "--package="
  bool rulesFolderNamed = false; // by "--rules-dir="
};
// The arguments alone (the package file is not read): 0 with `request` filled, else 2 (a bad
// argument: the message names it and why) with `error`.
int parseRequest(const std::vector<std::string>& args, const std::filesystem::path& ownFolder, InstallRequest& request,
                 std::string& error);
// The arguments and the package file: 0 with `request` filled; 2 (a bad argument) or 1 (the package
// file unreadable or malformed) with `error`.
int readRequest(const std::vector<std::string>& args, const std::filesystem::path& ownFolder, InstallRequest& request,
                std::string& error);

// The installer's whole run as the user running it, on its command line (without the program). Its
// outcome is told in a message box, as the launcher's; the exit code is 0 when it installed, 1 when
// it failed, 2 on a bad argument.
int RunInstaller(const std::vector<std::string>& args, const std::filesystem::path& ownFolder);

// Run as root, the installer acts for the user who started it through sudo (SUDO_USER) or pkexec
// (PKEXEC_UID): the driver's settings are that user's (the ones the user's devhost reads).
struct InvokingUser {
  unsigned uid = 0;
  unsigned gid = 0;
  std::string name;
  std::filesystem::path home;
};
// The invoking user from the environment (`env` looks a variable up) and the user database; nullopt
// with `error` when there is none, it is root itself, or it is not in the database.
std::optional<InvokingUser> invokingUser(const std::function<const char*(const char*)>& env, std::string& error);

// Root's run for `user`: the user's part in a child process that has become that user (its
// groups, ids, HOME and runtime folder), which reads a package file the request names, and holds
// the list's lock while root writes the rule file from the list the child sends; the child stores
// the ids only once root has written it. Root writes nothing of the user's and reads no file the
// user named.
InstallResult installForUser(const InstallRequest& request, const InvokingUser& user);

// The whole run as root: its exit code (as RunInstaller's; 1 when refused for want of an invoking
// user, 2 for a rule folder named on the command line: root writes only into the system's) and its
// message, which the caller tells once the work is done (Qt's threads start only then, after the
// child processes have been forked), as `user` when there is one.
struct RunOutcome {
  int code = 1;
  std::string message;
  std::optional<InvokingUser> user;
};
RunOutcome installAsRoot(const std::vector<std::string>& args, const std::filesystem::path& ownFolder,
                         const std::function<const char*(const char*)>& env);
// Tells `outcome` in a message box and returns its code.
int tellOutcome(const RunOutcome& outcome);
// Calls `tell` in a child process that has become the outcome's user (the display and the
// environment's paths are opened with that user's rights, never root's), or in this process when
// there is none; returns the outcome's code.
int tellOutcomeAsUser(const RunOutcome& outcome, const std::function<int(const RunOutcome&)>& tell);

// For tests: the call that syncs a file or folder to the disk (fsync when null).
void setSyncForTest(int (*sync)(int fd));

} // namespace quenbar::fendrix
