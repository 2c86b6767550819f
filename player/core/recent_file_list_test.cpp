// The recent-file list: what a start finds, the order a new file takes, and what is stored back.
#include "player/core/recent_file_list.h"

#include <gtest/gtest.h>

#include "player/core/settings_profile.h"

namespace quenbar::player {
namespace {

using Paths = std::vector<std::string>;

TEST(RecentFileList, TheLatestComesFirstAndFourAreKept) {
  profile::writeString(kRecentFileSection, "File1", "/rec/a.wav");
  profile::writeString(kRecentFileSection, "File2", "");
  profile::writeString(kRecentFileSection, "File3", "/rec/b.wav");
  profile::writeString(kRecentFileSection, "File4", "/rec/c.wav");
  RecentFileList list;
  list.Load();
  EXPECT_EQ(list.entries(), (Paths{"/rec/a.wav", "/rec/b.wav", "/rec/c.wav"})) << "an empty entry is no file";

  struct Step {
    const char* add;
    Paths after;
  } steps[] = {
      {"/rec/d.wav", {"/rec/d.wav", "/rec/a.wav", "/rec/b.wav", "/rec/c.wav"}},
      {"/rec/b.wav", {"/rec/b.wav", "/rec/d.wav", "/rec/a.wav", "/rec/c.wav"}}, // moves up, not twice
      {"/rec/e.wav", {"/rec/e.wav", "/rec/b.wav", "/rec/d.wav", "/rec/a.wav"}}, // the oldest drops off
      {"/rec/E.wav", {"/rec/E.wav", "/rec/e.wav", "/rec/b.wav", "/rec/d.wav"}}, // paths differ by case
  };
  for (const auto& s : steps) {
    list.add(s.add);
    EXPECT_EQ(list.entries(), s.after) << s.add;
  }
  ASSERT_TRUE(list.save());
  RecentFileList again;
  again.Load();
  EXPECT_EQ(again.entries(), steps[3].after);
}

} // namespace
} // namespace quenbar::player
