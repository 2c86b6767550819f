// The document's folder listing over real files: records, damaged and foreign files, the overflow
// table, the repair of a lost index chunk, the record refresh and the index write.
#include "player/core/dictation_doc.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>

#include "player/core/adpcm_wave_reader.h"
#include "player/core/pc_listing_test_util.h"

namespace quenbar::player {
namespace {

using namespace listtest;

class DictationDocTest : public testing::Test {
protected:
  // Each test gets a folder of its own under QUENBAR_ROOT, named after the test. The host reports
  // it as the current folder, since LoadFolderFiles lists nothing while that is empty.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(std::getenv("QUENBAR_ROOT")) / info->name();
    fs::create_directories(dir_);
    host_.folder = dir_.string();
  }
  int load() {
    // The count is stored as the list stores it, because FindFileEntry searches only the first
    // m_nRecordCount records.
    doc_.m_nRecordCount = doc_.LoadFolderFiles(dir_.string() + "/*.wav");
    return doc_.m_nRecordCount;
  }
  const CSortData* find(const std::string& name) {
    int i = doc_.FindFileEntry(name);
    return i > 0 ? &doc_.GetFileEntry(i - 1) : nullptr;
  }

  fs::path dir_;
  FakeDocHost host_;
  CDictationDoc doc_{host_};
};

// Worked values: 3725 s is 1 h, 2 min, 5 s. UINT32_MAX, 4294967295 s, is 1193046 h with 1695 s
// left, that is 28 min 15 s, so the hour field is not held to two digits. Quality 1 and 3 share
// one word, and 255 falls to the channel count.
TEST(DocTexts, DurationAndQuality) {
  std::string t;
  for (auto [secs, want] : std::vector<std::pair<std::uint32_t, const char*>>{{3725, "1H02M05S"},
                                                                              {59, "0H00M59S"},
                                                                              {0, "0H00M00S"},
                                                                              {360000, "100H00M00S"},
                                                                              {UINT32_MAX, "1193046H28M15S"}}) {
    FormatDurationHms(secs, t);
    EXPECT_EQ(t, want) << secs;
  }
  EXPECT_EQ(formatQualityText(8, 1, 0), "8kHz, 標準");
  EXPECT_EQ(formatQualityText(11, 1, 1), "11kHz, 長時間");
  EXPECT_EQ(formatQualityText(22, 1, 2), "22kHz, 高音質");
  EXPECT_EQ(formatQualityText(8, 1, 3), "8kHz, 長時間");
  EXPECT_EQ(formatQualityText(44, 2, 255), "44kHz, Stereo");
  EXPECT_EQ(formatQualityText(44, 1, 255), "44kHz, Mono");
  EXPECT_EQ(formatDateText(SortTime{2026, 3, 5, 9, 7, 30}), "2026/03/05 09:07");
  EXPECT_EQ(formatDateText(SortTime{}), "");
  EXPECT_EQ(formatDateText(SortTime{2000, 12, 31, 23, 59, 59}), "2000/12/31 23:59");
  EXPECT_EQ(formatDateText(SortTime{12026, 1, 2, 3, 4, 5}), "12026/01/02 03:04"); // past four digits
}

TEST_F(DictationDocTest, ListsSuiteFilesWithTheirChunksAndSkipsOthers) {
  // The data holds 3725 times 4055 bytes, so at 4055 bytes a second the length reads 3725 s,
  // 1H02M05S.
  writeSuiteWave(dir_ / "KQ_A0001.wav", 4055 * 3725, 26, 3, 5, 14, 7, 2);
  // The upper-case extension still matches, since the match ignores case. 176400 × 2 data bytes at
  // 176400 bytes a second give 2 s, 44100 Hz reads as 44 kHz, and with no date chunk the quality
  // word comes from the two channels.
  writeFile(dir_ / "CAPS.WAV", waveBytes({fmtChunk(44100, 2, 176400), dataChunk(176400 * 2)}));
  // None of these three is listed. The text file fails the extension, the folder is skipped by its
  // entry type, and the link to it is skipped by following it with fstatat.
  writeFile(dir_ / "notes.txt", {'x'});
  fs::create_directory(dir_ / "folder.wav");
  fs::create_directory_symlink(dir_ / "folder.wav", dir_ / "linked folder.wav");

  ASSERT_EQ(load(), 2);
  const CSortData* a = find("KQ_A0001.wav");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_strLength, "1H02M05S");
  EXPECT_EQ(a->m_strRecDate, "2026/03/05 14:07");
  EXPECT_EQ(a->m_RecDate, (SortTime{2026, 3, 5, 14, 7, 30}));
  EXPECT_EQ(a->m_strQuality, "8kHz, 高音質");
  EXPECT_FALSE(a->m_strTransDate.empty());
  EXPECT_EQ(a->m_nNumber, doc_.FindFileEntry("KQ_A0001.wav"));

