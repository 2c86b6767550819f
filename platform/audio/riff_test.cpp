// Tests of RIFF chunk writing and bounded reading.
#include "platform/audio/riff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace quenbar::audio {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory under QUENBAR_ROOT, named after the test, so files from
// different tests never collide.
class RiffTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::path(std::getenv("QUENBAR_ROOT")) / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::vector<std::uint8_t> readBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  fs::path dir_;
};

// Layout: RIFF header and form type at 0 to 11, "odd " header at 12 with data at 20 to 22 and a
// pad at 23, then "even" at 24 with data at 32 to 35.
TEST_F(RiffTest, WritesChunksWithRealSizesAndPadding) {
  auto path = dir_ / "a.riff";
  auto f = RiffFile::createExclusive(path);
  ASSERT_TRUE(f.valid());
  RiffChunk riff;
  riff.formType = fourCc("WAVE");
  ASSERT_TRUE(f.createChunk(riff, ChunkSearch::kRiff));
  RiffChunk odd;
  odd.id = fourCc("odd ");
  ASSERT_TRUE(f.createChunk(odd));
  ASSERT_TRUE(f.write("abc", 3));
  // The odd size forces a pad byte, so "even" starts at the even offset 24.
  ASSERT_TRUE(f.ascend(odd));
  EXPECT_EQ(odd.size, 3u);
  RiffChunk even;
  even.id = fourCc("even");
  ASSERT_TRUE(f.createChunk(even));
  ASSERT_TRUE(f.write("wxyz", 4));
  ASSERT_TRUE(f.ascend(even));
  // The RIFF size is 36 - 8 = 28, counting the form type and both children with the pad.
  ASSERT_TRUE(f.ascend(riff));
  ASSERT_TRUE(f.close());

  const std::vector<std::uint8_t> expected = {'R', 'I', 'F', 'F', 28, 0, 0, 0, 'W', 'A', 'V', 'E',
                                              'o', 'd', 'd', ' ', 3,  0, 0, 0, 'a', 'b', 'c', 0,
                                              'e', 'v', 'e', 'n', 4,  0, 0, 0, 'w', 'x', 'y', 'z'};
  EXPECT_EQ(readBytes(path), expected);

  auto r = RiffFile::openRead(path);
  ASSERT_TRUE(r.valid());
  RiffChunk form, found;
  ASSERT_TRUE(r.descend(form, nullptr, ChunkSearch::kRiff, fourCc("WAVE")));
  ASSERT_TRUE(r.descend(found, &form, ChunkSearch::kChunk, fourCc("even")));
  EXPECT_EQ(found.dataOffset, 32u);
  EXPECT_EQ(found.size, 4u);
  EXPECT_FALSE(found.truncated());
  // The failed search of the previous descend left the position at "even"'s data, so the search
  // restarts at the first child.
  r.seek(12);
  // The scan reads "odd " and "even" and then reaches the parent's end at 36, failing with ENOENT.
  EXPECT_FALSE(r.descend(found, &form, ChunkSearch::kChunk, fourCc("none")));
}

TEST_F(RiffTest, ReadingIsBoundedByTheParentAndTheFile) {
  auto path = dir_ / "b.riff";
  // RIFF claims 0xFFFFFFF0 bytes; "big " claims more than the file; "tail" lies beyond it.
  writeBytes(path, {'R',  'I',  'F',  'F',  0xF0, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'b', 'i', 'g', ' ',
                    0xFF, 0xFF, 0xFF, 0x7F, 1,    2,    3,    4,    't', 'a', 'i', 'l', 2,   0,   0,   0});
  auto r = RiffFile::openRead(path);
  RiffChunk form, big, tail;
  ASSERT_TRUE(r.descend(form, nullptr, ChunkSearch::kRiff, fourCc("WAVE")));
  // The 32-byte file leaves 32 - 8 = 24 bytes for the RIFF data.
  EXPECT_EQ(form.size, 24u);
  EXPECT_TRUE(form.truncated());
  ASSERT_TRUE(r.descend(big, &form, ChunkSearch::kChunk, fourCc("big ")));
  // "big " has its data at 20, so its size is bounded to 32 - 20 = 12; the "tail" header lies
  // inside these bytes.
  EXPECT_EQ(big.size, 12u);
  std::vector<std::uint8_t> data(big.size);
  EXPECT_TRUE(r.read(data.data(), data.size()));
  // The position is now 32, the file's end, so even one more byte fails.
  EXPECT_FALSE(r.read(data.data(), 1));
  r.seek(12);
  // The skip from "big " jumps 0x7FFFFFFF + 1 bytes past its data, beyond the end, so "tail" is
  // never read as a header.
  EXPECT_FALSE(r.descend(tail, &form, ChunkSearch::kChunk, fourCc("tail")));

  // A parent smaller than the file bounds the search, too.
  RiffChunk parent = form;
  // The parent now ends at 8 + 16 = 24, leaving "big " 24 - 20 = 4 bytes.
  parent.size = 16;
  r.seek(12);
  ASSERT_TRUE(r.descend(big, &parent, ChunkSearch::kNext));
  EXPECT_EQ(big.size, 4u);
}

TEST_F(RiffTest, CreateIsExclusiveAndOpenWantsARegularFile) {
  auto path = dir_ / "c.riff";
  writeBytes(path, {1, 2, 3});
  EXPECT_FALSE(RiffFile::createExclusive(path).valid());
  fs::create_symlink(dir_ / "missing", dir_ / "link");
  // O_CREAT with O_EXCL refuses a dangling link as well, and its target is not created.
  EXPECT_FALSE(RiffFile::createExclusive(dir_ / "link").valid());
  EXPECT_FALSE(fs::exists(dir_ / "missing"));

  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The nonblocking open of a FIFO without a writer returns at once; the regular-file check then
  // rejects it.
  EXPECT_FALSE(RiffFile::openRead(dir_ / "fifo").valid()); // and does not block
  // A directory opens read-only but is not a regular file.
  EXPECT_FALSE(RiffFile::openRead(dir_).valid());
  EXPECT_FALSE(RiffFile::openRead(dir_ / "nothing").valid());
}

} // namespace
} // namespace quenbar::audio
