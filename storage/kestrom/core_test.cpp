// Identification tables, ids, the version text, result maps and the vendor length rules.
#include "storage/kestrom/core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage/kestrom/kestrom_result.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom {
namespace {

// Packs the four tag characters in the order that isRestorable compares against, with the first
// character highest.
std::uint32_t tagFrom(const char* t) {
  return readU32(reinterpret_cast<const std::uint8_t*>(t), true);
}

std::vector<std::uint8_t> id24(std::string text) {
  // Pads with blanks to the 24 identification bytes that the checks read.
  text.resize(24, ' ');
  return {text.begin(), text.end()};
}

TEST(Identification, ScanKindAndRtSeriesKind) {
  struct Case {
    const char* id;
    std::optional<int> scan;
    std::optional<int> rt;
    bool family;
  };
  // "QUENBAR DVR ZETA" and "QUENBAR DVRX" carry the generic prefix but a non-blank tail that
  // matches no family, so every check rejects them; "RT-5 PLUS" still matches both by prefix and
  // by its first 16 characters.
  const Case cases[] = {
      {"QUENBAR DVR", DVRKIND_GENERIC, std::nullopt, false},
      {"QUENBAR DVR RT-5", DVRKIND_RT5, DVRKIND_RT5, true},
      {"QUENBAR DVR RT-5 PLUS", DVRKIND_RT5, DVRKIND_RT5, true},
      {"QUENBAR DVR RT SERIES", DVRKIND_RTSERIES, DVRKIND_RTSERIES, true},
      {"QUENBAR DVR LOXA-1", DVRKIND_LOXA, DVRKIND_LOXA, true},
      {"QUENBAR DVR ZETA", std::nullopt, std::nullopt, false}, // the folder test decides
      {"QUENBAR DVRX", std::nullopt, std::nullopt, false},
      {"OTHERCO  DISK", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto id = id24(c.id);
    EXPECT_EQ(scanKind(id), c.scan);
    EXPECT_EQ(rtSeriesKind(id), c.rt);
    EXPECT_EQ(isRt5Family(id), c.family);
  }
  // "QUENBAR DVR" followed by a NUL rather than blanks is not the generic recorder.
  auto withNul = id24("QUENBAR DVR");
  // Byte 15 falls in the tail after the 11-character generic prefix, so this NUL breaks the
  // all-blank rule.
  withNul[15] = 0;
  EXPECT_EQ(scanKind(withNul), std::nullopt);
}

TEST(Identification, ModelIds) {
  auto model = [](const char* s) {
    // The buffer is zero-filled, so a short model such as "RT-5" is followed by NULs and the empty
    // model is all zeros.
    std::vector<std::uint8_t> m(8, 0);
    std::memcpy(m.data(), s, std::min<std::size_t>(8, std::strlen(s)));
    return m;
  };
  EXPECT_TRUE(isRt5Model(model("RT-X0123")));
  EXPECT_TRUE(isRt5Model(model("RT-5")));
  EXPECT_TRUE(isRt5Model(model("LOXA")));
  // "RT-6" shares only "RT-" with the table entries.
  EXPECT_FALSE(isRt5Model(model("RT-6")));
  EXPECT_FALSE(isRt5Model(model("")));
}

TEST(Ids, AuthorId) {
  struct Case {
    const char* text;
    const char* sent; // nullptr: refused
  };
  // In the last row 0xE9 is the 16th character, still inside the window, so the id is refused; the
  // empty text gives sixteen blanks.
  const Case cases[] = {
      {"ABCD EFGHI", "ABCD            "},
      {"Ab_9", "Ab_9            "},
      {"ABCDEFGHIJKLMNOPQRS", "ABCDEFGHIJKLMNOP"},
      {"", "                "},
      {"AB-C", nullptr},
      {"ABCDEFGHIJKLMNO\xE9", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto id = buildAuthorId(c.text);
    if (c.sent == nullptr) {
      EXPECT_FALSE(id.has_value());
    } else {
      ASSERT_TRUE(id.has_value());
      EXPECT_EQ(std::string(id->begin(), id->end()), c.sent);
    }
  }
}

TEST(Ids, SerialIdBuildAndCopy) {
  struct Case {
    const char* text;
    int length;
    int result;
    const char* record; // bytes 1..15 when accepted
  };
  // 0x104 is accepted as 4. "AB12XYZ" with 3 copies three characters, and "AB 12" stops at the
  // blank while byte 0 still holds 5.
  const Case cases[] = {
      {"AB12", 4, 0, "AB12           "},        {"AB12", 0x104, 0, "AB12           "}, // only the low byte counts
      {"AB12XYZ", 3, 0, "AB1            "},     {"AB 12", 5, 0, "AB             "},
      {"A-12", 4, SPTIERR_BAD_ID, nullptr},     {"AB12", 16, SPTIERR_BAD_LENGTH, nullptr},
      {"AB12", 0, SPTIERR_BAD_LENGTH, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::uint8_t, 16> record{};
    EXPECT_EQ(buildSerialId(c.text, c.length, &record), c.result);
    if (c.record != nullptr) {
      // Byte 0 holds the masked length, not the number of characters copied.
      EXPECT_EQ(record[0], c.length & 0xFF);
      EXPECT_EQ(std::string(record.begin() + 1, record.end()), c.record);
    }
  }

  std::array<std::uint8_t, 16> record{};
  buildSerialId("SN42", 4, &record);
  char out[20];
  // Prefilled with 'x' so that a missing terminator would break the string comparison.
  std::memset(out, 'x', sizeof out);
  int length = 10;
  copySerialId(record, out, &length);
  EXPECT_EQ(length, 4);
  EXPECT_STREQ(out, "SN42");
  // A shorter request truncates both the copy and the reported length.
  length = 2;
  copySerialId(record, out, &length);
  EXPECT_EQ(length, 2);
  EXPECT_STREQ(out, "SN");
  // Bytes 1-15 then hold "SN42" and eleven blanks, and all fifteen are copied.
  record[0] = 200; // a count past the record is held to 15
  length = 100;
  copySerialId(record, out, &length);
  EXPECT_EQ(length, 15);
}

TEST(FirmwareText, Parse) {
  struct Case {
    const char* text;
    int major;
    int minor;
  };
  // "123456789.1" gives 12345678 because only the first eight bytes are parsed and they hold no
  // point; the empty text is all zeros and gives 0 and 0.
  const Case cases[] = {
      {"VAB01.23", 1, 23}, {"vxy12.05", 12, 5},          {"2.5", 2, 5}, {"10.20.30", 10, 20}, {"7", 7, 0},
      {"", 0, 0},          {"123456789.1", 12345678, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::uint8_t, 12> text{};
    std::memcpy(text.data(), c.text, std::min<std::size_t>(12, std::strlen(c.text)));
    const FirmwareVersion v = parseFirmwareVersion(text);
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
  }
  // Bytes 8-9 are 0x34 and 0x12; the expected 0x1234 shows that the low byte comes first.
  std::array<std::uint8_t, 12> text{'V', 'X', 'X', '0', '3', '.', '0', '4', 0x34, 0x12, 0, 0};
  EXPECT_EQ(parseFirmwareVersion(text).extra, 0x1234);
}

TEST(Tags, OnlyTheListedTagsCanBeRestored) {
  for (const char* t : {"BUTN", "COMM", "CUS1", "CUS2", "DEAL", "FOLD", "JOBD", "QUEN", "OPTD", "PROF", "RMEN"}) {
    EXPECT_TRUE(isRestorable(tagFrom(t))) << t;
  }
  // "RME2" and "PMEN" each differ from a listed tag by one character.
  for (const char* t : {"ALAM", "PMEN", "RECO", "RME2", "TIMR", "XXXX"}) {
    EXPECT_FALSE(isRestorable(tagFrom(t))) << t;
  }
}

TEST(Maps, ServiceAndSystemResults) {
  EXPECT_EQ(mapServiceReply(0), 0);
  EXPECT_EQ(mapServiceReply(1), SPTIERR_SERVICE_ERROR);
  EXPECT_EQ(mapServiceReply(2), SPTIERR_TRANS_ERROR);
  // Any status above 2 takes the catch-all code.
  EXPECT_EQ(mapServiceReply(5), SPTIERR_OTHER_WIN32_ERROR);
  EXPECT_EQ(mapWin32Error(kErrorCrc), SPTIERR_TRANS_ERROR);
  EXPECT_EQ(mapWin32Error(kErrorOperationAborted), SPTIERR_NO_RESPONSE);
  EXPECT_EQ(mapWin32Error(1167), SPTIERR_OTHER_WIN32_ERROR);
}

TEST(Vendor, LengthsAndProgress) {
  // 528 rounds up to 576, 512 is already a multiple, and 0 is raised to the floor of 64.
  EXPECT_EQ(vendorReadLength(8), 64u);
  EXPECT_EQ(vendorReadLength(528), 576u);
  EXPECT_EQ(vendorReadLength(512), 512u);
  EXPECT_EQ(vendorReadLength(0), 64u);
  EXPECT_EQ(paddedChunkLength(488), 512u);
  EXPECT_EQ(paddedChunkLength(24), 64u);
  EXPECT_EQ(paddedChunkLength(512), 512u);
  EXPECT_EQ(uploadPercent(1000, 1024), 97);
  EXPECT_EQ(uploadPercent(0, 0), 100);
  // 3 GiB times 100 does not fit in 32 bits; 75 comes out only when the product is computed in 64
  // bits.
  EXPECT_EQ(uploadPercent(std::uint64_t(3) << 30, std::uint64_t(4) << 30), 75); // no 32-bit overflow
}

TEST(Cdbs, LengthsAreBigEndianAndTagsInReadingOrder) {
  EXPECT_EQ(cdb::readBlock(0x08, 0x1234), (Cdb{0xE0, 0x08, 0x12, 0x34, 0, 0}));
  EXPECT_EQ(cdb::writeBlock(0x09, 12), (Cdb{0xE1, 0x09, 0x00, 0x0C, 0, 0}));
  // The tag's characters must appear in CDB bytes 2-5 in reading order.
  EXPECT_EQ(cdb::restoreDefault(tagOf("RMEN")), (Cdb{0xE3, 0, 'R', 'M', 'E', 'N'}));
  EXPECT_EQ(cdb::serialId(true, 1), (Cdb{0xE1, 0x06, 0, 0x10, 1, 0}));
  EXPECT_EQ(cdb::inquiry(), (Cdb{0x12, 0, 0, 0, 0x22, 0}));
  std::tm t{};
  // tm_year 126 and tm_mon 11 must become 26 and 12.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 13;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(clockBytes(t), (std::array<std::uint8_t, 6>{26, 12, 16, 13, 5, 9}));
}

} // namespace
} // namespace quenbar::kestrom