  // Without a date chunk: the file time stands for the recording date; quality by channels.
  const CSortData* b = find("CAPS.WAV");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->m_strRecDate, b->m_strTransDate);
  EXPECT_EQ(b->m_RecDate, b->m_FileTime);
  EXPECT_EQ(b->m_strQuality, "44kHz, Stereo");
  EXPECT_EQ(b->m_strLength, "0H00M02S");
  EXPECT_EQ(doc_.m_nLastIndex, 1);
}

TEST_F(DictationDocTest, DamagedAndForeignFilesAreShownWithWhatCanBeRead) {
  auto suite = waveBytes({fmtChunk(8000, 1, 4055), dateChunk(26, 3, 5, 9, 7, 0, 0), indexChunk(), dataChunk(8110)});
  // Cut after 60 bytes, the file holds no data chunk, so no length can be derived.
  writeFile(dir_ / "cut.wav", std::vector<std::uint8_t>(suite.begin(), suite.begin() + 60)); // ends in "cd  "
  // Neither is a RIFF WAVE file, yet both open as regular files, so their file times still fill
  // the dates.
  writeFile(dir_ / "text.wav", {'h', 'e', 'l', 'l', 'o'});
  writeFile(dir_ / "empty.wav", {});
  writeFile(dir_ / "zero.wav", waveBytes({fmtChunk(8000, 1, 0), dataChunk(100)}));
  // Month 13, day 40 and hour 25 fail the date check. No recording date is taken, no repair
  // follows, and quality stays 255, worded by the one channel.
  writeFile(dir_ / "baddate.wav",
            waveBytes({fmtChunk(8000, 1, 4055), dateChunk(26, 13, 40, 25, 0, 0, 0), indexChunk(), dataChunk(4055)}));
  auto huge = waveBytes({fmtChunk(8000, 1, 4055), dataChunk(16)});
  // These are the low bytes of the data chunk's size field, 20 bytes from the end. The size read
  // is cut to the 16 bytes left in the form: 16 × 1000 / 4055 = 3 ms, shown as 0 s.
  huge[huge.size() - 20] = 0xFF; // the data chunk claims far more than the file holds
  huge[huge.size() - 19] = 0xFF;
  writeFile(dir_ / "huge.wav", huge);

  // A dangling link is listed, since fstatat finds no folder behind it. It cannot be opened, so
  // its time texts stay empty.
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.wav");

  ASSERT_EQ(load(), 7);
  // A file that opens shows its own times, RIFF or not; only one that cannot be opened has none.
  for (const char* name : {"text.wav", "empty.wav"}) {
    const CSortData* r = find(name);
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(r->m_strLength, "0H00M00S") << name;
    EXPECT_EQ(r->m_strQuality, "") << name;
    EXPECT_FALSE(r->m_strTransDate.empty()) << name;
    EXPECT_NE(r->m_FileTime, SortTime{}) << name;
    EXPECT_EQ(r->m_strRecDate, r->m_strTransDate) << name;
    EXPECT_EQ(r->m_RecDate, r->m_FileTime) << name;
  }
  const CSortData* dangling = find("dangling.wav");
  ASSERT_NE(dangling, nullptr);
  EXPECT_EQ(dangling->m_strTransDate, "");
  EXPECT_EQ(dangling->m_strRecDate, "");
  EXPECT_EQ(find("cut.wav")->m_strLength, "0H00M00S");
  EXPECT_EQ(find("zero.wav")->m_strLength, "0H00M00S");
  EXPECT_EQ(find("huge.wav")->m_strLength, "0H00M00S"); // bounded by the file: 16 bytes
  // An impossible date is no date: the file time stands in, and nothing is repaired.
  const CSortData* bad = find("baddate.wav");
  EXPECT_EQ(bad->m_strRecDate, bad->m_strTransDate);
  EXPECT_EQ(bad->m_strQuality, "8kHz, Mono");
}

