// Tests of the code page conversions.
#include "platform/text/codepage.h"

#include <gtest/gtest.h>

namespace quenbar::text {
namespace {

// Every Shift-JIS conversion below goes through iconv's CP932 converter. Without it, the
// converters keep only ASCII, so a failure here explains failures in the tests that follow.
TEST(CodePage, Cp932IsAvailable) {
  ASSERT_TRUE(shiftJisAvailable()) << "glibc iconv lacks CP932 (gconv modules)";
}

// CP932 stores each half-width katakana as one byte. The 18 characters of this text, its three
// ASCII spaces included, therefore encode to 18 bytes, and decoding them must give back the same
// UTF-8.
TEST(CodePage, HalfWidthKatakanaRoundTripsAsSingleBytes) {
  const std::string utf8 = "ﾌｧｲﾙ ｦ ｿｳｼﾝ ｼﾏｽ｡ﾟﾞ";
  auto sjis = utf8ToShiftJis(utf8);
  ASSERT_TRUE(sjis.has_value());
  EXPECT_EQ(sjis->size(), 18u);                            // each half-width katakana is one byte
  EXPECT_EQ(static_cast<unsigned char>((*sjis)[0]), 0xCC); // ﾌ
  EXPECT_EQ(shiftJisToUtf8(*sjis), utf8);
}

TEST(CodePage, ShiftJisKnownBytes) {
  struct Case {
    std::string sjis;
    std::string utf8;
  } cases[] = {
      {"\x98\x5E\x89\xB9", "録音"},
      {"\x83\x74\x83\x40\x83\x43\x83\x8B", "ファイル"},
      {"DSS_FLDA", "DSS_FLDA"},
      {"\x81\x60", "～"}, // CP932 maps the wave dash to the full-width tilde
      {"\x5C", "\\"},
  };
  // Each pair is checked in both directions, so a mapping that decodes but does not encode back to
  // the same bytes fails. The ASCII cases show that bytes below 0x80 pass through unchanged.
  for (const Case& c : cases) {
    EXPECT_EQ(shiftJisToUtf8(c.sjis), c.utf8);
    auto back = utf8ToShiftJis(c.utf8);
    ASSERT_TRUE(back.has_value()) << c.utf8;
    EXPECT_EQ(*back, c.sjis);
  }
}

TEST(CodePage, BadShiftJisBytesBecomeReplacementCharacters) {
  // 0x81 as a lone lead byte at the end, 0xFF never valid; the rest survives.
  EXPECT_EQ(shiftJisToUtf8("A\xFF"
                           "B\x81"),
            "A\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
  // The embedded NUL is passed by building the string with an explicit length of 3. Whatever the
  // replacement does with the broken pair, the output must still be valid UTF-8.
  EXPECT_TRUE(isValidUtf8(shiftJisToUtf8(std::string("\x82\x00\x82", 3))));
}

TEST(CodePage, UnmappableOrInvalidUtf8IsRefusedOrReplaced) {
  // An emoji has no CP932 form, and a lone 0xC3 is cut-off UTF-8, so the strict converter refuses
  // both. The lossy one writes one '?' per whole sequence: the four emoji bytes become a single
  // '?', while the cut-off 0xC3 skips one byte.
  EXPECT_FALSE(utf8ToShiftJis("emoji \xF0\x9F\x98\x80").has_value());
  EXPECT_FALSE(utf8ToShiftJis("bad \xC3").has_value());
  EXPECT_EQ(utf8ToShiftJisLossy("a\xF0\x9F\x98\x80"
                                "b"),
            "a?b");
  EXPECT_EQ(utf8ToShiftJisLossy("x\xC3"), "x?");
}

TEST(CodePage, Utf16RoundTripWithSurrogatesAndLoneHalves) {
  std::u16string u16 = u"録音 ﾃｽﾄ \U0001F600";
  std::string utf8 = utf16ToUtf8(u16);
  EXPECT_EQ(utf8, "録音 ﾃｽﾄ \xF0\x9F\x98\x80");
  EXPECT_EQ(utf8ToUtf16(utf8), u16);
  // The lead surrogate is followed by 'b' and the trailing surrogate comes last, so neither has a
  // partner. Each becomes U+FFFD, and the letters stay.
  std::u16string lone = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00)};
  EXPECT_EQ(utf16ToUtf8(lone), "a\xEF\xBF\xBD"
                               "b\xEF\xBF\xBD");
  // The sequence decodes to 0, which is below the three-byte minimum 0x800, so it fails. A failed
  // decode skips only one byte, and each following 0x80 fails alone, which gives three U+FFFD.
  EXPECT_EQ(utf8ToUtf16("\xE0\x80\x80"), std::u16string(3, char16_t(0xFFFD))); // overlong
}

TEST(CodePage, Utf8Validation) {
  EXPECT_TRUE(isValidUtf8("plain ﾃｽﾄ"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));         // overlong '/'
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80")); // above U+10FFFF
}

} // namespace
} // namespace quenbar::text
