// Tests of the ADPCM WAV writer: the fixed layout per quality, index marks, the header fix-up,
// exclusive creation and the failure of a write on a full file system.
#include "player/core/adpcm_wave.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>

#include "platform/audio/adpcm_stream.h"
#include "platform/audio/ima_adpcm.h"
#include "player/core/adpcm_wave_test_util.h"

namespace quenbar::player {

namespace {

using namespace adpcmtest;

struct LayoutCase {
  int quality;
  std::uint32_t rate, avg;
  std::uint16_t align, spb;
};

TEST(AdpcmWaveWriter, WritesTheFixedLayoutForEachQuality) {
  const LayoutCase cases[] = {
      {0, 11025, 5588, 256, 505}, {1, 8000, 4055, 256, 505}, {2, 22050, 11100, 512, 1017}, {3, 8000, 4055, 256, 505}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality);
    auto path = testDir() / ("q" + std::to_string(c.quality) + ".wav");
    auto record = makeRecord(static_cast<std::uint8_t>(c.quality), {10, 20});
    // Family DSS keeps mode 1 as 1, so each code is written as itself.
    const std::size_t samples = 3 * c.spb + 100; // three whole blocks and a partial one
    const auto pcm = speechLike(samples, c.rate);
    ASSERT_TRUE(writeWave(path, &record, 0, RecordFamily::Dss, pcm, adpcmQualityFor(c.quality)->sourceBufferSize));
    auto b = readBytes(path);
    const std::uint32_t dataSize = 4u * c.align;
    ASSERT_EQ(b.size(), 128u + dataSize);
    EXPECT_EQ(idAt(b, 0), "RIFF");
    EXPECT_EQ(le32At(b, 4), b.size() - 8);
    EXPECT_EQ(idAt(b, 8), "WAVE");
    EXPECT_EQ(idAt(b, 12), "fmt ");
    EXPECT_EQ(le32At(b, 16), 20u);
    EXPECT_EQ(le16At(b, 20), 0x11);
    EXPECT_EQ(le16At(b, 22), 1);
    EXPECT_EQ(le32At(b, 24), c.rate);
    EXPECT_EQ(le32At(b, 28), c.avg);
    EXPECT_EQ(le16At(b, 32), c.align);
    EXPECT_EQ(le16At(b, 34), 4);
    EXPECT_EQ(le16At(b, 36), 2);
    EXPECT_EQ(le16At(b, 38), c.spb);
    EXPECT_EQ(idAt(b, 40), "fact");
    EXPECT_EQ(le32At(b, 44), 4u);
    EXPECT_EQ(le32At(b, 48), (dataSize / c.align + 1) * c.spb);
    EXPECT_EQ(idAt(b, 52), "cd  ");
    EXPECT_EQ(le32At(b, 56), 12u);
    const std::vector<std::uint8_t> date(b.begin() + 60, b.begin() + 68);
    EXPECT_EQ(date, (std::vector<std::uint8_t>{7, 12, 20, 9, 41, 5, static_cast<std::uint8_t>(c.quality), 0}));
    EXPECT_EQ(le32At(b, 68), 0xA1B2C3D4u);
    EXPECT_EQ(idAt(b, 72), "indx");
    EXPECT_EQ(le32At(b, 76), 40u);
    auto marks = convertIndexMarks(record, c.quality);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<std::int32_t>(le32At(b, 80 + 4 * i)), marks[i]);
    EXPECT_NE(marks[1], 0);
    EXPECT_EQ(idAt(b, 120), "data");
    EXPECT_EQ(le32At(b, 124), dataSize);
    // The data is the codec's output for the whole signal, block after block, nothing else.
    auto stream = quenbar::audio::ImaAdpcmEncodeStream::open(quenbar::audio::pcmMono16(c.rate),
                                                             quenbar::audio::imaAdpcmMono(c.rate, c.align));
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> expected(dataSize);
    auto r = stream->convert(std::span(reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size() * 2), expected,
                             quenbar::audio::kConvertEnd);
    ASSERT_EQ(r.destinationUsed, dataSize);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin() + 128));
    EXPECT_EQ(b[128 + 3], 0); // first block header: reserved byte
  }
}

