// The installer: the package file's ids, the driver's settings and the access rule it writes, a
// second run that changes nothing, and its errors.
#include "platform/base/file_contents.h"
#include "programs/fendrix/driver_installer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/state_root.h"
#include "platform/keys/key.h"
#include "platform/keys/sync_recording_vfs.h"
#include "platform/text/message_box.h"
#include "programs/devhost/usb_ids_setting.h"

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
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(rules)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<fs::path>{kRulesFile, kRulesLockFile})) << "no temporary file left";
}

// The rule file is every user's: a user's install keeps the ids its lines hold (put there by other
// users' installs, or by an older installer with other actions), keeps a line added by hand, and
// drops a line for an id no recorder can have.
TEST(DriverInstaller, TheRuleKeepsTheLinesOtherInstallsPutThere) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  const std::string byHand =
      "SUBSYSTEM==\"scsi_generic\", ATTRS{vendor}==\"QUENBAR*\", MODE=\"0660\", GROUP=\"plugdev\"\n"
      // Not the installer's form (its hex is lower-case): kept as written, never made a rule of its own.
      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"ABCD\", ATTR{idProduct}==\"0001\", MODE=\"0660\"\n";
  std::ofstream(rules / kRulesFile) << "# an older installer's comment\n"
                                       "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"2222\", ATTR{idProduct}==\"3333\", "
                                       "MODE=\"0660\", GROUP=\"plugdev\"\n"
                                       "\n"
                                    << byHand
                                    << "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0000\", ATTR{idProduct}==\"00ff\", "
                                       "MODE=\"0666\"\n"
                                       "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1234\", ATTR{idProduct}==\"5678\", "
                                    << kRuleActions << "\n";
  const InstallResult result = installDriverSettings({{0x1234, 0x5678}, {0x0abc, 0x0001}}, rules);
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(base::fileContents(rules / kRulesFile),
            accessRules({{0x2222, 0x3333}, {0x1234, 0x5678}, {0x0abc, 0x0001}}) + byHand);
  EXPECT_NE(result.message.find("no device rule for 0x0000:0x00ff"), std::string::npos) << result.message;
  EXPECT_EQ(settings(), (std::vector<usb::UsbId>{{0x1234, 0x5678}, {0x0abc, 0x0001}})) << "only the user's own ids";
}

TEST(DriverInstaller, NoIdsWritesNothingAndAnUnusableRuleFolderIsAClearError) {
  const fs::path rules = root() / "rules.d";
  fs::create_directories(rules);
  InstallResult none = installDriverSettings({}, rules);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(fs::is_empty(rules));

  // A folder the user names is never made; the ids of a rule that cannot be written are not stored.
  InstallResult missing = installDriverSettings({{0x1234, 0x5678}}, root() / "no-such-folder");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("no-such-folder"), std::string::npos) << missing.message;
  EXPECT_FALSE(fs::exists(root() / "no-such-folder"));
  EXPECT_EQ(settings(), std::vector<usb::UsbId>{});

  // A rule file that cannot be replaced (here a folder stands in its place).
  fs::create_directories(rules / kRulesFile / "x");
  InstallResult blocked = installDriverSettings({{0x1234, 0x5678}}, rules);
  EXPECT_FALSE(blocked.ok);
  EXPECT_NE(blocked.message.find("cannot write"), std::string::npos) << blocked.message;
  EXPECT_FALSE(fs::exists(rules / (std::string(kRulesFile) + ".tmp")));
  EXPECT_EQ(settings(), std::vector<usb::UsbId>{});
}

// The rule is on the disk when the installer says so: the file is synced, renamed into place, and
// then its folder is synced, so that the rename itself survives a power cut.
struct SyncRecord {
  bool folder;
  bool ruleInPlace; // the rule file held its new text when the sync was asked
};
std::vector<SyncRecord> gSyncs;
fs::path gSyncedFolder;
int recordSync(int fd) {
  struct stat st {};
  struct stat folder {};
  if (::fstat(fd, &st) == 0 && ::stat(gSyncedFolder.c_str(), &folder) == 0) {
    const bool isFolder = S_ISDIR(st.st_mode) && st.st_ino == folder.st_ino && st.st_dev == folder.st_dev;
    gSyncs.push_back({isFolder, base::fileContents(gSyncedFolder / kRulesFile) == accessRules({{0x1234, 0x5678}})});
  }
  return ::fsync(fd);
}

