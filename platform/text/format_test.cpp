// Tests of literal placeholder substitution.
#include "platform/text/format.h"

#include <gtest/gtest.h>

namespace quenbar::text {
namespace {

TEST(Substitute, ReplacesPlaceholdersLiterally) {
  struct Case {
    const char* pattern;
    std::initializer_list<std::string_view> args;
    const char* expected;
  } cases[] = {
      {"%s に接続しました", {"BK-610PC"}, "BK-610PC に接続しました"},
      {"a %s b", {"%n%s"}, "a %n%s b"}, // an argument is never scanned
      {"%s%s", {"%s", "x"}, "%sx"},
      {"%d files, %ld bytes", {"3", "1024"}, "3 files, 1024 bytes"},
      {"100%% done", {}, "100% done"},
      {"%n %x %", {"unused"}, "%n %x %"},   // other sequences stay as they are
      {"%s and %s", {"one"}, "one and %s"}, // too few arguments: the rest stays
      {"", {"x"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(substitute(c.pattern, c.args), c.expected) << c.pattern;
}

TEST(Substitute, TextFromATableIsNeverAFormat) {
  // A pattern taken from a file with printf conversions that would read or write memory.
  std::string fromFile = "%p%n%s%99999d";
  EXPECT_EQ(substitute(fromFile, "ok"), "%p%nok%99999d");
}

} // namespace
} // namespace quenbar::text