TEST(AdpcmWaveWriter, IndexMarksFromTheRecord) {
  struct Case {
    int quality;
    std::vector<std::uint32_t> positions;
    IndexMarks expected;
  };
  std::vector<std::uint32_t> eleven(11, 5);
  const Case cases[] = {
      {0, {10, 20, 30}, {1272, 2545, 3817, 0, 0, 0, 0, 0, 0, 0}},
      {0, {}, {}},
      {0, eleven, {}}, // an index count of 11 is not a count
      {2, {100}, {8431}},
      {3, {1, 2}, {234, 469}},
      {4, {10}, {}},                                                  // unknown quality
      {1, {0xFFFFFFFFu}, {std::numeric_limits<std::int32_t>::max()}}, // held in range
  };
  for (const auto& c : cases) {
    auto record = makeRecord(0, c.positions);
    record.indexCount = static_cast<std::uint8_t>(c.positions.size());
    EXPECT_EQ(convertIndexMarks(record, c.quality), c.expected) << c.quality << " " << c.positions.size();
  }
}

TEST(AdpcmWaveWriter, QualityRulesAndSampleCount) {
  auto lp = makeRecord(1);
  auto hq = makeRecord(2);
  EXPECT_EQ(effectiveQuality(&lp, 0, RecordFamily::Wav), 3);
  EXPECT_EQ(effectiveQuality(&lp, 0, RecordFamily::Dss), 1);
  EXPECT_EQ(effectiveQuality(&hq, 0, RecordFamily::Wav), 2);
  EXPECT_EQ(effectiveQuality(nullptr, 1, RecordFamily::Wav), 1); // direct recording passes its own code
  EXPECT_EQ(lp.RecordingMode, 1);                                // the caller's record stays as it was

  EXPECT_EQ(factSampleCount(512, 256, 505), 1515u);
  EXPECT_EQ(factSampleCount(1024, 512, 1017), 3051u);
  EXPECT_EQ(factSampleCount(0xFFFFFFFFull, 256, 505), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(factSampleCount(512, 0, 505), 0u);
}

TEST(AdpcmWaveWriter, FinalPartialBlockAndCallSizesDoNotMatter) {
  auto record = makeRecord(0);
  auto pcm = speechLike(505 * 4 + 17, 11025);
  std::vector<std::vector<std::uint8_t>> files;
  // 5548 bytes: the most one converter call yields, more than this quality's source buffer.
  for (std::size_t callBytes : {2822u, 1000u, 2u, 999u, 5548u}) {
    auto path = testDir() / ("split" + std::to_string(callBytes) + ".wav");
    ASSERT_TRUE(writeWave(path, &record, 0, RecordFamily::Wav, pcm, callBytes));
    files.push_back(readBytes(path));
  }
  ASSERT_EQ(files[0].size(), 128u + 5 * 256); // every sample, rounded up to whole blocks
  for (const auto& f : files) EXPECT_EQ(f, files[0]);

  // The last samples survive in the padded block.
  std::int16_t out[505];
  ASSERT_EQ(quenbar::audio::decodeImaBlock(std::span(files[0]).subspan(128 + 4 * 256, 256), out), 505u);
  EXPECT_EQ(out[0], pcm[505 * 4]);
}

TEST(AdpcmWaveWriter, LastCallWithDataConvertsIt) {
  auto path = testDir() / "last.wav";
  auto pcm = speechLike(300, 8000);
  AdpcmWaveWriter w;
  ASSERT_TRUE(w.SetPcmSourceFormat(nullptr, 3, RecordFamily::Wav));
  ASSERT_TRUE(w.CreateAdpcmWaveFile(path, nullptr, 3, RecordFamily::Wav));
  ASSERT_TRUE(w.OpenAdpcmStream());
  std::span<std::uint8_t> dst;
  ASSERT_TRUE(w.PrepareAdpcmBuffers(&dst));
  EXPECT_GE(dst.size(), 256u);
  EXPECT_EQ(w.recBytesPerSec(), 4055u);
  EXPECT_EQ(w.sourceBufferSize(), 3712u);
  ASSERT_TRUE(w.ConvertAndWriteAdpcm(pcm.size() * 2, pcm.data(), true));
  ASSERT_TRUE(w.CloseAdpcmWaveFile());
  EXPECT_EQ(fs::file_size(path), 128u + 256);
}

TEST(AdpcmWaveWriter, DirectRecordingDateAndDataSize) {
  auto path = testDir() / "direct.wav";
  std::time_t before = std::time(nullptr);
  ASSERT_TRUE(writeWave(path, nullptr, 2, RecordFamily::Wav, speechLike(5000, 22050), 3708, true));
  auto b = readBytes(path);
  std::tm t{};
  localtime_r(&before, &t);
  EXPECT_EQ(b[60], t.tm_year - 100);
  EXPECT_EQ(b[61], t.tm_mon + 1);
  EXPECT_EQ(b[66], 2);
  EXPECT_EQ(le32At(b, 68), 5u * 512);
  EXPECT_EQ(le32At(b, 68), le32At(b, 124));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(b[80 + i], 0);
}

TEST(AdpcmWaveWriter, TransferFixUpLeavesTheClosingValue) {
  auto path = testDir() / "transfer.wav";
  auto record = makeRecord(0);
  ASSERT_TRUE(writeWave(path, &record, 0, RecordFamily::Wav, speechLike(1000, 11025), 2822, false));
  auto b = readBytes(path);
  EXPECT_EQ(le32At(b, 68), 0xA1B2C3D4u);
  EXPECT_EQ(le32At(b, 48), 1515u); // 512 data bytes at 256 per block
  ASSERT_TRUE(FixAdpcmWaveHeader(path, false));
  EXPECT_EQ(readBytes(path), b);
}

TEST(AdpcmWaveWriter, FixUpLeavesForeignLayoutsUnchanged) {
  auto record = makeRecord(0);
  auto good = testDir() / "good.wav";
  ASSERT_TRUE(writeWave(good, &record, 0, RecordFamily::Wav, speechLike(1000, 11025), 2822));
  auto base = readBytes(good);
  base[48] = base[49] = base[50] = base[51] = 0; // as before the fix-up
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  const Case cases[] = {
      {"fmt size", 16, 18}, {"fact id", 40, 'F'}, {"cd size", 56, 13}, {"indx size", 76, 39}, {"data id", 120, 'D'}};
  for (const auto& c : cases) {
    auto bytes = base;
    bytes[c.at] = c.value;
    auto path = testDir() / "foreign.wav";
    writeBytes(path, bytes);
    EXPECT_FALSE(FixAdpcmWaveHeader(path, true)) << c.what;
    EXPECT_EQ(readBytes(path), bytes) << c.what;
  }
  auto shortFile = std::vector<std::uint8_t>(base.begin(), base.begin() + 100);
  writeBytes(testDir() / "short.wav", shortFile);
  EXPECT_FALSE(FixAdpcmWaveHeader(testDir() / "short.wav", true));
  EXPECT_EQ(readBytes(testDir() / "short.wav"), shortFile);
  EXPECT_FALSE(FixAdpcmWaveHeader(testDir() / "missing.wav", true));

  // A data size near 4 GiB on a short file counts only the bytes that exist.
  auto huge = base;
  huge[124] = 0x00;
  huge[125] = huge[126] = huge[127] = 0xFF;
  writeBytes(testDir() / "huge.wav", huge);
  ASSERT_TRUE(FixAdpcmWaveHeader(testDir() / "huge.wav", true));
  auto fixed = readBytes(testDir() / "huge.wav");
  EXPECT_EQ(le32At(fixed, 48), 1515u);
  EXPECT_EQ(le32At(fixed, 68), 512u);
}

TEST(AdpcmWaveWriter, CreatesOnlyNewFilesAndDiscardsOnlyItsOwn) {
  auto path = testDir() / "taken.wav";
  writeBytes(path, {1, 2, 3});
  AdpcmWaveWriter w;
  w.SetPcmSourceFormat(nullptr, 0, RecordFamily::Wav);
  EXPECT_FALSE(w.CreateAdpcmWaveFile(path, nullptr, 0, RecordFamily::Wav));
  EXPECT_FALSE(w.discardFile());
  EXPECT_EQ(readBytes(path), (std::vector<std::uint8_t>{1, 2, 3}));

  auto bad = testDir() / "quality9.wav";
  EXPECT_FALSE(w.CreateAdpcmWaveFile(bad, nullptr, 9, RecordFamily::Wav));
  EXPECT_FALSE(fs::exists(bad));

  // A file replaced after the writer made it is not the writer's to delete.
  auto mine = testDir() / "mine.wav";
  AdpcmWaveWriter w2;
  ASSERT_TRUE(w2.CreateAdpcmWaveFile(mine, nullptr, 0, RecordFamily::Wav));
  w2.CloseAdpcmWaveFile();
  fs::rename(mine, testDir() / "moved.wav");
  writeBytes(mine, {9});
  EXPECT_FALSE(w2.discardFile());
  EXPECT_TRUE(fs::exists(mine));

  // Steps out of order fail instead of writing.
  AdpcmWaveWriter w3;
  std::int16_t pcm[10] = {};
  EXPECT_FALSE(w3.ConvertAndWriteAdpcm(sizeof pcm, pcm, false));
  EXPECT_FALSE(w3.PrepareAdpcmBuffers());
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The file is written under a temporary name and appears under its own only when complete.
TEST(AdpcmWaveWriter, TheFileAppearsUnderItsNameOnlyWhenComplete) {
  const fs::path dir = testDir() / "appear";
  fs::create_directories(dir);
  const fs::path path = dir / "KQ_A0001.wav";
  auto record = makeRecord(0);
  auto pcm = speechLike(505 * 4, 11025);
  AdpcmWaveWriter w;
  ASSERT_TRUE(w.SetPcmSourceFormat(&record, 0, RecordFamily::Wav));
  ASSERT_TRUE(w.CreateAdpcmWaveFile(path, &record, 0, RecordFamily::Wav));
  ASSERT_TRUE(w.OpenAdpcmStream());
  ASSERT_TRUE(w.PrepareAdpcmBuffers());
  ASSERT_TRUE(w.ConvertAndWriteAdpcm(2822, pcm.data(), false));
  auto during = namesIn(dir);
  ASSERT_EQ(during.size(), 1u);
  EXPECT_TRUE(isWaveTempName(during[0])) << during[0];
  EXPECT_EQ(dir / during[0], w.tempPath());
  EXPECT_FALSE(during[0].ends_with(".wav"));
  // A live writer's file is no left-over.
  removeLeftoverWaveFiles(dir);
  EXPECT_EQ(namesIn(dir), during);

  ASSERT_TRUE(w.ConvertAndWriteAdpcm(0, nullptr, true));
  ASSERT_TRUE(w.CloseAdpcmWaveFile());
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"KQ_A0001.wav"});
  EXPECT_EQ(le32At(readBytes(path), 48), factSampleCount(le32At(readBytes(path), 124), 256, 505));
  EXPECT_FALSE(w.discardFile()); // complete: no longer the writer's to delete

  // A name taken while the file was written: the next free one, nothing replaced.
  AdpcmWaveWriter w2;
  const fs::path other = dir / "KQ_A0002.wav";
  ASSERT_TRUE(w2.SetPcmSourceFormat(&record, 0, RecordFamily::Wav));
  ASSERT_TRUE(w2.CreateAdpcmWaveFile(other, &record, 0, RecordFamily::Wav));
  ASSERT_TRUE(w2.OpenAdpcmStream());
  ASSERT_TRUE(w2.PrepareAdpcmBuffers());
  writeBytes(other, {7});
  writeBytes(dir / "KQ_A0002_1.wav", {8});
  ASSERT_TRUE(w2.ConvertAndWriteAdpcm(0, nullptr, true));
  ASSERT_TRUE(w2.CloseAdpcmWaveFile());
  EXPECT_EQ(w2.Path(), dir / "KQ_A0002_2.wav");
  EXPECT_EQ(readBytes(other), std::vector<std::uint8_t>{7});
  EXPECT_EQ(idAt(readBytes(w2.Path()), 0), "RIFF");

  // A writer dropped before its file was complete leaves nothing.
  {
    AdpcmWaveWriter dropped;
    ASSERT_TRUE(dropped.CreateAdpcmWaveFile(dir / "KQ_A0003.wav", &record, 0, RecordFamily::Wav));
  }
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{"KQ_A0001.wav", "KQ_A0002.wav", "KQ_A0002_1.wav", "KQ_A0002_2.wav"}));
}

