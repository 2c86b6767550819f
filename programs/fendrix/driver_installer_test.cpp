// The installer: the package file's ids, the driver's settings and the access rule it writes, a
// second run that changes nothing, and its errors.
#include "platform/base/file_contents.h"
#include "programs/fendrix/driver_installer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "platform/text/message_box.h"
#include "programs/devhost/usb_ids_setting.h"

extern char** environ;

namespace quenbar::fendrix {
namespace {

namespace fs = std::filesystem;

fs::path root() {
  return fs::path(std::getenv("QUENBAR_ROOT"));
}

std::vector<usb::UsbId> settings() {
  std::vector<usb::UsbId> ids;
  EXPECT_TRUE(devhost::readUsbIds(ids));
  return ids;
}

TEST(DriverInstaller, ReadsThePackagesIdsAndNamesAMalformedLine) {
  const fs::path package = root() / "package";
  std::ofstream(package) << "# recorders\n\n0x1234:0x5678   # the first\n1234:5679, 0x1234:0x5678\n";
  std::vector<usb::UsbId> ids;
  std::string error;
  ASSERT_TRUE(readPackage(package, ids, error)) << error;
  EXPECT_EQ(ids, (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x1234, 0x5679}}));

  std::ofstream(package) << "0x1234:0x5678\n# fine\nnot-an-id\n";
  ids.clear();
  EXPECT_FALSE(readPackage(package, ids, error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
  EXPECT_FALSE(readPackage(root() / "missing", ids, error));
  EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

TEST(DriverInstaller, InstallsTheIdsAndTheirRuleAndASecondRunChangesNothing) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  // One id was added by hand before; the installer keeps it and writes a rule for it too.
  ASSERT_TRUE(devhost::addUsbId({0x0abc, 0x0001}));
  const std::vector<usb::UsbId> ids{{0x1234, 0x5678}, {0x1234, 0x5679}};

  InstallResult first = installDriverSettings(ids, rules);
  ASSERT_TRUE(first.ok) << first.message;
  const std::vector<usb::UsbId> all{{0x0abc, 0x0001}, {0x1234, 0x5678}, {0x1234, 0x5679}};
  EXPECT_EQ(settings(), all);
  const std::string rule = base::fileContents(rules / kRulesFile);
  EXPECT_EQ(rule, accessRules(all));
  EXPECT_NE(rule.find("SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"5679\", MODE=\"0660\", "
                      "GROUP=\"plugdev\", TAG+=\"uaccess\", TAG+=\"systemd\", "
                      "ENV{SYSTEMD_USER_WANTS}+=\"quenbar-devhost.service\"\n"),
            std::string::npos)
      << rule;

  InstallResult second = installDriverSettings(ids, rules);
  ASSERT_TRUE(second.ok) << second.message;
  EXPECT_EQ(settings(), all);
  EXPECT_EQ(base::fileContents(rules / kRulesFile), rule);
  EXPECT_EQ(std::distance(fs::directory_iterator(rules), fs::directory_iterator()), 1) << "no temporary file left";
}

TEST(DriverInstaller, NoIdsWritesNothingAndAnUnusableRuleFolderIsAClearError) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  InstallResult none = installDriverSettings({}, rules);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(fs::is_empty(rules));

  InstallResult missing = installDriverSettings({{0x1234, 0x5678}}, root() / "no-such-folder");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("no-such-folder"), std::string::npos) << missing.message;

  // A rule file that cannot be replaced (here a folder stands in its place).
  fs::create_directories(rules / kRulesFile / "x");
  InstallResult blocked = installDriverSettings({{0x1234, 0x5678}}, rules);
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.message.find("cannot write"), std::string::npos) << blocked.message;
  EXPECT_FALSE(fs::exists(rules / (std::string(kRulesFile) + ".tmp")));
}