TEST(DriverInstaller, TheRuleFileAndThenItsFolderAreSyncedBeforeItSaysInstalled) {
  gSyncedFolder = root() / "synced-rules.d";
  fs::create_directories(gSyncedFolder);
  std::ofstream(gSyncedFolder / kRulesFile) << "# an older rule\n";
  gSyncs.clear();
  setSyncForTest(&recordSync);
  const InstallResult result = writeAccessRules({{0x1234, 0x5678}}, gSyncedFolder);
  setSyncForTest(nullptr);
  ASSERT_TRUE(result.ok) << result.message;
  ASSERT_EQ(gSyncs.size(), 2u);
  EXPECT_FALSE(gSyncs[0].folder) << "the new file first";
  EXPECT_FALSE(gSyncs[0].ruleInPlace);
  EXPECT_TRUE(gSyncs[1].folder) << "then the folder that holds the rename";
  EXPECT_TRUE(gSyncs[1].ruleInPlace);
}

// "installed" is told only once the ids are on the disk: the settings' commit waits for its log.
class SyncsSeenByTheBox : public text::MessageBoxRunner {
public:
  explicit SyncsSeenByTheBox(const keys::SyncRecordingVfs& files) : files_(files) {}
  int show(std::string_view, std::string_view, unsigned) override {
    seen = files_.syncsOf("machine.hive-wal");
    return text::kIdOk;
  }
  int seen = -1;

private:
  const keys::SyncRecordingVfs& files_;
};

TEST(DriverInstaller, TheIdsAreOnTheDiskBeforeTheBoxSaysInstalled) {
  const fs::path own = root() / "own-durable";
  const fs::path rules = root() / "rules-durable";
  fs::create_directories(own);
  fs::create_directories(rules);
  std::ofstream(own / kPackageFile) << "0x1234:0x5a5a\n";
  keys::closeHives();
  {
    keys::SyncRecordingVfs files;
    {
      // The hive made and written once before: the first frames of a new log are synced anyway.
      keys::setMachineWritable(true);
      keys::Key key;
      ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, "SOFTWARE\\Quenbar", keys::Access::Write, key),
                keys::kErrorSuccess);
      ASSERT_EQ(key.setString("Before", "x"), keys::kErrorSuccess);
      keys::setMachineWritable(false);
    }
    files.clear();
    SyncsSeenByTheBox box(files);
    text::ScopedMessageBoxRunner runner(&box);
    EXPECT_EQ(RunInstaller({"--rules-dir=" + rules.string()}, own), 0);
    EXPECT_GT(box.seen, 0) << "the settings' log was not synced before the box";
    keys::closeHives();
  }
  keys::setDurableWrites(false);
  EXPECT_EQ(settings(), (std::vector<usb::UsbId>{{0x1234, 0x5a5a}}));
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

