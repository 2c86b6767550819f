// The launcher on each system profile: the right message, or the installer beside the launcher
// started without arguments and waited for; a missing or failing installer; and the built
// program itself on a headless system.
#include "programs/fendrix/setup_launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text/message_box.h"

namespace quenbar::fendrix {
namespace {

namespace fs = std::filesystem;

fs::path freshFolder(const std::string& name) {
  fs::path folder = fs::path(std::getenv("QUENBAR_ROOT")) / name;
  fs::create_directories(folder);
  return folder;
}

// An installer that notes its arguments and folder, takes a moment, then notes that it ended.
void writeStubInstaller(const fs::path& folder, int exitCode = 0) {
  const fs::path stub = folder / kInstallerName;
  std::ofstream(stub) << "#!/bin/sh\n"
                      << "echo \"$#\" > \"" << (folder / "args").string() << "\"\n"
                      << "sleep 0.3\n"
                      << "touch \"" << (folder / "ended").string() << "\"\n"
                      << "exit " << exitCode << "\n";
  fs::permissions(stub, fs::perms::owner_all);
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

struct ProfileCase {
  const char* profile;
  bool installs;
  const char* text;
  unsigned style;
};

TEST(SetupLauncher, EachSystemProfileGetsItsMessageOrTheInstaller) {
  const ProfileCase cases[] = {
      {"98", false, kOnly64Bit, text::kMbOk}, // the emulation question cannot be asked
      {"2000", false, kOnly64Bit, text::kMbOk},
      {"XP", false, kOnly64Bit, text::kMbIconWarning},
      {"7-x86", false, kOnly64Bit, text::kMbIconWarning},
      {"Vista-x64", false, kNeedServicePack, text::kMbIconWarning},
      {"Vista-x64-SP1", true, nullptr, 0},
      {"7-x64", true, nullptr, 0},
  };
  for (const ProfileCase& c : cases) {
    SCOPED_TRACE(c.profile);
    const fs::path folder = freshFolder(std::string("own-") + c.profile);
    writeStubInstaller(folder);
    text::ScriptedMessageBoxes boxes;
    text::ScopedMessageBoxRunner runner(&boxes);

    const int code = RunSetup(*os::findVersionProfile(c.profile), folder);
    if (c.installs) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(boxes.count(), 0u);
      EXPECT_EQ(readFile(folder / "args"), "0") << "started without arguments";
      EXPECT_TRUE(fs::exists(folder / "ended")) << "the launcher waits for the installer's end";
    } else {
      EXPECT_EQ(code, 1);
      ASSERT_EQ(boxes.count(), 1u);
      EXPECT_EQ(boxes.boxes()[0].text, c.text);
      EXPECT_EQ(boxes.boxes()[0].caption, kCaption);
      EXPECT_EQ(boxes.boxes()[0].style, c.style);
      EXPECT_FALSE(fs::exists(folder / "args"));
    }
  }
}

TEST(SetupLauncher, OnlyTheInstallerBesideTheLauncherIsStartedAndItsFailureIsReported) {
  const auto& supported = *os::findVersionProfile("7-x64");
  // An installer in the working folder is never taken.
  const fs::path work = freshFolder("work");
  writeStubInstaller(work);
  const fs::path empty = freshFolder("empty");
  const fs::path previous = fs::current_path();
  fs::current_path(work);
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  const int missing = RunSetup(supported, empty);
  fs::current_path(previous);
  EXPECT_EQ(missing, 1);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find((empty / kInstallerName).string()), std::string::npos);
  EXPECT_EQ(boxes.boxes()[0].style, text::kMbIconError);
  EXPECT_FALSE(fs::exists(work / "args"));

  // A file that is not executable is no installer either.
  std::ofstream(empty / kInstallerName) << "#!/bin/sh\n";
  EXPECT_EQ(RunSetup(supported, empty), 1);

  const fs::path failing = freshFolder("failing");
  writeStubInstaller(failing, 3);
  // The launcher's own code, not the installer's, and still no success for a failed installation.
  EXPECT_EQ(RunSetup(supported, failing), 1) << "a failed installation is not reported as success";
  EXPECT_EQ(boxes.count(), 2u);
}

// The built launcher, headless: its message goes to standard error; on a supported system it
// runs the real installer beside it, whose shipped package names no ids.
const fs::path& launcherUserRoot() {
  static const fs::path root = [] {
    const passwd* nobody = ::getpwnam("nobody");
    char pattern[] = "/tmp/quenbar-launcher-user-XXXXXX";
    const fs::path dir = ::mkdtemp(pattern);
    EXPECT_TRUE(nobody && ::chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) == 0);
    return dir;
  }();
  return root;
}