// A writer whose process dies mid-file leaves only its temporary file, which the next clean-up
// of the folder removes; other files, even of a similar name, stay.
TEST(AdpcmWaveWriter, AWriterKilledMidFileLeavesNoFileUnderTheName) {
  const fs::path dir = testDir() / "killed";
  fs::create_directories(dir);
  const fs::path path = dir / "KQ_A0001.wav";
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto record = makeRecord(0);
    auto pcm = speechLike(505 * 8, 11025);
    AdpcmWaveWriter w;
    if (!w.SetPcmSourceFormat(&record, 0, RecordFamily::Wav) ||
        !w.CreateAdpcmWaveFile(path, &record, 0, RecordFamily::Wav) || !w.OpenAdpcmStream() ||
        !w.PrepareAdpcmBuffers() || !w.ConvertAndWriteAdpcm(2822, pcm.data(), false))
      ::_exit(1);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  auto left = namesIn(dir);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(isWaveTempName(left[0]));
  EXPECT_FALSE(fs::exists(path));

  writeBytes(dir / ".notes.quenbar-tmp-1234", {1});           // not the writer's pattern
  writeBytes(dir / "KQ_A0001.wav.quenbar-tmp-0123abcd", {2}); // not hidden
  removeLeftoverWaveFiles(dir);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".notes.quenbar-tmp-1234", "KQ_A0001.wav.quenbar-tmp-0123abcd"}));
}