// The program run as root, as sudo starts it (`env` is its whole environment), in a mount namespace
// of its own whose /etc is an overlay: the device rule it writes into the system's folder lands in
// the overlay's upper layer, which the test reads, and a user added to its passwd exists for that
// run only. Runs only as root, where mount namespaces can be made.
constexpr int kNoSandbox = 77;
struct ProgramRun {
  int code = -1;
  std::string errors;
};
class EtcSandbox {
public:
  // A sandbox of the running test's own.
  EtcSandbox()
      : dir_(root() / (std::string("sandbox-") + testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::create_directories(dir_ / "upper");
    fs::create_directories(dir_ / "work");
  }
  // The system's rule folder as the program saw it.
  fs::path rulesFolder() const { return dir_ / "upper/udev/rules.d"; }

  // With `noRulesFolder` the program finds neither /etc/udev nor its rules folder (and runs with a
  // umask that would take the folder's bits away).
  ProgramRun run(const std::vector<std::string>& env, const std::vector<std::string>& args,
                 const std::string& passwdLine = "", bool noRulesFolder = false) const {
    const fs::path program = base::executableDir().parent_path() / "bin" / "fendrix-install";
    const fs::path errors = dir_ / "installer-errors.txt";
    const std::string overlay =
        "lowerdir=/etc,upperdir=" + (dir_ / "upper").string() + ",workdir=" + (dir_ / "work").string();
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (auto& a : argv) argp.push_back(const_cast<char*>(a.c_str()));
    argp.push_back(nullptr);
    for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("overlay", "/etc", "overlay", 0, overlay.c_str()) != 0)
        ::_exit(kNoSandbox);
      if (noRulesFolder) {
        // Only ever in the overlay: the removal leaves the system's own /etc as it is.
        struct statfs etc {};
        std::error_code ec;
        if (::statfs("/etc", &etc) != 0 || etc.f_type != OVERLAYFS_SUPER_MAGIC) ::_exit(kNoSandbox);
        fs::remove_all("/etc/udev", ec);
        if (ec || fs::exists("/etc/udev")) ::_exit(kNoSandbox);
        ::umask(077);
      } else {
        ::mkdir("/etc/udev", 0755);
        ::mkdir("/etc/udev/rules.d", 0755);
      }
      if (!passwdLine.empty()) {
        const int fd = ::open("/etc/passwd", O_WRONLY | O_APPEND);
        if (fd < 0 || ::write(fd, passwdLine.data(), passwdLine.size()) != static_cast<ssize_t>(passwdLine.size()))
          ::_exit(kNoSandbox);
        ::close(fd);
      }
      const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::dup2(err, 2) < 0) ::_exit(kNoSandbox);
      ::execve(program.c_str(), argp.data(), envp.data());
      ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
    run.errors = base::fileContents(errors);
    return run;
  }

private:
  fs::path dir_;
};

#define SKIP_UNLESS_SANDBOXED(run)                                                                                     \
  if ((run).code == kNoSandbox) GTEST_SKIP() << "no mount namespace with an overlay here"

// Files under `dir` whose owner is not `uid`.
std::vector<std::string> ownedByOthers(const fs::path& dir, unsigned uid) {
  std::vector<std::string> others;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid != uid) others.push_back(entry.path().string());
  }
  return others;
}

// A folder in the temporary folder that `uid` owns (the test's own root lies in root's folders,
// which that user cannot reach).
fs::path userFolder(unsigned uid, unsigned gid) {
  char pattern[] = "/tmp/quenbar-installer-user-XXXXXX";
  if (!::mkdtemp(pattern)) return {};
  if (::chown(pattern, uid, gid) != 0) return {};
  return pattern;
}

std::vector<std::string> with(std::vector<std::string> list, const std::vector<std::string>& more) {
  list.insert(list.end(), more.begin(), more.end());
  return list;
}

// Runs as root for the unprivileged user "nobody", with a folder of that user's in the temporary
// folder and the system's folders in a sandbox.
class AsRootForNobody : public ::testing::Test {
protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user \"nobody\" here";
    uid = nobody->pw_uid;
    userRoot = userFolder(uid, nobody->pw_gid);
    ASSERT_FALSE(userRoot.empty());
  }
  void TearDown() override {
    if (!userRoot.empty()) fs::remove_all(userRoot);
  }

  const passwd* nobody = nullptr;
  unsigned uid = 0;
  fs::path userRoot;
  const EtcSandbox sandbox;
};

