// Index mark editing and skipping as tables of cases, and the rewrite of the "indx" chunk that
// leaves every other byte of the file as it was.
#include <gtest/gtest.h>

#include "player/core/adpcm_wave_test_util.h"
#include "player/core/index_marks.h"
#include "player/core/play_ctrl.h"

namespace {

using namespace quenbar::player::adpcmtest;
using namespace quenbar::player;

// Copies v into the front of a zeroed IndexMarks, so slots past v stay 0 and an expected array
// compares equal only when the unused slots are 0 too.
IndexMarks marksOf(std::vector<std::int32_t> v) {
  IndexMarks m{};
  std::copy(v.begin(), v.end(), m.begin());
  return m;
}

// The recording length, in ms, for the tables. The "beyond the length" case uses kLength + 1, so a
// mark at exactly 60000 would still be inside.
constexpr std::uint32_t kLength = 60000;

// In these tables -1 stands for a mark at position 0 while it is the only mark. Inserting at 0
// into an empty list stores -1. A later insert turns it into 0. A new mark must be more than 1000
// ms from every mark, in either direction: 6000 beside 5000 is refused, 6001 is accepted.
TEST(IndexMarks, Insert) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> before;
    int count;
    std::uint32_t p;
    MarkRefusal refused;
    std::vector<std::int32_t> after;
  } cases[] = {
      {"first mark", {}, 0, 5000, MarkRefusal::kNone, {5000}},
      {"first mark at the start", {}, 0, 0, MarkRefusal::kNone, {-1}},
      {"in order", {1000, 9000}, 2, 5000, MarkRefusal::kNone, {1000, 5000, 9000}},
      {"the start mark becomes 0", {-1}, 1, 5000, MarkRefusal::kNone, {0, 5000}},
      {"1000 ms away is too close", {5000}, 1, 6000, MarkRefusal::kTooClose, {5000}},
      {"1001 ms away is accepted", {5000}, 1, 6001, MarkRefusal::kNone, {5000, 6001}},
      {"below too", {5000}, 1, 4000, MarkRefusal::kTooClose, {5000}},
      {"beyond the length", {}, 0, kLength + 1, MarkRefusal::kBeyondLength, {}},
      {"the eleventh",
       {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000},
       10,
       30000,
       MarkRefusal::kFull,
       {2000, 4000, 6000, 8000, 10000, 12000, 14000, 16000, 18000, 20000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = InsertMark(marksOf(c.before), c.count, c.p, kLength);
    EXPECT_EQ(e.refused, c.refused);
    EXPECT_EQ(e.marks, marksOf(c.after));
    // The count grows by one only when the insert is accepted. A refusal leaves both the marks and
    // the count as they were.
    EXPECT_EQ(e.count, c.refused == MarkRefusal::kNone ? c.count + 1 : c.count);
  }
}

// A delete removes the mark within 1000 ms of p: 5800 is 800 ms from 5000. 7000 is 2000 ms from
// both 5000 and 9000, so nothing is removed. When a single 0 is left, it is stored as the -1 start
// mark. That -1 mark is removed at p 0 but not at p 500.
TEST(IndexMarks, Delete) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> before;
    int count;
    std::uint32_t p;
    bool done;
    std::vector<std::int32_t> after;
    int countAfter;
  } cases[] = {
      {"within a second", {1000, 5000, 9000}, 3, 5800, true, {1000, 9000}, 2},
      {"none near", {1000, 5000, 9000}, 3, 7000, false, {1000, 5000, 9000}, 3},
      {"one 0 left becomes the start mark", {0, 5000}, 2, 5000, true, {-1}, 1},
      {"the start mark at 0", {-1}, 1, 0, true, {}, 0},
      {"the start mark, elsewhere", {-1}, 1, 500, false, {-1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = DeleteMark(marksOf(c.before), c.count, c.p, kLength);
    // A delete that finds nothing reports a refusal and keeps the old marks and count.
    EXPECT_EQ(e.refused == MarkRefusal::kNone, c.done);
    EXPECT_EQ(e.marks, marksOf(c.after));
    EXPECT_EQ(e.count, c.countAfter);
  }
}

// A skip forward lands on the first mark after p, or on the length. A mark equal to p is passed
// over: {0, 5000} from 0 lands on 5000. A skip back lands on the last mark before p, or on 0. The
// -1 start mark gives neither skip a stop.
TEST(IndexMarks, SkipNextAndPrevious) {
  struct Case {
    std::vector<std::int32_t> marks;
    int count;
    std::uint32_t p, next, previous;
  } cases[] = {
      {{1000, 5000, 9000}, 3, 2000, 5000, 1000},
      {{1000, 5000, 9000}, 3, 9500, kLength, 9000},
      {{1000, 5000, 9000}, 3, 0, 1000, 0},
      {{0, 5000}, 2, 0, 5000, 0},
      {{-1}, 1, 0, kLength, 0},
      {{-1}, 1, 3000, kLength, 0},
      {{}, 0, 3000, kLength, 0},
      {{1000}, 1, kLength, kLength, 1000},
      // A mark past the length (a damaged file) lands on the length, never beyond.
      {{1000, 90000}, 2, 2000, kLength, 1000},
  };
  for (const auto& c : cases) {
    // The cases have no names, so each failure is labelled by its position p.
    SCOPED_TRACE(c.p);
    EXPECT_EQ(NextMark(marksOf(c.marks), c.count, c.p, kLength), c.next);
    EXPECT_EQ(previousMark(marksOf(c.marks), c.count, c.p, kLength), c.previous);
  }
}

TEST(IndexMarks, WrittenBackIntoTheChunkOnly) {
  auto dir = testDir();
  const auto* q = adpcmQualityFor(kQualityStandard);
  auto rec = makeRecord(kQualityStandard);
  fs::path p = dir / "i.wav";
  ASSERT_TRUE(writeWave(p, &rec, kQualityStandard, RecordFamily::Wav, speechLike(30000, q->samplesPerSec), 2822));
  const auto before = readBytes(p);

  // The marks 1500 and 2600 lie within the 2700 ms length and are 1100 ms apart, so both inserts
  // are accepted.
  auto e = InsertMark(IndexMarks{}, 0, 1500, 2700);
  ASSERT_EQ(e.refused, MarkRefusal::kNone);
  e = InsertMark(e.marks, e.count, 2600, 2700);
  ASSERT_TRUE(WriteIndexChunk(p, e.marks));
  const auto after = readBytes(p);
  ASSERT_EQ(after.size(), before.size());
  // The chunk's 40 data bytes start after its 8-byte header. Every byte before them, the header
  // included, and every byte after them must be unchanged.
  const std::size_t at = kWaveIndexOffset + 8;
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + at, after.begin()));
  EXPECT_TRUE(std::equal(before.begin() + at + 40, before.end(), after.begin() + at + 40)) << "audio untouched";
  IndexMarks read{};
  // ReadIndexMarks returns the number of marks it read back, with 2700 as the length.
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, read, 2700), 2);
  EXPECT_EQ(read, e.marks);

  // The delete near 1500 removes the mark at 1500, which leaves 2600 in the first slot.
  e = DeleteMark(read, 2, 1500, 2700);
  ASSERT_TRUE(WriteIndexChunk(p, e.marks));
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, read, 2700), 1);
  EXPECT_EQ(read[0], 2600);

  // A damaged chunk is not written into.
  auto b = readBytes(p);
  // Byte 4 of the chunk is the start of its size field. Writing 12 there means the chunk no longer
  // declares 40 bytes, so the write is refused and the file keeps exactly these bytes.
  b[kWaveIndexOffset + 4] = 12;
  writeBytes(p, b);
  EXPECT_FALSE(WriteIndexChunk(p, e.marks));
  EXPECT_EQ(readBytes(p), b);
  // A file that does not exist also gives false.
  EXPECT_FALSE(WriteIndexChunk(dir / "none.wav", e.marks));
}

} // namespace
