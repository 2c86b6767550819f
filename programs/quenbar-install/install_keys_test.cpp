// The install step writes every row the player needs, and running it again changes nothing.
#include "programs/quenbar-install/install_keys.h"

#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "platform/base/state_root.h"
#include "quenbar/version.h"

// Declared here so that posix_spawn below can hand the test's own environment to the spawned
// installer.
extern char** environ;

namespace quenbar::install {
namespace {

// For each row that installRows gives, opens its key in the machine hive for reading and checks
// its value: Dword rows against row.number, all others as strings against expandRowText with the
// same prefix the test wrote, so the expected text follows the prefix. An ASSERT failing here
// returns from this helper only, which skips the remaining rows.
void expectRows(const std::filesystem::path& prefix) {
  for (const InstallRow& row : installRows()) {
    keys::Key k;
    ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, row.key, keys::Access::Read, k), keys::kErrorSuccess) << row.key;
    if (row.type == keys::ValueType::Dword) {
      std::uint32_t v = 0;
      EXPECT_EQ(k.readDword(row.value, v), keys::kErrorSuccess) << row.value;
      EXPECT_EQ(v, row.number);
    } else {
      std::string v;
      EXPECT_EQ(k.readString(row.value, v), keys::kErrorSuccess) << row.value;
      EXPECT_EQ(v, expandRowText(row, prefix));
    }
  }
}

// Both writes use the same prefix and must succeed; reading back afterwards shows the repeat left
// the rows as the first write made them. Writability is on only around the writes, so every read
// runs with the machine hive read-only.
TEST(InstallKeys, WritesThePlayersInstallationValuesAndIsSafeToRepeat) {
  // The space is kept as it is: Path must read back as exactly this string. No lib/quenbar folder
  // exists under this prefix, so Path is the prefix itself and HelpPath is prefix plus "/help",
  // unlike the next test, which creates that folder.
  const std::filesystem::path prefix = "/opt/quenbar tree";
  keys::setMachineWritable(true);
  std::string err;
  ASSERT_EQ(writeInstallKeys(prefix, &err), keys::kErrorSuccess) << err;
  ASSERT_EQ(writeInstallKeys(prefix, &err), keys::kErrorSuccess) << err;
  keys::setMachineWritable(false);
  expectRows(prefix);

  keys::Key lang;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Quenbar\\Vossdel\\Install\\Languages",
                          keys::Access::Read, lang),
            keys::kErrorSuccess);
  std::uint32_t language = 0;
  ASSERT_EQ(lang.readDword("Language", language), keys::kErrorSuccess);
  EXPECT_NE(language & 0x10, 0u); // the Japanese installation
  std::uint32_t n = 0;
  // Exactly one value under Languages, so the second write added no further value beside Language.
  ASSERT_EQ(lang.valueCount(n), keys::kErrorSuccess);
  EXPECT_EQ(n, 1u);
  keys::Key dirs;
  ASSERT_EQ(
      keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Quenbar\\Vossdel\\Directories", keys::Access::Read, dirs),
      keys::kErrorSuccess);
  std::string path;
  ASSERT_EQ(dirs.readString("Path", path), keys::kErrorSuccess);
  EXPECT_EQ(path, "/opt/quenbar tree");
  ASSERT_EQ(dirs.readString("HelpPath", path), keys::kErrorSuccess);
  EXPECT_EQ(path, "/opt/quenbar tree/help");

  // The browser version that picks the player's real tooltips: present, and not a "4" version.
  keys::Key ie;
  ASSERT_EQ(keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Microsoft\\Internet Explorer", keys::Access::Read, ie),
            keys::kErrorSuccess);
  std::string version;
  ASSERT_EQ(ie.readString("Version", version, 260), keys::kErrorSuccess);
  EXPECT_FALSE(version.empty());
  // Only the first character is checked: a version starting with "4" fails, and any other
  // non-empty text passes.
  EXPECT_NE(version.front(), '4');
}

// The installed tree: the player's program folder is its private library folder (where "VSL.exe"
// lies), the help is with its data.
TEST(InstallKeys, AnInstalledTreeNamesItsProgramFolderAndItsSharedHelp) {
  // Creating lib/quenbar makes this prefix look like an installed tree: Path then names that
  // library folder and HelpPath moves under share/quenbar/help.
  const std::filesystem::path prefix = base::lastingDir() / "usr";
  std::filesystem::create_directories(prefix / "lib/quenbar");
  keys::setMachineWritable(true);
  std::string err;
  ASSERT_EQ(writeInstallKeys(prefix, &err), keys::kErrorSuccess) << err;
  keys::setMachineWritable(false);
  keys::Key dirs;
  ASSERT_EQ(
      keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Quenbar\\Vossdel\\Directories", keys::Access::Read, dirs),
      keys::kErrorSuccess);
  std::string path;
  ASSERT_EQ(dirs.readString("Path", path), keys::kErrorSuccess);
  EXPECT_EQ(path, (prefix / "lib/quenbar").string());
  ASSERT_EQ(dirs.readString("HelpPath", path), keys::kErrorSuccess);
  EXPECT_EQ(path, (prefix / "share/quenbar/help").string());
}

