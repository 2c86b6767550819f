// The share of the left column between the PC folder tree and the recorder tree.
#include "player/core/pane_rules.h"

#include <gtest/gtest.h>

namespace quenbar::player {
namespace {

TEST(FolderPaneHeight, GrowsToItsRowsWhereTheRecorderTreeHasRoom) {
  struct Case {
    const char* what;
    int available, chosen, folderNeeds, deviceNeeds, expected;
  };
  // In the third row 400 exceeds 140, so the height becomes max(140, min(400, 500 − 120)) = 380;
  // in the fourth, min(400, 300 − 200) = 100 is below 140, so the chosen height stays.
  const Case cases[] = {
      {"a tall window: every folder row whole", 700, 140, 300, 120, 300},
      {"the rows fit the chosen height: it stays", 700, 140, 120, 120, 140},
      {"the recorder tree keeps its rows; the folder tree grows as far as that leaves", 500, 140, 400, 120, 380},
      {"no room beyond the chosen height: it stays", 300, 140, 400, 200, 140},
      {"a window lower than the chosen height: all of it", 100, 140, 400, 50, 100},
      {"no height at all", 0, 140, 300, 120, 0},
  };
  // Each failure prints the row's text, naming the case that broke.
  for (const Case& c : cases)
    EXPECT_EQ(folderPaneHeight(c.available, c.chosen, c.folderNeeds, c.deviceNeeds), c.expected) << c.what;
}

} // namespace
} // namespace quenbar::player