// The writer runs in a child whose file size limit stands for a full disk. Whichever write meets
// the limit (the header, a whole block, the final partial block) fails its step, every later
// call and the close, never reporting success; the caller then deletes the partial file.
TEST(AdpcmWaveWriter, AFailedWriteFailsTheFileAndTheCallerDeletesIt) {
  enum Step { kCreate = 1, kAppend, kFinal };
  struct Case {
    const char* what;
    rlim_t limit;
    int failingStep;
  };
  // 8 whole blocks and a partial one; calls of 2822 bytes write whole blocks only until the last.
  const std::size_t samples = 505 * 8 + 100;
  const Case cases[] = {{"header", 100, kCreate},
                        {"whole block", 128 + 4 * 256 + 100, kAppend},
                        {"final partial block", 128 + 8 * 256, kFinal}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto path = testDir() / (std::string(c.what) + ".wav");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit lim {
        c.limit, c.limit
      };
      ::setrlimit(RLIMIT_FSIZE, &lim);
      auto record = makeRecord(0);
      auto pcm = speechLike(samples, 11025);
      AdpcmWaveWriter w;
      int failed = 0;
      if (!w.SetPcmSourceFormat(&record, 0, RecordFamily::Wav) ||
          !w.CreateAdpcmWaveFile(path, &record, 0, RecordFamily::Wav) || !w.OpenAdpcmStream() ||
          !w.PrepareAdpcmBuffers())
        failed = kCreate;
      for (std::size_t pos = 0; pos < pcm.size() && !failed; pos += 1411)
        if (!w.ConvertAndWriteAdpcm(std::min<std::size_t>(2822, (pcm.size() - pos) * 2), &pcm[pos], false))
          failed = kAppend;
      if (!failed && !w.ConvertAndWriteAdpcm(0, nullptr, true)) failed = kFinal;
      if (failed && failed != kCreate && w.ConvertAndWriteAdpcm(2822, pcm.data(), true))
        ::_exit(20);                           // a later call succeeded after a failed write
      if (w.CloseAdpcmWaveFile()) ::_exit(21); // the close reported success
      if (!w.discardFile()) ::_exit(22);
      ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.failingStep);
    EXPECT_FALSE(fs::exists(path));
  }
}

