// Tests of string tables.
#include "platform/text/string_table.h"

#include <gtest/gtest.h>

namespace quenbar::text {
namespace {

constexpr StringEntry kEntries[] = {
    {100, "ﾌｧｲﾙ"},
    {101, "録音中です"},
    {102, nullptr},
    {100, "second entry for 100"},
};

TEST(StringTable, LoadsByIdAndAnswersEmptyForMissing) {
  StringTable table(kEntries);
  EXPECT_EQ(table.load(100), "ﾌｧｲﾙ"); // the first entry of an id wins
  EXPECT_EQ(table.load(101), "録音中です");
  EXPECT_TRUE(table.has(102));
  EXPECT_EQ(table.load(102), "");
  EXPECT_FALSE(table.has(103));
  EXPECT_EQ(table.load(103), "");
  EXPECT_EQ(table.size(), 3u);
}

} // namespace
} // namespace quenbar::text