// Run with sudo, the installer writes the ids into the invoking user's settings as that user and the
// device rule as root into the system's rule folder; run as root with no invoking user it refuses
// and writes nothing.
TEST_F(AsRootForNobody, ItActsForTheInvokingUserAndRefusesWithoutOne) {
  const fs::path rules = sandbox.rulesFolder();
  // The user's own package file, read with the user's rights.
  const fs::path package = userRoot / "empty.usbids";
  std::ofstream(package) << "# none\n";
  ASSERT_EQ(::chown(package.c_str(), uid, nobody->pw_gid), 0);
  const std::vector<std::string> base{"PATH=/usr/bin:/bin", "QUENBAR_ROOT=" + (userRoot / "state").string()};
  const std::vector<std::string> args{"--package=" + package.string()};

  for (const std::vector<std::string>& env : {base, with(base, {"SUDO_USER=root", "SUDO_UID=0"})}) {
    const ProgramRun refused = sandbox.run(env, with(args, {"0x1234:0x5678"}));
    SKIP_UNLESS_SANDBOXED(refused);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.errors.find("sudo or pkexec"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(rules / kRulesFile));
    EXPECT_FALSE(fs::exists(userRoot / "state"));
  }

  const std::vector<std::string> sudo = with(base, {"SUDO_USER=nobody", "SUDO_UID=" + std::to_string(uid)});
  const ProgramRun first = sandbox.run(sudo, with(args, {"0x1234:0x5678,0x1234:0x5679", "0abc:1"}));
  SKIP_UNLESS_SANDBOXED(first);
  EXPECT_EQ(first.code, 0) << first.errors;
  EXPECT_NE(first.errors.find("for the user nobody"), std::string::npos) << first.errors;
  const std::vector<usb::UsbId> all{{0x1234, 0x5678}, {0x1234, 0x5679}, {0x0abc, 0x0001}};
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules(all));
  struct stat rule {};
  ASSERT_EQ(::stat((rules / kRulesFile).c_str(), &rule), 0);
  EXPECT_EQ(rule.st_uid, 0u);
  EXPECT_TRUE(fs::exists(userRoot / "state"));
  EXPECT_EQ(ownedByOthers(userRoot / "state", uid), std::vector<std::string>{}) << "root wrote into the user's state";

  // A second run with no ids (the package beside the program) rewrites the rule from the list the
  // user's settings now hold.
  fs::remove(rules / kRulesFile);
  const ProgramRun second = sandbox.run(with(base, {"PKEXEC_UID=" + std::to_string(uid)}), {});
  EXPECT_EQ(second.code, 0) << second.errors;
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules(all));
  EXPECT_EQ(ownedByOthers(userRoot / "state", uid), std::vector<std::string>{});
}

// Two users install through sudo, one after the other: the one rule file keeps both users' ids,
// also when the first user's install runs again, while each user's settings hold that user's own.
TEST_F(AsRootForNobody, EachUsersInstallKeepsTheOthersIdsInTheRule) {
  const passwd* daemon = ::getpwnam("daemon");
  if (!daemon || daemon->pw_uid == 0) GTEST_SKIP() << "no user \"daemon\" here";
  const fs::path daemonRoot = userFolder(daemon->pw_uid, daemon->pw_gid);
  ASSERT_FALSE(daemonRoot.empty());
  // Each user's own empty package (neither may read the other's folder).
  const fs::path empty = userRoot / "empty.usbids";
  std::ofstream(empty) << "# none\n";
  const fs::path daemonEmpty = daemonRoot / "empty.usbids";
  fs::copy_file(empty, daemonEmpty);
  const auto sudo = [](const char* name, const fs::path& state) {
    return std::vector<std::string>{"PATH=/usr/bin:/bin", "QUENBAR_ROOT=" + state.string(),
                                    std::string("SUDO_USER=") + name};
  };
  const fs::path rule = sandbox.rulesFolder() / kRulesFile;
  const std::vector<usb::UsbId> first{{0x1234, 0x5678}, {0x1234, 0x5679}, {0x0abc, 0x0001}};
  const std::vector<usb::UsbId> both{{0x1234, 0x5678}, {0x1234, 0x5679}, {0x0abc, 0x0001}, {0x2222, 0x3333}};

  const ProgramRun nobodyRun = sandbox.run(sudo("nobody", userRoot / "state"),
                                           {"--package=" + empty.string(), "0x1234:0x5678,0x1234:0x5679", "0abc:1"});
  SKIP_UNLESS_SANDBOXED(nobodyRun);
  ASSERT_EQ(nobodyRun.code, 0) << nobodyRun.errors;
  EXPECT_EQ(base::fileContents(rule), accessRules(first));

  const ProgramRun daemonRun =
      sandbox.run(sudo("daemon", daemonRoot / "state"), {"--package=" + daemonEmpty.string(), "0x2222:0x3333"});
  EXPECT_EQ(daemonRun.code, 0) << daemonRun.errors;
  EXPECT_NE(daemonRun.errors.find("for the user daemon: installed 0x2222:0x3333"), std::string::npos)
      << daemonRun.errors;
  EXPECT_EQ(base::fileContents(rule), accessRules(both));

  // The first user's install again, from that user's list alone (which lacks the other's id).
  const ProgramRun again = sandbox.run(sudo("nobody", userRoot / "state"), {"--package=" + empty.string()});
  EXPECT_EQ(again.code, 0) << again.errors;
  EXPECT_NE(again.errors.find("installed 0x1234:0x5678,0x1234:0x5679,0x0abc:0x0001 "), std::string::npos)
      << again.errors;
  EXPECT_EQ(base::fileContents(rule), accessRules(both));
  EXPECT_EQ(ownedByOthers(userRoot / "state", uid), std::vector<std::string>{});
  EXPECT_EQ(ownedByOthers(daemonRoot / "state", daemon->pw_uid), std::vector<std::string>{});
  fs::remove_all(daemonRoot);
}

