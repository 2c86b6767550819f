// The string table keeps one text per id, in id order, with its texts as the player shows them.
#include "player/res/player_strings.h"

#include <gtest/gtest.h>

#include <set>

namespace quenbar::player {

TEST(PlayerStrings, IdsAreUniqueAndOrdered) {
  unsigned last = 0;
  for (const auto& e : playerStringEntries()) {
    EXPECT_GT(e.id, last) << "out of order or repeated: " << e.id;
    ASSERT_NE(e.text, nullptr);
    last = e.id;
  }
}

TEST(PlayerStrings, HalfWidthKatakanaIsKept) {
  // U+FF8C U+FF6B U+FF99 U+FF80 U+FF9E U+FF70: the half-width forms, not their full-width equivalents.
  EXPECT_EQ(playerStrings().load(61458), "A \xEF\xBE\x8C\xEF\xBD\xAB\xEF\xBE\x99\xEF\xBE\x80\xEF\xBE\x9E\xEF\xBD\xB0");
  EXPECT_EQ(playerStrings().load(10002), "エラー");
  EXPECT_EQ(playerStrings().load(1), "");
}

} // namespace quenbar::player