// A recording's writer killed mid-file: its temporary file says it is a recording, and the
// recovery completes it from the whole blocks on disk under its own name, or the next free one.
// A transfer's left-over and a live writer's file are not the recovery's.
TEST(AdpcmWaveWriter, ARecordingKilledMidFileIsRecoveredWithItsWholeBlocks) {
  const fs::path dir = testDir() / "recovered";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string longName = std::string(251, 'r') + ".wav"; // 255 bytes: the temporary name is cut
  struct Child {
    fs::path path;
    WaveTempKind kind;
    std::size_t extra; // bytes of a block cut off by the kill
  } children[] = {{dir / "KQ_R0001.wav", WaveTempKind::Recording, 100},
                  {dir / "KQ_R0002.wav", WaveTempKind::Recording, 0},
                  {dir / longName, WaveTempKind::Recording, 0},
                  {dir / "KQ_A0001.wav", WaveTempKind::Transfer, 0}};
  for (const auto& c : children) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto pcm = speechLike(505 * 8, 11025);
      AdpcmWaveWriter w;
      w.setTempKind(c.kind);
      if (!w.SetPcmSourceFormat(nullptr, 0, RecordFamily::Wav) ||
          !w.CreateAdpcmWaveFile(c.path, nullptr, 0, RecordFamily::Wav) || !w.OpenAdpcmStream() ||
          !w.PrepareAdpcmBuffers() || !w.ConvertAndWriteAdpcm(2822 * 2, pcm.data(), false))
        ::_exit(1);
      const std::uint8_t part[100] = {};
      if (c.extra && ::write(::open(w.tempPath().c_str(), O_WRONLY | O_APPEND), part, c.extra) != 100) ::_exit(2);
      ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  for (const auto& name : namesIn(dir)) {
    EXPECT_TRUE(isWaveTempName(name)) << name;
    EXPECT_LE(name.size(), 255u);
  }
  writeBytes(dir / "KQ_R0002.wav", {9}); // made meanwhile: the recovery takes the next free name
  AdpcmWaveWriter live;
  live.setTempKind(WaveTempKind::Recording);
  ASSERT_TRUE(live.CreateAdpcmWaveFile(dir / "KQ_R0003.wav", nullptr, 0, RecordFamily::Wav));

  auto made = recoverLeftoverRecordings(dir);
  std::sort(made.begin(), made.end());
  // Without extended attributes a cut name is what the temporary file's name still holds.
  const bool attributes = std::find(made.begin(), made.end(), dir / longName) != made.end();
  const fs::path longMade = attributes ? dir / longName : dir / (longName.substr(0, 229) + ".wav");
  std::vector<fs::path> want = {longMade, dir / "KQ_R0001.wav", dir / "KQ_R0002_1.wav"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(made, want);
  for (const auto& path : made) {
    SCOPED_TRACE(path.filename().string());
    auto bytes = readBytes(path);
    ASSERT_GE(bytes.size(), 128u + 256);
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32At(bytes, 124), bytes.size() - 128);
    EXPECT_EQ((bytes.size() - 128) % 256, 0u); // the cut block is dropped
    EXPECT_EQ(le32At(bytes, 68), bytes.size() - 128);
    EXPECT_EQ(le32At(bytes, 48), factSampleCount(bytes.size() - 128, 256, 505));
  }
  EXPECT_EQ(readBytes(dir / "KQ_R0002.wav"), std::vector<std::uint8_t>{9});
  EXPECT_FALSE(fs::exists(dir / "KQ_A0001.wav"));
  // The transfer's left-over goes with the transfers' clean-up; the live writer's stays.
  removeLeftoverWaveFiles(dir);
  std::size_t temps = 0;
  for (const auto& name : namesIn(dir)) temps += isWaveTempName(name);
  EXPECT_EQ(temps, 1u);
  EXPECT_TRUE(isRecordingTempName(live.tempPath().filename().string()));
  EXPECT_TRUE(fs::exists(live.tempPath()));
}

