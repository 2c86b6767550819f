// Folder creation: every folder made is synced into its parent, and nothing else is synced.
#include "player/core/durable_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <vector>

#include "platform/base/state_root.h"

namespace quenbar::player {
namespace {
namespace fs = std::filesystem;

// Guards g_synced, because the observer runs on whichever thread syncs while the test reads from
// its own.
std::mutex g_mutex;
std::vector<fs::path> g_synced;

// The observer installed in SetUp: it notes each folder that syncFolder is about to sync.
void record(const fs::path& dir) {
  std::lock_guard lock(g_mutex);
  g_synced.push_back(dir);
}

class DurableFolders : public testing::Test {
protected:
  // Each test gets a fresh folder named after itself under lastingDir(). The record is cleared
  // before the observer is installed, so syncs left over from an earlier test are not counted.
  void SetUp() override {
    base_ = base::lastingDir() / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base_);
    fs::create_directories(base_);
    g_synced.clear();
    setFolderSyncObserver(&record);
  }
  // Removing the observer keeps later code from writing into g_synced once the fixture is gone.
  void TearDown() override { setFolderSyncObserver(nullptr); }
  // Returns and clears the record, so each check sees only the syncs since the previous one.
  std::vector<fs::path> synced() {
    std::lock_guard lock(g_mutex);
    auto out = g_synced;
    g_synced.clear();
    return out;
  }
  fs::path base_;
};

TEST_F(DurableFolders, EachFolderMadeIsSyncedIntoItsParentFromTheTopDown) {
  std::error_code ec;
  // The trailing separator of a transfer folder names the same folder.
  ASSERT_TRUE(makeFolders((base_ / "a" / "b" / "c").string() + "/", ec)) << ec.message();
  EXPECT_TRUE(fs::is_directory(base_ / "a" / "b" / "c"));
  // Only the parents of the three new folders are synced, from the top down; c itself is not.
  EXPECT_EQ(synced(), (std::vector<fs::path>{base_, base_ / "a", base_ / "a" / "b"}));

  // Nothing new: nothing synced.
  EXPECT_TRUE(makeFolders(base_ / "a" / "b" / "c", ec));
  // create_directory on an existing folder returns false with no error, and makeFolder returns
  // before it syncs anything.
  EXPECT_FALSE(makeFolder(base_ / "a", ec));
  EXPECT_FALSE(ec);
  EXPECT_TRUE(synced().empty());

  // One more below an existing one.
  EXPECT_TRUE(makeFolders(base_ / "a" / "d", ec));
  EXPECT_TRUE(makeFolder(base_ / "a" / "d" / "e", ec));
  // makeFolders syncs a for d, then makeFolder syncs d for e.
  EXPECT_EQ(synced(), (std::vector<fs::path>{base_ / "a", base_ / "a" / "d"}));
}

TEST_F(DurableFolders, AFileInTheWayFailsAndMakesNothing) {
  std::ofstream(base_ / "file") << "x";
  std::error_code ec;
  // The status walk meets the file and fails with not_a_directory before it makes anything.
  EXPECT_FALSE(makeFolders(base_ / "file" / "sub", ec));
  EXPECT_TRUE(ec);
  EXPECT_FALSE(makeFolders(base_ / "file", ec));
  EXPECT_TRUE(ec);
  // The parent is missing, so create_directory fails and makeFolder returns before its sync.
  EXPECT_FALSE(makeFolder(base_ / "missing" / "sub", ec));
  EXPECT_TRUE(ec);
  EXPECT_TRUE(synced().empty());
}

} // namespace
} // namespace quenbar::player