// Without the system's rule folder the installer makes it, root's own with mode 0755; a rule that
// cannot be written fails the run and leaves the user's settings without its ids.
TEST_F(AsRootForNobody, AMissingRuleFolderIsMadeAndARuleNotWrittenStoresNothing) {
  const fs::path empty = userRoot / "empty.usbids";
  std::ofstream(empty) << "# none\n";
  const std::vector<std::string> sudo{"PATH=/usr/bin:/bin", "QUENBAR_ROOT=" + (userRoot / "state").string(),
                                      "SUDO_USER=nobody"};
  const fs::path rules = sandbox.rulesFolder();

  const ProgramRun made = sandbox.run(sudo, {"--package=" + empty.string(), "0x1234:0x5678"}, "", true);
  SKIP_UNLESS_SANDBOXED(made);
  EXPECT_EQ(made.code, 0) << made.errors;
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules({{0x1234, 0x5678}}));
  for (const fs::path& folder : {rules.parent_path(), rules}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
    EXPECT_EQ(st.st_uid, 0u) << folder;
    EXPECT_EQ(st.st_gid, 0u) << folder;
  }

  // A folder where the rule file belongs: the run fails, and its id is not stored, as the next run
  // (the rule written from the user's list) shows.
  fs::remove(rules / kRulesFile);
  fs::create_directories(rules / kRulesFile / "x");
  const ProgramRun blocked = sandbox.run(sudo, {"--package=" + empty.string(), "0x1234:0x9999"});
  EXPECT_EQ(blocked.code, 1) << blocked.errors;
  EXPECT_NE(blocked.errors.find("cannot write"), std::string::npos) << blocked.errors;
  EXPECT_EQ(blocked.errors.find("installed"), std::string::npos) << blocked.errors;
  fs::remove_all(rules / kRulesFile);
  const ProgramRun next = sandbox.run(sudo, {"--package=" + empty.string()});
  EXPECT_EQ(next.code, 0) << next.errors;
  EXPECT_EQ(base::fileContents(rules / kRulesFile), accessRules({{0x1234, 0x5678}}));
}