// A program's first start writes the keys when they are missing and leaves keys already there.
TEST(InstallKeys, TheFirstStartWritesMissingKeysAndKeepsExistingOnes) {
  // With no keys written yet, the rows come from the tree that holds the test's own executable
  // folder, and writability is off again once the call returns.
  ASSERT_TRUE(ensureInstallKeys());
  EXPECT_FALSE(keys::machineWritable());
  expectRows(base::executableDir().parent_path());

  // Keys now name another tree; the ensureInstallKeys call below must keep them, as expectRows
  // with "/opt/elsewhere" shows.
  keys::setMachineWritable(true);
  std::string err;
  ASSERT_EQ(writeInstallKeys("/opt/elsewhere", &err), keys::kErrorSuccess) << err;
  keys::setMachineWritable(false);
  ASSERT_TRUE(ensureInstallKeys());
  expectRows("/opt/elsewhere");
}

// After an update the tree's keys take the new version (the player's About box shows it); the other
// values, and the keys of another tree, stay.
TEST(InstallKeys, AnUpdatedTreeTakesItsNewVersion) {
  ASSERT_TRUE(ensureInstallKeys());
  // Each call switches writability on for one createKey and setString only, so every
  // ensureInstallKeys below starts with the hive read-only.
  auto setValue = [](const char* key, const char* value, const std::string& text) {
    keys::setMachineWritable(true);
    keys::Key k;
    ASSERT_EQ(keys::createKey(keys::Hive::LocalMachine, key, keys::Access::Write, k), keys::kErrorSuccess);
    ASSERT_EQ(k.setString(value, text), keys::kErrorSuccess);
    keys::setMachineWritable(false);
  };
  auto value = [](const char* key, const char* name) {
    keys::Key k;
    std::string text;
    EXPECT_EQ(keys::openKey(keys::Hive::LocalMachine, key, keys::Access::Read, k), keys::kErrorSuccess);
    EXPECT_EQ(k.readString(name, text), keys::kErrorSuccess);
    return text;
  };
  const char* install = "SOFTWARE\\Quenbar\\Vossdel\\Install";
  const char* dirs = "SOFTWARE\\Quenbar\\Vossdel\\Directories";
  // An old version under the keys of this same tree is replaced by QUENBAR_VERSION, while the
  // changed HelpPath is kept.
  setValue(install, "Version", "1.9.0");
  setValue(dirs, "HelpPath", "/somewhere/help");
  ASSERT_TRUE(ensureInstallKeys());
  EXPECT_FALSE(keys::machineWritable());
  EXPECT_EQ(value(install, "Version"), QUENBAR_VERSION);
  EXPECT_EQ(value(dirs, "HelpPath"), "/somewhere/help");

  // Once Path names another tree, the old "1.9.0" stays: only the keys of the running tree take
  // the new version.
  setValue(dirs, "Path", "/opt/elsewhere");
  setValue(install, "Version", "1.9.0");
  ASSERT_TRUE(ensureInstallKeys());
  EXPECT_EQ(value(install, "Version"), "1.9.0");
}

TEST(InstallKeys, RefusedWhileTheMachineHiveIsReadOnly) {
  std::string err;
  // Without setMachineWritable(true) the write is refused, and err names the key it failed on,
  // which must contain "Directories".
  EXPECT_EQ(writeInstallKeys("/x", &err), keys::kErrorAccessDenied);
  EXPECT_NE(err.find("Directories"), std::string::npos);
}

TEST(InstallKeys, TheProgramWritesKeysForItsOwnTree) {
  // The installer is found at ../bin from the test's folder; lexically_normal folds the "..".
  std::string program = (base::executableDir() / ".." / "bin" / "quenbar-install").lexically_normal().string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0) << program;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  keys::Key dirs;
  ASSERT_EQ(
      keys::openKey(keys::Hive::LocalMachine, "SOFTWARE\\Quenbar\\Vossdel\\Directories", keys::Access::Read, dirs),
      keys::kErrorSuccess);
  std::string path;
  ASSERT_EQ(dirs.readString("Path", path), keys::kErrorSuccess);
  // equivalent compares by file identity, so a path that differs only in spelling, such as one
  // with "..", still matches.
  EXPECT_TRUE(std::filesystem::equivalent(path, base::executableDir() / "..")) << path;
  expectRows(path);
}

} // namespace
} // namespace quenbar::install