TEST(DriverInstaller, ARunTellsItsOutcomeInAMessageBox) {
  const fs::path own = root() / "own";
  const fs::path rules = root() / "rules";
  fs::create_directories(own);
  fs::create_directories(rules);
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner runner(&boxes);
  const std::string rulesDir = "--rules-dir=" + rules.string();
  struct Case {
    const char* package; // nullptr: no package file
    std::vector<std::string> args;
    int code;
    const char* text;
    unsigned style;
  } cases[] = {
      {"# no ids yet\n", {}, 0, "nothing to install", text::kMbIconInformation},
      {nullptr, {}, 1, kPackageFile, text::kMbIconError},
      {"0x1234:0x5678\n", {rulesDir}, 0, "1234", text::kMbIconInformation},
      // The package file's form, a comma list, is an argument's too.
      {"", {rulesDir, "0x1234:0x5679, 0x1234:0x567a", "1234:567b"}, 0, "0x1234:0x567b", text::kMbIconInformation},
      {"", {"--bogus"}, 2, "the argument \"--bogus\" is refused: not an option", text::kMbIconError},
      // Every refused argument is named, and why, with the usage line after.
      {"",
       {rulesDir, "0x1234:0x5678,nothex"},
       2,
       "\"0x1234:0x5678,nothex\" is refused: not a VID:PID pair: \"nothex\"",
       text::kMbIconError},
      {"", {rulesDir, "0x0:0x0"}, 2, "\"0x0:0x0\" is refused: 0x0000:0x0000: vendor id 0", text::kMbIconError},
      {"", {rulesDir, "0x1234:0"}, 2, "product id 0", text::kMbIconError},
      {"", {rulesDir, ","}, 2, "not a VID:PID pair", text::kMbIconError},
      {"", {rulesDir, " "}, 2, "no VID:PID pair in it", text::kMbIconError},
      // Hostile text is refused and shown escaped: no line of its own, no forged rule.
      {"",
       {rulesDir, "1234:5678\", RUN+=\"/bin/sh"},
       2,
       "\"1234:5678\\\", RUN+=\\\"/bin/sh\" is refused",
       text::kMbIconError},
      {"",
       {rulesDir, "12:34\nSUBSYSTEM==\"usb\"\x1b"},
       2,
       "\"12:34\\nSUBSYSTEM==\\\"usb\\\"\\x1b\" is refused",
       text::kMbIconError},
      {"0x0000:0x1234\n", {rulesDir}, 1, "line 1: 0x0000:0x1234 refused: vendor id 0", text::kMbIconError},
  };
  for (const Case& c : cases) {
    fs::remove(own / kPackageFile);
    if (c.package) std::ofstream(own / kPackageFile) << c.package;
    const std::size_t before = boxes.count();
    EXPECT_EQ(RunInstaller(c.args, own), c.code) << c.text;
    ASSERT_EQ(boxes.count(), before + 1) << c.text;
    const std::string shown = boxes.boxes().back().text;
    EXPECT_NE(shown.find(c.text), std::string::npos) << shown;
    if (c.code == 2) {
      EXPECT_NE(shown.find("\nusage: fendrix-install"), std::string::npos) << shown;
    }
    EXPECT_EQ(boxes.boxes().back().caption, kInstallerCaption);
    EXPECT_EQ(boxes.boxes().back().style, c.style) << c.text;
  }
  EXPECT_EQ(settings(),
            (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x1234, 0x5679}, {0x1234, 0x567a}, {0x1234, 0x567b}}));
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules(settings()));
}

// A list stored before such ids were refused may hold vendor or product 0: those get no rule line.
TEST(DriverInstaller, AStoredIdOfVendorOrProductZeroGetsNoRule) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  {
    keys::setMachineWritable(true);
    keys::Key key;
    ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, devhost::kTmxUsbParametersKey, keys::Access::Write, key),
              keys::kErrorSuccess);
    ASSERT_EQ(key.setString(devhost::kUsbIdsValue, "0x0000:0x0000,0x1234:0x5678,0x1234:0x0000"), keys::kErrorSuccess);
    keys::setMachineWritable(false);
  }
  InstallResult result = installDriverSettings({}, rules);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules({{0x1234, 0x5678}}));
  EXPECT_NE(result.message.find("no device rule for 0x0000:0x0000,0x1234:0x0000"), std::string::npos) << result.message;
}