// A left-over recording's name that is a hard link to a file outside the folder: the recovery
// never truncates or rewrites that file; its blocks become a recording of their own. And a name
// a new recording is about to take is kept free.
TEST(AdpcmWaveWriter, TheRecoveryWritesNoOtherNameOfTheFileAndKeepsTheNextRecordingsNameFree) {
  const fs::path dir = testDir() / "linked";
  const fs::path outside = testDir() / "linked-outside";
  fs::remove_all(dir);
  fs::remove_all(outside);
  fs::create_directories(dir);
  fs::create_directories(outside);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto pcm = speechLike(505 * 8, 11025);
    AdpcmWaveWriter w;
    w.setTempKind(WaveTempKind::Recording);
    if (!w.SetPcmSourceFormat(nullptr, 0, RecordFamily::Wav) ||
        !w.CreateAdpcmWaveFile(outside / "KQ_R0001.wav", nullptr, 0, RecordFamily::Wav) || !w.OpenAdpcmStream() ||
        !w.PrepareAdpcmBuffers() || !w.ConvertAndWriteAdpcm(2822 * 2, pcm.data(), false))
      ::_exit(1);
    const std::uint8_t part[100] = {};
    if (::write(::open(w.tempPath().c_str(), O_WRONLY | O_APPEND), part, sizeof part) != 100) ::_exit(2);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  const auto names = namesIn(outside);
  ASSERT_EQ(names.size(), 1u);
  const fs::path target = outside / names[0];
  const auto before = readBytes(target);
  ASSERT_EQ((before.size() - 128) % 256, 100u);
  // The same temporary name inside the recording folder, as a second name of the outside file.
  ASSERT_EQ(::link(target.c_str(), (dir / names[0]).c_str()), 0);

  auto made = recoverLeftoverRecordings(dir, dir / "KQ_R0001.wav");
  ASSERT_EQ(made, std::vector<fs::path>{dir / "KQ_R0001_1.wav"});
  EXPECT_EQ(readBytes(target), before);
  EXPECT_EQ(fs::hard_link_count(target), 1u);
  auto bytes = readBytes(made[0]);
  ASSERT_EQ(bytes.size(), before.size() - 100);
  EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32At(bytes, 124), bytes.size() - 128);
  EXPECT_TRUE(std::equal(bytes.begin() + 128, bytes.end(), before.begin() + 128));
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"KQ_R0001_1.wav"});
}

