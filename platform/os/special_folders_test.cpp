// Tests of special folders and free space.
#include "platform/os/special_folders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/base/state_root.h"
#include "platform/os/free_space.h"

namespace quenbar::os {
namespace {
namespace fs = std::filesystem;

// Points HOME at a folder under QUENBAR_ROOT, which must be set, and clears both XDG variables.
// Each test therefore starts from the ~/Documents default.
class FoldersTest : public testing::Test {
protected:
  void SetUp() override {
    root_ = fs::path(std::getenv("QUENBAR_ROOT"));
    fs::create_directories(root_ / "home" / ".config");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");
  }
  fs::path root_;
};

// Checks the three levels in order of precedence: the default, then the file, then the environment
// variable overriding the file.
TEST_F(FoldersTest, DocumentsFolderFromEnvironmentUserDirsOrDefault) {
  EXPECT_EQ(personalFolder(), root_ / "home" / "Documents");
  // The comment line and the desktop entry must be skipped. The non-ASCII folder name must come
  // through unchanged.
  std::ofstream(root_ / "home" / ".config" / "user-dirs.dirs")
      << "# written by "
         "xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/ドキュメント\"\n";
  EXPECT_EQ(personalFolder(), root_ / "home" / "ドキュメント");
  ::setenv("XDG_DOCUMENTS_DIR", "/srv/docs", 1);
  EXPECT_EQ(personalFolder(), fs::path("/srv/docs"));
}

TEST_F(FoldersTest, TempFolderAndInstallPrefix) {
  ::setenv("TMPDIR", root_.c_str(), 1);
  // root_ is an existing folder and is accepted. A path under it that does not exist falls back to
  // /tmp.
  EXPECT_EQ(tempFolder(), root_);
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  EXPECT_EQ(tempFolder(), fs::path("/tmp"));
  // Compared with the parent of the unnormalized executable folder.
  EXPECT_EQ(installPrefix(), base::executableDir().parent_path());
}

// freeBytes gives a value for an existing folder and an empty optional for a path that does not
// exist.
TEST(FreeSpace, ReportsBytesOrNothing) {
  auto bytes = freeBytes(std::getenv("QUENBAR_ROOT"));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_GT(*bytes, 0u);
  EXPECT_FALSE(freeBytes("/no/such/folder/here").has_value());
}

} // namespace
} // namespace quenbar::os