// Who a run as root acts for: the user sudo or pkexec names, never root itself.
TEST(DriverInstaller, TheInvokingUserIsTheOneSudoOrPkexecNames) {
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\" here";
  const unsigned uid = nobody->pw_uid;
  struct Case {
    std::map<std::string, std::string> env;
    bool found;
    const char* error;
  } cases[] = {
      {{{"SUDO_USER", "nobody"}, {"SUDO_UID", std::to_string(uid)}}, true, ""},
      {{{"PKEXEC_UID", std::to_string(uid)}}, true, ""},
      {{}, false, "sudo or pkexec"},
      {{{"SUDO_USER", "root"}}, false, "sudo or pkexec"},
      {{{"PKEXEC_UID", "0"}}, false, "sudo or pkexec"},
      {{{"SUDO_USER", "no such user\n"}}, false, "\"no such user\\n\" (SUDO_USER) is not in the user database"},
      {{{"PKEXEC_UID", "12x"}}, false, "\"12x\" (PKEXEC_UID)"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto user = invokingUser(
        [&](const char* name) {
          auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        error);
    ASSERT_EQ(user.has_value(), c.found) << c.error << " " << error;
    if (user) {
      EXPECT_EQ(user->uid, uid);
      EXPECT_EQ(user->name, "nobody");
      EXPECT_EQ(user->home, fs::path(nobody->pw_dir));
    } else {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
}

// The program run as root, as sudo starts it: `env` is its whole environment.
struct ProgramRun {
  int code = -1;
  std::string errors;
};
ProgramRun runAsRoot(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  const fs::path program = base::executableDir().parent_path() / "bin" / "fendrix-install";
  const fs::path errors = root() / "installer-errors.txt";
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp, envp;
  for (auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
  argp.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ProgramRun run;
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data()) == 0) {
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.errors = base::fileContents(errors);
  return run;
}

// Files under `dir` whose owner is not `uid`.
std::vector<std::string> ownedByOthers(const fs::path& dir, unsigned uid) {
  std::vector<std::string> others;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != uid) others.push_back(entry.path().string());
  }
  return others;
}

// Run with sudo, the installer writes the ids into the invoking user's settings as that user and the
// device rule as root; run as root with no invoking user it refuses and writes nothing.
TEST(DriverInstaller, AsRootItActsForTheInvokingUserAndRefusesWithoutOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user \"nobody\" here";
  const unsigned uid = nobody->pw_uid;
  // The user's state root, which that user can reach (the test's own root lies in root's folders).
  char pattern[] = "/tmp/quenbar-installer-user-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path userRoot = pattern;
  ASSERT_EQ(::chown(userRoot.c_str(), uid, nobody->pw_gid), 0);
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  const fs::path package = root() / "empty.usbids";
  std::ofstream(package) << "# none\n";
  const std::vector<std::string> base{"PATH=/usr/bin:/bin", "QUENBAR_ROOT=" + userRoot.string()};
  const std::vector<std::string> args{"--package=" + package.string(), "--rules-dir=" + rules.string()};
  auto with = [](std::vector<std::string> list, std::vector<std::string> more) {
    list.insert(list.end(), more.begin(), more.end());
    return list;
  };

  for (const std::vector<std::string>& env : {base, with(base, {"SUDO_USER=root", "SUDO_UID=0"})}) {
    const ProgramRun refused = runAsRoot(env, with(args, {"0x1234:0x5678"}));
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.errors.find("sudo or pkexec"), std::string::npos) << refused.errors;
    EXPECT_TRUE(fs::is_empty(rules));
    EXPECT_TRUE(fs::is_empty(userRoot));
  }

  const std::vector<std::string> sudo = with(base, {"SUDO_USER=nobody", "SUDO_UID=" + std::to_string(uid)});
  const ProgramRun first = runAsRoot(sudo, with(args, {"0x1234:0x5678,0x1234:0x5679", "0abc:1"}));
  EXPECT_EQ(first.code, 0) << first.errors;
  EXPECT_NE(first.errors.find("for the user nobody"), std::string::npos) << first.errors;
  const std::vector<usb::UsbId> all{{0x1234, 0x5678}, {0x1234, 0x5679}, {0x0abc, 0x0001}};
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules(all));
  struct stat rule {};
  ASSERT_EQ(::stat((rules / kRulesFile).c_str(), &rule), 0);
  EXPECT_EQ(rule.st_uid, 0u);
  EXPECT_FALSE(fs::is_empty(userRoot));
  EXPECT_EQ(ownedByOthers(userRoot, uid), std::vector<std::string>{}) << "root wrote into the user's state";

  // A second run with no ids rewrites the rule from the list the user's settings now hold.
  fs::remove(rules / kRulesFile);
  const ProgramRun second = runAsRoot(with(base, {"PKEXEC_UID=" + std::to_string(uid)}), args);
  EXPECT_EQ(second.code, 0) << second.errors;
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules(all));
  EXPECT_EQ(ownedByOthers(userRoot, uid), std::vector<std::string>{});
  fs::remove_all(userRoot);
}

} // namespace
} // namespace quenbar::fendrix
