// Tests of the WAV readers: the same-recording test, the index repair, and a mutation loop that
// hands every reader damaged files.
#include "player/core/adpcm_wave_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "player/core/adpcm_wave_test_util.h"

namespace quenbar::player {

namespace {

using namespace adpcmtest;

// A file of the player with chunk sizes as given; removes the "indx" chunk when asked.
std::vector<std::uint8_t> playerFile(const fs::path& dir, int quality, const VoiceFileInfo* record,
                                     RecordFamily family = RecordFamily::Wav) {
  auto path = dir / "source.wav";
  fs::remove(path);
  EXPECT_TRUE(writeWave(path, record, quality, family, speechLike(1200, 11025), 2822));
  return readBytes(path);
}

std::vector<std::uint8_t> withoutIndex(std::vector<std::uint8_t> b) {
  b.erase(b.begin() + 72, b.begin() + 120);
  std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
  std::memcpy(&b[4], &riff, 4);
  return b;
}

int countChunks(const std::vector<std::uint8_t>& b, const char* id) {
  int n = 0;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    if (idAt(b, pos) == id) ++n;
    std::uint64_t size = le32At(b, pos + 4);
    pos += 8 + size + (size & 1);
  }
  return n;
}

TEST(AdpcmWaveReader, MatchRecordingInfo) {
  auto dir = testDir();
  auto lp = makeRecord(1);
  auto lpFile = playerFile(dir, 0, &lp, RecordFamily::Wav); // written with quality 3
  ASSERT_EQ(lpFile[66], 3);
  auto path = dir / "match.wav";
  writeBytes(path, lpFile);

  struct Case {
    const char* what;
    VoiceFileInfo record;
    bool expected;
  };
  auto otherSecond = lp;
  otherSecond.second = 6;
  auto standard = makeRecord(0);
  auto otherIndex = makeRecord(1, {1, 2, 3}); // index marks take no part
  const Case cases[] = {{"quality 3 against mode 1", lp, true},
                        {"seconds differ", otherSecond, false},
                        {"mode differs", standard, false},
                        {"marks differ", otherIndex, true}};
  for (const auto& c : cases) EXPECT_EQ(MatchRecordingInfo(path, c.record), c.expected) << c.what;

  auto damaged = lpFile;
  damaged[56] = 13; // "cd  " of 13 bytes
  writeBytes(path, damaged);
  EXPECT_FALSE(MatchRecordingInfo(path, lp));
  writeBytes(path, withoutIndex(lpFile));
  EXPECT_FALSE(MatchRecordingInfo(path, lp));
  writeBytes(path, {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '});
  EXPECT_FALSE(MatchRecordingInfo(path, lp));
  EXPECT_FALSE(MatchRecordingInfo(dir / "missing.wav", lp));
  EXPECT_TRUE(CheckAdpcmCodec());
}

// The codec check runs a block through the codec: a codec that refuses it, loses it or brings back
// something else than the tone fails.
TEST(AdpcmWaveReader, TheCodecCheckFailsACodecThatDoesNotGiveItsBlockBack) {
  const AdpcmCodec good = systemAdpcmCodec();
  struct Case {
    const char* name;
    AdpcmCodec codec;
  } cases[] = {
      {"refuses", {[](auto, auto, auto) { return false; }, good.decode}},
      {"short block", {good.encode, [](auto, auto pcm) { return pcm.size() / 2; }}},
      {"silence",
       {good.encode,
        [](auto, auto pcm) {
          std::fill(pcm.begin(), pcm.end(), std::int16_t{0});
          return pcm.size();
        }}},
      {"bits off",
       {[good](std::uint32_t rate, std::span<const std::int16_t> pcm, std::span<std::uint8_t> block) {
          if (!good.encode(rate, pcm, block)) return false;
          for (std::size_t i = 4; i < block.size(); ++i) block[i] ^= 0x88; // every code's sign flipped
          return true;
        },
        good.decode}},
      {"none", {}},
  };
  for (const auto& c : cases) EXPECT_FALSE(CheckAdpcmCodec(c.codec)) << c.name;
}

TEST(AdpcmWaveReader, RepairAppendsOneIndexChunk) {
  auto dir = testDir();
  auto record = makeRecord(0, {10, 20, 30});
  auto original = withoutIndex(playerFile(dir, 0, &record));
  auto path = dir / "noindx.wav";
  writeBytes(path, original);
  EXPECT_FALSE(readIndexChunk(path));

  ASSERT_TRUE(RepairIndexChunk(path));
  auto repaired = readBytes(path);
  ASSERT_EQ(repaired.size(), original.size() + 48);
  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), repaired.begin() + 8));
  EXPECT_EQ(idAt(repaired, original.size()), "indx");
  EXPECT_EQ(le32At(repaired, original.size() + 4), 40u);
  EXPECT_EQ(le32At(repaired, 4), repaired.size() - 8);
  EXPECT_EQ(readIndexChunk(path), IndexMarks{});