TEST_F(DictationDocTest, LostIndexChunkIsRepairedOnceAndForeignFilesAreLeftAlone) {
  writeFile(dir_ / "suite.wav", waveBytes({fmtChunk(8000, 1, 4055), dateChunk(26, 1, 2, 3, 4, 5, 0), dataChunk(4055)}));
  const auto foreign = waveBytes({fmtChunk(8000, 1, 4055), dataChunk(4055)});
  writeFile(dir_ / "foreign.wav", foreign);
  const auto before = fs::file_size(dir_ / "suite.wav");

  ASSERT_EQ(load(), 2);
  EXPECT_TRUE(readIndexChunk(dir_ / "suite.wav").has_value());
  const auto after = fs::file_size(dir_ / "suite.wav");
  // The 48 bytes are a chunk header of 8 plus the 40 bytes that WriteIndexChunk needs in an index
  // chunk.
  EXPECT_EQ(after, before + 48);
  // The playback control is asked once to let go of its file before the repair. The file without a
  // date chunk causes no repair.
  EXPECT_EQ(host_.closes, 1);
  // With the index chunk now present, a second listing repairs nothing and the size holds.
  ASSERT_EQ(load(), 2);
  EXPECT_EQ(fs::file_size(dir_ / "suite.wav"), after);
  EXPECT_EQ(fs::file_size(dir_ / "foreign.wav"), foreign.size());
}

TEST_F(DictationDocTest, TheRepairNeverWritesThroughALink) {
  // A suite file without an index chunk outside the folder, reached through a link in it.
  const fs::path outside = dir_.parent_path() / (dir_.filename().string() + "-outside.wav");
  const auto bytes = waveBytes({fmtChunk(8000, 1, 4055), dateChunk(26, 1, 2, 3, 4, 5, 0), dataChunk(4055)});
  writeFile(outside, bytes);
  fs::create_symlink(outside, dir_ / "linked.wav");

  ASSERT_EQ(load(), 1);
  EXPECT_EQ(find("linked.wav")->m_strRecDate, "2026/01/02 03:04"); // read through the link as any file
  // The target's bytes must come back unchanged, though its date chunk is read and it has no index
  // chunk.
  std::ifstream in(outside, std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
}

TEST_F(DictationDocTest, OverflowRecordsKeepTheirPlacesAcrossListings) {
  // File i holds i + 1 seconds of data, so f299 lasts 300 s, 0H05M00S.
  for (int i = 0; i < 300; ++i) writeSuiteWave(dir_ / ("f" + std::to_string(i) + ".wav"), 4055 * (i + 1));
  ASSERT_EQ(load(), 300);
  // The 300 records fill the 256 fixed ones and 44 overflow ones, indices 0 to 43.
  EXPECT_EQ(doc_.table().overflowLast(), 43);
  CSortData* at299 = &doc_.GetFileEntry(299);
  std::set<std::string> names;
  // The directory gives its own order, so the names are checked as a set, not by place.
  for (int i = 0; i < 300; ++i) names.insert(doc_.GetFileEntry(i).m_strName);
  EXPECT_EQ(names.size(), 300u);
  const CSortData* f299 = find("f299.wav");
  ASSERT_NE(f299, nullptr);
  EXPECT_EQ(f299->m_strLength, "0H05M00S");

  for (int i = 10; i < 300; ++i) fs::remove(dir_ / ("f" + std::to_string(i) + ".wav"));
  ASSERT_EQ(load(), 10);
  EXPECT_EQ(doc_.table().overflowLast(), 43); // the overflow only grows
  // A deque never moves an element when it grows at its end, and the table never shrinks it, so
  // the address taken before the shorter listing still holds.
  EXPECT_EQ(&doc_.GetFileEntry(299), at299);
  EXPECT_EQ(find("f12.wav"), nullptr); // old records past the count are not found
}

TEST_F(DictationDocTest, SetFileEntryRefreshesTheFilesOwnRecordOrAppends) {
  writeSuiteWave(dir_ / "a.wav", 4055);
  writeSuiteWave(dir_ / "b.wav", 4055 * 2);
  ASSERT_EQ(load(), 2);
  const int ia = doc_.FindFileEntry("a.wav") - 1;
  const int ib = doc_.FindFileEntry("b.wav") - 1;

  writeSuiteWave(dir_ / "a.wav", 4055 * 9);
  // a.wav, rewritten to 9 s, is refreshed in its own record, and b.wav's record is left as it was.
  EXPECT_EQ(doc_.SetFileEntry(dir_ / "a.wav"), ia);
  EXPECT_EQ(doc_.GetFileEntry(ia).m_strLength, "0H00M09S");
  EXPECT_EQ(doc_.GetFileEntry(ib).m_strName, "b.wav");
  EXPECT_EQ(doc_.GetFileEntry(ib).m_strLength, "0H00M02S");

  writeSuiteWave(dir_ / "c.wav", 4055 * 3);
  // A file new to the list gets the index after the last one, 2, and the count grows to 3.
  EXPECT_EQ(doc_.SetFileEntry(dir_ / "c.wav"), 2);
  EXPECT_EQ(doc_.m_nRecordCount, 3);
  EXPECT_EQ(doc_.FindFileEntry("c.wav"), 3);
  EXPECT_EQ(doc_.SetFileEntry(fs::path("/elsewhere/c.wav")), -1);
}

TEST_F(DictationDocTest, WriteIndexChunkNeedsAFullChunkAndKeepsTheRecord) {
  writeSuiteWave(dir_ / "a.wav", 4055 * 5);
  const auto shortIndex = waveBytes({fmtChunk(8000, 1, 4055), dateChunk(26, 1, 2, 3, 4, 5, 0),
                                     Chunk{"indx", std::vector<std::uint8_t>(12)}, dataChunk(4055)});
  writeFile(dir_ / "short.wav", shortIndex);
  ASSERT_EQ(load(), 2);
  IndexMarks marks{};
  marks[0] = 1000;
  marks[1] = 2000;
  ASSERT_TRUE(doc_.WriteIndexChunk(dir_ / "a.wav", marks));
  EXPECT_EQ(readIndexChunk(dir_ / "a.wav"), marks);
  // WriteIndexChunk refreshes the record through SetFileEntry because the host is not closing.
  // a.wav is found, so the count stays 2.
  const CSortData* a = find("a.wav");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->m_strRecDate, "2026/03/05 09:07");
  EXPECT_EQ(a->m_strLength, "0H00M05S");
  EXPECT_EQ(doc_.m_nRecordCount, 2);

  // A 12-byte chunk is not overwritten with 40 bytes (the data after it would be lost).
  EXPECT_FALSE(doc_.WriteIndexChunk(dir_ / "short.wav", marks));
  std::ifstream in(dir_ / "short.wav", std::ios::binary);
  std::vector<std::uint8_t> now{std::istreambuf_iterator<char>(in), {}};
  EXPECT_EQ(now, shortIndex);
  // A missing file has no index chunk to find, so nothing is written.
  EXPECT_FALSE(doc_.WriteIndexChunk(dir_ / "missing.wav", marks));
}

