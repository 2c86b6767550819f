/*
 * With QUENBAR_ROOT set, these tests check that the state folders resolve under it and are
 * private, and that a symlinked folder is refused. They also check that the build tree keeps its
 * libraries in lib/ beside bin/, and that only a tree with lib/quenbar counts as installed.
 */
#include "platform/base/state_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace quenbar::base {
namespace {

TEST(StateRoot, FoldersLiveUnderTheRootAndArePrivate) {
  std::filesystem::path root = std::getenv("QUENBAR_ROOT");
  auto data = lastingDir();
  auto run = runtimeDir();
  EXPECT_EQ(data, root / "data");
  EXPECT_EQ(run, root / "run");
  struct stat st {};
  ASSERT_EQ(::stat(run.c_str(), &st), 0);
  // The mask drops the file-type bits, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(StateRoot, RefusesAFolderThatIsASymlink) {
  std::filesystem::path root = std::getenv("QUENBAR_ROOT");
  std::filesystem::create_directories(root / "elsewhere");
  // The link's target is a folder of our own, so the refusal comes from the link alone.
  std::filesystem::create_directory_symlink(root / "elsewhere", root / "link");
  EXPECT_TRUE(ensurePrivateDir(root / "link").empty());
}

TEST(StateRoot, TheBuildTreeKeepsLibrariesBesideTheExecutablesFolder) {
  EXPECT_EQ(suiteLibDir(), (executableDir() / ".." / "lib").lexically_normal());
  EXPECT_EQ(suiteDataDir(), executableDir().parent_path());
}

TEST(StateRoot, ATreeWithThePrivateLibraryFolderIsTheInstalledOne) {
  std::filesystem::path root = std::getenv("QUENBAR_ROOT");
  std::filesystem::create_directories(root / "usr/lib");
  // A plain lib/ folder is not enough; only lib/quenbar marks an installed tree.
  EXPECT_FALSE(isInstalledTree(root / "usr"));
  std::filesystem::create_directories(root / "usr/lib/quenbar");
  EXPECT_TRUE(isInstalledTree(root / "usr"));
}

} // namespace
} // namespace quenbar::base