  EXPECT_FALSE(RepairIndexChunk(path)); // it has one now
  EXPECT_EQ(readBytes(path), repaired);
}

TEST(AdpcmWaveReader, RepairLeavesDamagedAndUnclearFilesAlone) {
  auto dir = testDir();
  auto record = makeRecord(0, {10});
  auto good = playerFile(dir, 0, &record);
  auto path = dir / "case.wav";

  auto shortIndex = good;
  shortIndex[76] = 20; // "indx" of 20 bytes: damaged, read as no marks
  auto truncatedData = withoutIndex(good);
  truncatedData.resize(truncatedData.size() - 10); // "data" runs past the end of the file
  auto trailing = withoutIndex(good);
  trailing.insert(trailing.end(), {1, 2, 3});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {{"short indx", shortIndex}, {"truncated data", truncatedData}, {"trailing bytes", trailing}};
  for (const auto& c : cases) {
    writeBytes(path, c.bytes);
    EXPECT_FALSE(RepairIndexChunk(path)) << c.what;
    EXPECT_EQ(readBytes(path), c.bytes) << c.what;
  }
  writeBytes(path, shortIndex);
  EXPECT_FALSE(readIndexChunk(path));

  // A last odd chunk without its pad byte gets the pad before the new chunk.
  auto odd = withoutIndex(good);
  odd.insert(odd.end(), {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c'});
  writeBytes(path, odd);
  ASSERT_TRUE(RepairIndexChunk(path));
  auto fixed = readBytes(path);
  ASSERT_EQ(fixed.size(), odd.size() + 1 + 48);
  EXPECT_EQ(idAt(fixed, odd.size() + 1), "indx");
  EXPECT_EQ(le32At(fixed, 4), fixed.size() - 8);
  EXPECT_EQ(countChunks(fixed, "indx"), 1);
}

// The repair runs in a child whose file size limit stands for a full disk, so that the append
// stops part way. The file must come back as it was: bytes left behind would hold an "indx"
// header, and the file could never be repaired again.
TEST(AdpcmWaveReader, RepairThatFailsPartWayLeavesTheFileAsItWas) {
  auto dir = testDir();
  auto record = makeRecord(0, {10});
  const auto noIndex = withoutIndex(playerFile(dir, 0, &record));
  auto odd = noIndex; // a last odd chunk without its pad byte: the pad goes out first
  odd.insert(odd.end(), {'n', 'o', 't', 'e', 3, 0, 0, 0, 'a', 'b', 'c'});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t room; // bytes the file may grow by
  };
  const Case cases[] = {{"chunk header only", noIndex, 8},
                        {"chunk cut short", noIndex, 20},
                        {"pad written, chunk not", odd, 1},
                        {"no room at all", noIndex, 0}};
  auto path = dir / "full.wav";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path, c.bytes);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlim_t limit = c.bytes.size() + c.room;
      struct rlimit lim {
        limit, limit
      };
      ::setrlimit(RLIMIT_FSIZE, &lim);
      ::_exit(RepairIndexChunk(path) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the repair reported success";
    EXPECT_EQ(readBytes(path), c.bytes);
    // With room again the repair goes through.
    ASSERT_TRUE(RepairIndexChunk(path));
    EXPECT_EQ(countChunks(readBytes(path), "indx"), 1);
  }
}

