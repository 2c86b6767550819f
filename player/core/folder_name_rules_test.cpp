// The naming rules of the folder and file name dialog.
#include "player/core/folder_name_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

TEST(FolderNameRules, ForbiddenCharacters) {
  EXPECT_EQ(stripForbiddenChars("a;b", false), "ab");
  EXPECT_EQ(stripForbiddenChars("\\/:,;*?\"<>|x", false), "x");
  EXPECT_EQ(stripForbiddenChars("v1.2", false), "v1.2");
  EXPECT_EQ(stripForbiddenChars("v1.2", true), "v12");
  EXPECT_EQ(stripForbiddenChars("会議ﾒﾓ", true), "会議ﾒﾓ"); // multi-byte texts stay whole
  EXPECT_FALSE(hasForbiddenChars("会議ﾒﾓ", true));
  EXPECT_TRUE(hasForbiddenChars("a|b", false));
}

// The in-place rename's check names the first character of its order, not of the text; a comma
// is refused like a colon, a semicolon is not among them.
TEST(FolderNameRules, ValidateNameNamesTheFirstForbiddenCharacterOfItsOrder) {
  struct Case {
    const char* text;
    unsigned id;
    char offending;
  } cases[] = {{"", 61571, 0},        {"会議", 0, 0}, {"a,b", 61570, ','}, {"a:b", 61570, ':'}, {"|a\\b", 61570, '\\'},
               {"x?y/z", 61570, '/'}, {"a;b", 0, 0},  {"<>", 61570, '<'},  {"q\"", 61570, '"'}, {"..", 0, 0}};
  for (const auto& c : cases) {
    const NameCheck r = validateNameText(c.text);
    EXPECT_EQ(r.stringId, c.id) << c.text;
    EXPECT_EQ(r.offending, c.offending) << c.text;
  }
}

TEST(FolderNameRules, CheckedNames) {
  const char* root = std::getenv("QUENBAR_ROOT");
  fs::path dir = (root ? fs::path(root) : fs::temp_directory_path()) / "name_rules";
  fs::remove_all(dir);
  fs::create_directories(dir / "taken");
  std::ofstream(dir / "rec.wav") << "x";
  const std::array<std::string, 5> reserved = {"ﾌｫﾙﾀﾞA", "ﾌｫﾙﾀﾞB", "ﾌｫﾙﾀﾞC", "ｽｹｼﾞｭｰﾙ", "ﾚｺｰﾃﾞｨﾝｸﾞ"};
  EXPECT_EQ(checkFolderName("", dir, reserved), 61571u);
  EXPECT_EQ(checkFolderName("ﾌｫﾙﾀﾞB", dir, reserved), 61787u);
  EXPECT_EQ(checkFolderName("taken", dir, reserved), 61784u);
  EXPECT_EQ(checkFolderName("rec.wav", dir, reserved), 61784u); // a file of that name is taken too
  EXPECT_EQ(checkFolderName("..", dir, reserved), 61784u);
  EXPECT_EQ(checkFolderName("new", dir, reserved), 0u);
  EXPECT_EQ(checkFileName("rec", "old", dir), 11079u);
  EXPECT_EQ(checkFileName("rec", "rec", dir), 0u); // unchanged: nothing to do
  EXPECT_EQ(checkFileName("", "old", dir), 0u);
  EXPECT_EQ(checkFileName("fresh", "old", dir), 0u);
  fs::remove_all(dir);
}

} // namespace
} // namespace quenbar::player