// After a failed write a recording keeps what reached the disk: whole blocks, sizes fixed.
TEST(AdpcmWaveWriter, ARecordingKeepsItsWholeBlocksAfterAFailedWrite) {
  const fs::path path = testDir() / "kept.wav";
  fs::remove(path);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {
      128 + 4 * 256 + 100, 128 + 4 * 256 + 100
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    auto pcm = speechLike(505 * 8, 11025);
    AdpcmWaveWriter w;
    w.setTempKind(WaveTempKind::Recording);
    if (!w.SetPcmSourceFormat(nullptr, 0, RecordFamily::Wav) ||
        !w.CreateAdpcmWaveFile(path, nullptr, 0, RecordFamily::Wav) || !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers())
      ::_exit(1);
    bool failed = false;
    for (std::size_t pos = 0; pos < pcm.size() && !failed; pos += 1411)
      failed = !w.ConvertAndWriteAdpcm(std::min<std::size_t>(2822, (pcm.size() - pos) * 2), &pcm[pos], false);
    if (!failed || w.lastError() != EFBIG) ::_exit(2);
    ::_exit(w.keepWrittenBlocks() && w.Path() == path ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  auto bytes = readBytes(path);
  EXPECT_EQ(bytes.size(), 128u + 4 * 256);
  EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(le32At(bytes, 124), 4u * 256);
  EXPECT_EQ(le32At(bytes, 68), 4u * 256);
  EXPECT_EQ(le32At(bytes, 48), factSampleCount(4 * 256, 256, 505));
}

} // namespace

} // namespace quenbar::player
