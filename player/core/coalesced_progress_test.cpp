// The progress hand-over: one waiting hand-over however fast the worker reports, and the latest
// of each value when the window thread takes them.
#include "player/core/coalesced_progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

using namespace quenbar::player;

TEST(CoalescedProgress, OneHandOverWaitsAndTakesTheLatestOfEachValue) {
  CoalescedProgress progress;
  EXPECT_TRUE(progress.setFolderText("'A' へ"));
  EXPECT_FALSE(progress.setFileText("KQ_A0001.wav"));
  for (int p = 0; p <= 100; ++p) EXPECT_FALSE(progress.setPercent(p));
  EXPECT_FALSE(progress.setRemainText("残り 0 KB"));
  EXPECT_FALSE(progress.setFileText("KQ_A0002.wav"));
  EXPECT_FALSE(progress.setPercent(3));

  ProgressChanges taken = progress.take();
  EXPECT_EQ(taken.folderText, "'A' へ");
  EXPECT_EQ(taken.fileText, "KQ_A0002.wav");
  EXPECT_EQ(taken.percent, 3);
  EXPECT_EQ(taken.remainText, "残り 0 KB");

  // Nothing changed: nothing to show. A change after the take asks for a hand-over again, and
  // brings only what changed.
  taken = progress.take();
  EXPECT_FALSE(taken.fileText || taken.folderText || taken.remainText || taken.percent);
  EXPECT_TRUE(progress.setPercent(4));
  taken = progress.take();
  EXPECT_EQ(taken.percent, 4);
  EXPECT_FALSE(taken.fileText || taken.folderText || taken.remainText);
}

// A worker reporting as fast as it can while the window thread takes whenever it is handed over
// to: every hand-over asked for is taken, and the last take shows the last file at 100%.
TEST(CoalescedProgress, AFastWorkerEndsShowingItsLastFileWhole) {
  CoalescedProgress progress;
  std::atomic<int> handOvers{0};
  std::atomic<bool> done{false};
  std::string file;
  int percent = -1;
  std::thread window([&] {
    for (;;) {
      const bool finished = done.load();
      if (handOvers.load() > 0) {
        handOvers.fetch_sub(1);
        ProgressChanges c = progress.take();
        if (c.fileText) file = *c.fileText;
        if (c.percent) percent = *c.percent;
      } else if (finished) {
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int f = 1; f <= 300; ++f) {
    if (progress.setFileText("KQ_A" + std::to_string(f) + ".wav")) handOvers.fetch_add(1);
    for (int p = 1; p <= 100; ++p)
      if (progress.setPercent(p)) handOvers.fetch_add(1);
  }
  done = true;
  window.join();
  EXPECT_LE(handOvers.load(), 0);
  EXPECT_EQ(file, "KQ_A300.wav");
  EXPECT_EQ(percent, 100);
}

} // namespace