TEST(AdpcmWaveReader, ChunkSearchIsBoundedByTheFile) {
  auto dir = testDir();
  auto record = makeRecord(2, {5});
  auto b = playerFile(dir, 2, &record);
  auto path = dir / "bounded.wav";
  b[124] = 0xF0;
  b[125] = b[126] = b[127] = 0xFF; // data size near 4 GiB
  writeBytes(path, b);
  auto w = WaveChunkFile::Open(path);
  ASSERT_TRUE(w.valid());
  auto data = w.findChunk(quenbar::audio::fourCc("data"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size, b.size() - 128);
  EXPECT_TRUE(data->truncated());
  std::vector<std::uint8_t> buf(data->size);
  EXPECT_TRUE(w.readChunk(*data, 0, buf));
  EXPECT_FALSE(w.readChunk(*data, 1, buf));
  EXPECT_FALSE(w.findChunk(quenbar::audio::fourCc("none")));
  EXPECT_TRUE(readDateChunk(path));
  EXPECT_TRUE(readIndexChunk(path));
}

// Random damage to a valid file: every reader and fixer must cope (the sanitizer build checks
// the bounds), and no file ever gains a second "indx".
TEST(AdpcmWaveReader, SurvivesDamagedFiles) {
  auto dir = testDir();
  auto record = makeRecord(0, {10, 20});
  const auto good = playerFile(dir, 0, &record);
  const auto noIndex = withoutIndex(good);
  std::mt19937 rng(1234);
  auto path = dir / "fuzz.wav";
  for (int iter = 0; iter < 600; ++iter) {
    auto b = (iter % 2) ? good : noIndex;
    switch (rng() % 4) {
    case 0: b.resize(rng() % (b.size() + 1)); break;
    case 1:
      for (int k = 0; k < 4; ++k) b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
      break;
    case 2: { // a size field set to something extreme
      const std::size_t sizeFields[] = {4, 16, 44, 56, 76, 124};
      std::size_t at = sizeFields[rng() % 6];
      if (at + 4 <= b.size()) {
        const std::uint32_t values[] = {0, 1, 7, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF8, static_cast<std::uint32_t>(rng())};
        std::uint32_t v = values[rng() % 7];
        std::memcpy(&b[at], &v, 4);
      }
      break;
    }
    default: b.resize(rng() % 140); break;
    }
    writeBytes(path, b);
    MatchRecordingInfo(path, record);
    readDateChunk(path);
    readIndexChunk(path);
    FixAdpcmWaveHeader(path, iter % 3 == 0);
    if (auto w = WaveChunkFile::Open(path); w.valid()) {
      using quenbar::audio::fourCc;
      for (std::uint32_t id : {fourCc("fmt "), fourCc("data"), fourCc("cd  "), fourCc("indx"), fourCc("fact")}) {
        if (auto ck = w.findChunk(id)) {
          std::vector<std::uint8_t> buf(std::min<std::uint32_t>(ck->size, 4096));
          EXPECT_TRUE(w.readChunk(*ck, 0, buf));
          EXPECT_LE(ck->dataOffset + ck->size, fs::file_size(path));
        }
      }
    }
    const int before = countChunks(readBytes(path), "indx");
    bool repaired = RepairIndexChunk(path);
    auto after = readBytes(path);
    if (repaired) {
      EXPECT_EQ(before, 0);
      EXPECT_EQ(countChunks(after, "indx"), 1);
      EXPECT_FALSE(RepairIndexChunk(path));
    }
  }
}

} // namespace

} // namespace quenbar::player