// Run as root (as tests here may be), it is started as sudo starts it for the user "nobody", whose
// state goes to a folder of that user's.
int runBuiltLauncher(const char* profile, std::string& errors) {
  std::error_code ec;
  const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin";
  const fs::path log = fs::path(std::getenv("QUENBAR_ROOT")) / (std::string("stderr-") + profile);
  std::string asUser;
  if (::geteuid() == 0) asUser = "SUDO_USER=nobody QUENBAR_ROOT='" + launcherUserRoot().string() + "' ";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + asUser +
                              "QUENBAR_OS_PROFILE=" + std::string(profile) + " '" + (bin / "fendrix").string() +
                              "' >/dev/null 2>'" + log.string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  errors.assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SetupLauncher, TheBuiltProgramReportsOnStandardErrorWithoutADisplay) {
  std::string errors;
  EXPECT_EQ(runBuiltLauncher("7-x86", errors), 1);
  EXPECT_NE(errors.find(kOnly64Bit), std::string::npos) << errors;
  // The installer tells its own outcome the same way.
  EXPECT_EQ(runBuiltLauncher("Vista-x64-SP1", errors), 0) << errors;
  EXPECT_NE(errors.find("nothing to install"), std::string::npos) << errors;
  EXPECT_EQ(runBuiltLauncher("Vista-64", errors), 2) << errors;
  EXPECT_NE(errors.find("Vista-64"), std::string::npos) << errors;
  if (::geteuid() == 0) fs::remove_all(launcherUserRoot());
}

TEST(SetupLauncher, AnUnknownSystemNameIsRefusedAndStartsNothing) {
  const fs::path folder = freshFolder("named");
  writeStubInstaller(folder);
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  EXPECT_EQ(RunSetupOn("Windows-11", folder), 2);
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_NE(boxes.boxes()[0].text.find("\"Windows-11\""), std::string::npos) << boxes.boxes()[0].text;
  EXPECT_NE(boxes.boxes()[0].text.find("Vista-x64-SP1"), std::string::npos) << "the known names are listed";
  EXPECT_EQ(boxes.boxes()[0].style, text::kMbIconError);
  EXPECT_FALSE(fs::exists(folder / "args"));

  // A known name, in any case, is the system checked.
  EXPECT_EQ(RunSetupOn("vista-X64-sp1", folder), 0);
  EXPECT_TRUE(fs::exists(folder / "args"));
  EXPECT_EQ(RunSetupOn("7-x86", folder), 1);
  ASSERT_EQ(boxes.count(), 2u);
  EXPECT_EQ(boxes.boxes()[1].text, kOnly64Bit);
}

// Without a name the machine is the system: a 64-bit kernel takes the installer.
TEST(SetupLauncher, WithoutANamedSystemTheMachinesKernelDecides) {
  const struct {
    const char* machine;
    bool is64;
  } kernels[] = {{"x86_64", true}, {"aarch64", true}, {"ppc64le", true}, {"s390x", true}, {"riscv64", true},
                 {"i686", false},  {"armv7l", false}, {"s390", false},   {"", false}};
  for (const auto& k : kernels) {
    SCOPED_TRACE(k.machine);
    EXPECT_EQ(Is64BitKernel(k.machine), k.is64);
    EXPECT_EQ(DecideSetup(CheckSystem(MachineProfile(k.machine))).runInstaller, k.is64);
  }

  const fs::path folder = freshFolder("machine");
  writeStubInstaller(folder);
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  const bool is64 = MachineProfile().is64Bit;
  EXPECT_EQ(RunSetupOn(nullptr, folder), is64 ? 0 : 1);
  EXPECT_EQ(fs::exists(folder / "args"), is64);
  EXPECT_EQ(RunSetupOn("", folder), is64 ? 0 : 1);
  EXPECT_EQ(boxes.count(), is64 ? 0u : 2u);
}

} // namespace
} // namespace quenbar::fendrix
