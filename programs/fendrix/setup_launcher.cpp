// The driver setup launcher's checks and the installer's start.
#include "programs/fendrix/setup_launcher.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/os/process.h"
#include "platform/text/format.h"
#include "platform/text/message_box.h"

namespace quenbar::fendrix {

SystemCheck CheckSystem(const os::VersionProfile& profile) {
  SystemCheck check;
  const bool nt = profile.platformId == os::PlatformId::WindowsNT;
  check.wow64CallOk = nt && (profile.major > 5 || (profile.major == 5 && profile.minor >= 1));
  check.underWow64 = check.wow64CallOk && profile.is64Bit;
  check.major = profile.major;
  check.minor = profile.minor;
  check.servicePackMajor = profile.spMajor;
  return check;
}

SetupDecision DecideSetup(const SystemCheck& check) {
  if (!check.wow64CallOk) return {false, kOnly64Bit, text::kMbOk};
  if (!check.underWow64) return {false, kOnly64Bit, text::kMbIconWarning};
  // Major, minor and service pack each at least (6, 0, 1), compared as the system does: a
  // higher major passes whatever its minor and service pack.
  if (std::tie(check.major, check.minor, check.servicePackMajor) < std::tuple(6u, 0u, 1u))
    return {false, kNeedServicePack, text::kMbIconWarning};
  return {true, {}, 0};
}

int RunSetup(const os::VersionProfile& profile, const std::filesystem::path& ownFolder) {
  const SetupDecision decision = DecideSetup(CheckSystem(profile));
  if (!decision.runInstaller) {
    text::showMessageBox(decision.text, kCaption, decision.style);
    return 1;
  }
  // Only the installer that ships beside the launcher is started, never one from the folder the
  // launcher happens to be started in.
  const std::filesystem::path installer = ownFolder / kInstallerName;
  int error = ENOENT;
  std::optional<os::Process> process;
  if (os::isLaunchableProgram(installer)) process = os::startProcess(installer, {}, &error);
  if (!process) {
    text::showMessageBox("The driver setup program could not be started:\n" + installer.string() + "\n" +
                             std::strerror(error),
                         kCaption, text::kMbIconError);
    return 1;
  }
  // The installer tells its own outcome; the launcher's code only says whether it succeeded.
  return process->wait() == 0 ? 0 : 1;
}

bool Is64BitKernel(std::string_view machine) {
  return machine.find("64") != std::string_view::npos || machine == "s390x";
}

const os::VersionProfile& MachineProfile(std::string_view machine) {
  return *os::findVersionProfile(Is64BitKernel(machine) ? "7-x64" : "7-x86");
}

const os::VersionProfile& MachineProfile() {
  struct utsname name {};
  if (::uname(&name) != 0) return MachineProfile("");
  return MachineProfile(name.machine);
}

int RunSetupOn(const char* profileName, const std::filesystem::path& ownFolder) {
  if (!profileName || !*profileName) return RunSetup(MachineProfile(), ownFolder);
  const os::VersionProfile* profile = os::findVersionProfile(profileName);
  if (!profile) {
    // Checking a system other than the one meant would install, or refuse, on a wrong answer.
    text::showMessageBox(text::substitute("QUENBAR_OS_PROFILE names no known system: \"%s\".\nKnown systems: %s.",
                                          {profileName, os::versionProfileNames()}),
                         kCaption, text::kMbIconError);
    return 2;
  }
  return RunSetup(*profile, ownFolder);
}

} // namespace quenbar::fendrix