TEST_F(DictationDocTest, NothingIsListedWithoutAFolderOrFromARecorderPath) {
  EXPECT_EQ(doc_.LoadFolderFiles(""), 0);
  host_.folder = "KQ-70/DSS_FLDA"; // a recorder folder's pseudo path
  // A relative folder is refused before the file system is asked.
  EXPECT_EQ(doc_.LoadFolderFiles("KQ-70/DSS_FLDA/*.wav"), 0);
  host_.folder = (dir_ / "gone").string();
  // A folder that does not exist fails to open and lists nothing.
  EXPECT_EQ(doc_.LoadFolderFiles(host_.folder + "/*.wav"), 0);
}

TEST_F(DictationDocTest, RecorderSideWithoutARecorder) {
  // Tree 2 sends the listing to the recorder summary, which gives -1 while no usable recorder is
  // there.
  host_.tree = 2;
  host_.kind = 5;
  EXPECT_EQ(load(), -1);
  CDssDeviceCtrl ctrl;
  host_.deviceCtrl = &ctrl;
  host_.kind = RECORDER_KIND_WAV;
  host_.folderCode = 10;
  EXPECT_EQ(load(), -1); // not connected
  // Errors are reported only when opening the port or counting the files fails, and a recorder
  // that is not connected returns before either.
  EXPECT_TRUE(host_.reports.empty());
}

TEST_F(DictationDocTest, AListingOpensEachFileOnce) {
  for (int i = 0; i < 20; ++i) writeSuiteWave(dir_ / ("r" + std::to_string(i) + ".wav"), 4055 * (i + 1));
  writeFile(dir_ / "foreign.wav", waveBytes({fmtChunk(8000, 1, 4055), dataChunk(4055)}));
  // The watch is set after the files are written, so only the listing's opens are seen.
  // IN_NONBLOCK ends the read loop once the queue is empty.
  const int fd = inotify_init1(IN_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, dir_.c_str(), IN_OPEN | IN_CLOSE), 0);
  ASSERT_EQ(load(), 21);
  std::map<std::string, int> opens;
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      // Closes are watched too, so that two opens in a row are not merged into one event.
      if (ev->len > 0 && (ev->mask & IN_OPEN)) ++opens[ev->name];
      // Events vary in length, since each is followed by a name field of ev->len bytes.
      p += sizeof(inotify_event) + ev->len;
    }
  }
  close(fd);
  // One open per file means the summary comes from a single open and no repair opened a file
  // again.
  EXPECT_EQ(opens.size(), 21u);
  for (const auto& [name, count] : opens) EXPECT_EQ(count, 1) << name;
}

} // namespace
} // namespace quenbar::player
