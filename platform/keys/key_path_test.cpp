// Name rules: splitting key paths and refusing malformed or too long names.
#include "platform/keys/key_path.h"

#include <gtest/gtest.h>

namespace quenbar::keys {
namespace {

TEST(KeyPath, SplitsAndChecksComponents) {
  struct Case {
    std::string path;
    Status status;
    std::size_t parts;
  };
  // Each case gives the expected status and component count. A refused path must also leave parts
  // empty.
  const Case cases[] = {
      {"", kErrorSuccess, 0},
      {"Software", kErrorSuccess, 1},
      {"Software\\Quenbar\\Vossdel", kErrorSuccess, 3},
      {"Software\\Quenbar\\", kErrorSuccess, 2}, // one trailing separator is tolerated
      {"Rows\\B-610/930", kErrorSuccess, 2},     // "/" is part of a name
      {"\\Software", kErrorInvalidParameter, 0},
      {"Software\\\\Quenbar", kErrorInvalidParameter, 0},
      {"Software\\\\", kErrorInvalidParameter, 0},
      {"\\", kErrorInvalidParameter, 0},
      {std::string("Soft\0ware", 9), kErrorInvalidParameter, 0},
      {std::string(255, 'k'), kErrorSuccess, 1},
      {std::string(256, 'k'), kErrorInvalidParameter, 0},
      {"a\\" + std::string(256, 'k'), kErrorInvalidParameter, 0},
  };
  // Failure messages show only the first 40 characters, so the 256-character cases stay readable.
  for (const Case& c : cases) {
    std::vector<std::string_view> parts;
    EXPECT_EQ(splitKeyPath(c.path, parts), c.status) << c.path.substr(0, 40);
    EXPECT_EQ(parts.size(), c.parts) << c.path.substr(0, 40);
  }
}

// 255 three-byte sequences are 765 bytes but 255 characters, so they pass. One more sequence makes
// 256 characters and is refused, though a byte count would have refused both.
TEST(KeyPath, LengthsCountCharactersNotBytes) {
  std::string kana;
  for (int i = 0; i < 255; ++i) kana += "\xef\xbe\x8c"; // half-width katakana, 3 bytes each
  std::vector<std::string_view> parts;
  EXPECT_EQ(splitKeyPath(kana, parts), kErrorSuccess);
  EXPECT_EQ(splitKeyPath(kana + "\xef\xbe\x8c", parts), kErrorInvalidParameter);
}

TEST(KeyPath, ValueNames) {
  EXPECT_EQ(checkValueName(""), kErrorSuccess);
  // 16383 is kMaxValueNameLength: the limit itself passes and one more character fails.
  EXPECT_EQ(checkValueName(std::string(16383, 'v')), kErrorSuccess);
  EXPECT_EQ(checkValueName(std::string(16384, 'v')), kErrorInvalidParameter);
  EXPECT_EQ(checkValueName(std::string("a\0b", 3)), kErrorInvalidParameter);
}

// Only the ASCII letters change. The multibyte sequence keeps its bytes and only the trailing A
// becomes a.
TEST(KeyPath, FoldsAsciiOnly) {
  EXPECT_EQ(foldName("SOFTWARE\\Quenbar"), "software\\quenbar");
  EXPECT_EQ(foldName("\xef\xbe\x8c"
                     "A"),
            "\xef\xbe\x8c"
            "a");
}

} // namespace
} // namespace quenbar::keys
