// Tests of the shared tables' line files: a rewrite replaces the table whole or not at all.
#include "platform/win/file_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace quenbar::win::detail {
namespace {

namespace fs = std::filesystem;

class LineFile : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quenbar-lines-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(LineFile, RewriteReplacesTheLinesAndLeavesNoTemporaryFile) {
  const fs::path table = dir_ / "messages";
  ASSERT_TRUE(writeLines(table, {"one", "two"}));
  ASSERT_TRUE(writeLines(table, {"three"}));
  EXPECT_EQ(readLines(table), std::vector<std::string>{"three"});
  EXPECT_FALSE(fs::exists(dir_ / "messages.tmp"));
}

TEST_F(LineFile, FailedRenameReportsFailureAndRemovesTheTemporaryCopy) {
  // A table name taken by a non-empty folder: the rename cannot replace it.
  const fs::path table = dir_ / "messages";
  fs::create_directory(table);
  std::ofstream(table / "keep") << "x";
  EXPECT_FALSE(writeLines(table, {"line"}));
  EXPECT_FALSE(fs::exists(dir_ / "messages.tmp"));
  EXPECT_TRUE(fs::exists(table / "keep"));
}

TEST_F(LineFile, FieldsSurviveTheEscapeWhateverTheyHold) {
  for (std::string text : {"", "plain", "tab\there", "cr\rlf\n", "100%", "%41 not a code"}) {
    std::string line = escapeField(text) + "\t" + escapeField("second");
    auto fields = splitFields(line);
    ASSERT_EQ(fields.size(), 2u) << text;
    EXPECT_EQ(unescapeField(fields[0]), text);
    EXPECT_EQ(unescapeField(fields[1]), "second");
  }
}

} // namespace
} // namespace quenbar::win::detail