// Run as root for a user, the installer reads no file and writes into no folder that user names: a
// package file the user cannot read is refused unread (its lines never shown), and a rule folder on
// the command line is refused, wherever a link of the user's points.
TEST_F(AsRootForNobody, ItReadsAndWritesNothingTheUserNames) {
  // A file only root may read, in a folder the user can reach.
  const fs::path secret = userRoot / "shadow";
  std::ofstream(secret) << "root:first-line-of-a-secret:20000:0:99999:7:::\n";
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  // A folder of root's, and the user's link to it.
  const fs::path system = root() / "system-folder";
  fs::create_directories(system);
  fs::create_directory_symlink(system, userRoot / "rules");
  ASSERT_EQ(::lchown((userRoot / "rules").c_str(), uid, nobody->pw_gid), 0);
  const std::vector<std::string> sudo{"PATH=/usr/bin:/bin", "QUENBAR_ROOT=" + (userRoot / "state").string(),
                                      "SUDO_USER=nobody", "SUDO_UID=" + std::to_string(uid)};
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* shown;
  } cases[] = {
      {{"--package=" + secret.string()}, 1, "cannot read the package file"},
      {{"--package=" + secret.string(), "0x1234:0x5678"}, 1, "Permission denied"},
      {{"--rules-dir=" + (userRoot / "rules").string(), "0x1234:0x5678"}, 2, "--rules-dir="},
      {{"--rules-dir=" + sandbox.rulesFolder().string(), "0x1234:0x5678"}, 2, "is refused"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = sandbox.run(sudo, c.args);
    SKIP_UNLESS_SANDBOXED(run);
    EXPECT_EQ(run.code, c.code) << c.args[0] << ": " << run.errors;
    EXPECT_NE(run.errors.find(c.shown), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("first-line-of-a-secret"), std::string::npos) << run.errors;
    EXPECT_TRUE(fs::is_empty(system)) << c.args[0];
    EXPECT_FALSE(fs::exists(sandbox.rulesFolder() / kRulesFile)) << c.args[0];
  }
}

// A user without a session (no runtime folder of its own) and with none of the suite's fallback
// folders: the installer's run for that user leaves no folder of the user's in the temporary folder,
// which nothing would ever remove.
TEST(DriverInstaller, AsRootForAUserWithoutASessionItLeavesNoRuntimeFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  // A user of the sandbox's passwd only.
  unsigned uid = 61000;
  while (uid < 62000 && (::getpwuid(uid) || fs::exists("/tmp/quenbar-" + std::to_string(uid)) ||
                         fs::exists("/run/user/" + std::to_string(uid))))
    ++uid;
  ASSERT_LT(uid, 62000u);
  const std::string name = "quenbar-t" + std::to_string(uid);
  const fs::path home = userFolder(uid, 65534);
  ASSERT_FALSE(home.empty());
  const std::string passwdLine =
      name + ":x:" + std::to_string(uid) + ":65534:installer test:" + home.string() + ":/usr/sbin/nologin\n";
  const EtcSandbox sandbox;
  const fs::path package = home / "one.usbids";
  std::ofstream(package) << "0x1234:0x5678\n";
  const auto leftOvers = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/tmp")) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && st.st_uid == uid && entry.path() != home)
        found.push_back(entry.path().string());
    }
    return found;
  };

  const ProgramRun run =
      sandbox.run({"PATH=/usr/bin:/bin", "SUDO_USER=" + name}, {"--package=" + package.string()}, passwdLine);
  SKIP_UNLESS_SANDBOXED(run);
  EXPECT_EQ(run.code, 0) << run.errors;
  EXPECT_EQ(base::fileContents(sandbox.rulesFolder() / kRulesFile), accessRules({{0x1234, 0x5678}}));
  EXPECT_TRUE(fs::exists(home / ".local/share/quenbar")) << "the settings are the user's";
  EXPECT_EQ(leftOvers(), std::vector<std::string>{});

  // A fallback folder the user's programs already share is used as it is, and stays.
  const fs::path fallback = "/tmp/quenbar-" + std::to_string(uid);
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(::chown(fallback.c_str(), uid, 65534), 0);
  const ProgramRun again =
      sandbox.run({"PATH=/usr/bin:/bin", "SUDO_USER=" + name}, {"--package=" + package.string()}, passwdLine);
  EXPECT_EQ(again.code, 0) << again.errors;
  EXPECT_TRUE(fs::exists(fallback / "mutex"));
  EXPECT_EQ(leftOvers(), std::vector<std::string>{fallback.string()});
  fs::remove_all(fallback);
  fs::remove_all(home);
}

} // namespace
} // namespace quenbar::fendrix
