// The transfer's rules: folder lists and numbers, names, date folders, placement and space.
#include "player/core/transfer_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <tuple>

#include "platform/base/state_root.h"
#include "player/core/device_error_report.h"
#include "player/core/recorders.h"
#include "player/core/system_error_text.h"
#include "player/res/player_strings.h"

namespace {

using namespace quenbar::player;
namespace fs = std::filesystem;

TEST(TransferRules, FolderListsAndLibraryNumbersPerFamily) {
  struct Case {
    int kind, request;
    std::vector<int> folders;
    std::vector<int> numbers;
  } cases[] = {
      {RECORDER_KIND_DSS, kRequestAll, {kRequestA, kRequestB, kRequestS}, {1, 2, 3}},
      {RECORDER_KIND_WAV, kRequestAll, {kRequestA, kRequestB, kRequestC, kRequestS}, {1, 2, 3, 4}},
      {RECORDER_KIND_DSS, kRequestS, {kRequestS}, {3}},
      {RECORDER_KIND_WAV, kRequestS, {kRequestS}, {4}},
      {RECORDER_KIND_WAV, kRequestC, {kRequestC}, {3}},
      {RECORDER_KIND_DSS, kRequestC, {}, {}}, // the DSS family has no folder C
      {0, kRequestA, {}, {}},
      {RECORDER_KIND_WAV, 5, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.request);
    EXPECT_EQ(folderList(c.kind, c.request), c.folders);
    std::vector<int> numbers;
    for (int r : c.folders) numbers.push_back(libraryFolderNumber(c.kind, r));
    EXPECT_EQ(numbers, c.numbers);
  }
  EXPECT_EQ(libraryFolderNumber(RECORDER_KIND_DSS, kRequestC), 0);
  EXPECT_EQ(localFileName(kRequestA, 1), "KQ_A0001.wav");
  EXPECT_EQ(localFileName(kRequestS, 12345), "KQ_S12345.wav");
}

TEST(TransferRules, DateFolderOfTheScheduleFolder) {
  struct Case {
    std::uint8_t year, month, day, scheduleMonth, scheduleDay;
    const char* name;
  } cases[] = {
      {7, 12, 20, 1, 5, "20080105"}, // the schedule lies in the next year
      {7, 3, 5, 3, 5, "20070305"},   // the same day
      {7, 3, 5, 3, 4, "20080304"},   // one day before: next year
      {26, 12, 15, 12, 24, "20261224"},
  };
  for (const auto& c : cases) {
    VoiceFileInfo r{};
    r.year = c.year;
    r.month = c.month;
    r.day = c.day;
    r.scheduleMonth = c.scheduleMonth;
    r.scheduleDay = c.scheduleDay;
    EXPECT_EQ(dateFolderName(r), c.name);
  }
  VoiceFileInfo a{}, b{};
  a.year = b.year = 7;
  a.month = 12, b.month = 1; // same schedule date, one recorded in the year before it, one before it in its year
  a.day = 20, b.day = 3;
  a.scheduleMonth = b.scheduleMonth = 1;
  a.scheduleDay = b.scheduleDay = 5;
  EXPECT_NE(dateFolderName(a), dateFolderName(b));
  EXPECT_FALSE(sameDateFolder(a, b));
}

TEST(TransferRules, UniqueNamesNeverReuseAnExistingName) {
  const fs::path dir = quenbar::base::lastingDir() / "names";
  fs::create_directories(dir);
  EXPECT_EQ(MakeUniqueName(dir / "KQ_A0001.wav"), dir / "KQ_A0001.wav");
  std::ofstream(dir / "KQ_A0001.wav") << "x";
  // A name taken by a file that cannot be read, by a directory or by a dangling link is taken all the same.
  std::ofstream(dir / "KQ_A0001_1.wav") << "x";
  fs::permissions(dir / "KQ_A0001_1.wav", fs::perms::none);
  fs::create_directory(dir / "KQ_A0001_2.wav");
  fs::create_symlink(dir / "nowhere", dir / "KQ_A0001_3.wav");
  EXPECT_EQ(MakeUniqueName(dir / "KQ_A0001.wav"), dir / "KQ_A0001_4.wav");
  EXPECT_EQ(MakeUniqueName(dir / "noext"), dir / "noext");
  std::ofstream(dir / "noext") << "x";
  EXPECT_EQ(MakeUniqueName(dir / "noext"), dir / "noext_1");
}

// The names a recording may be stored under: its own and the numbered ones MakeUniqueName gives,
// by number, also past a gap; look-alike names are no copies of it.
TEST(TransferRules, NumberedNamesTakenAreTheNameAndItsNumberedNames) {
  const fs::path dir = quenbar::base::lastingDir() / "numbered";
  fs::remove_all(dir);
  fs::create_directories(dir);
  EXPECT_TRUE(numberedNamesTaken(dir / "KQ_A0001.wav").empty());
  for (const char* name : {"KQ_A0001_12.wav", "KQ_A0001_2.wav", "KQ_A0001_01.wav", "KQ_A0001_.wav", "KQ_A0001_x.wav",
                           "KQ_A00011.wav", "KQ_A0001_3.wav.bak", "KQ_A0001_3.WAV", "KQ_A0002_1.wav", "KQ_A0001_1"})
    std::ofstream(dir / name) << "x";
  EXPECT_EQ(numberedNamesTaken(dir / "KQ_A0001.wav"),
            (std::vector<fs::path>{dir / "KQ_A0001_2.wav", dir / "KQ_A0001_12.wav"}));
  std::ofstream(dir / "KQ_A0001.wav") << "x";
  EXPECT_EQ(numberedNamesTaken(dir / "KQ_A0001.wav"),
            (std::vector<fs::path>{dir / "KQ_A0001.wav", dir / "KQ_A0001_2.wav", dir / "KQ_A0001_12.wav"}));
  EXPECT_TRUE(numberedNamesTaken(dir / "missing" / "KQ_A0001.wav").empty());
}

// A file holds a recording's audio only when its data chunk begins with what the recording's first
// blocks convert to; nothing (a converter that failed) never matches.
TEST(TransferRules, AudioMatchesOnlyTheStartOfTheDataChunk) {
  const fs::path file = quenbar::base::lastingDir() / "lead.wav";
  const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
  std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 30, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'a', 'c', 't',
                                   4,   0,   0,   0,   9,  9, 9, 9, 'd', 'a', 't', 'a', 6,   0,   0,   0};
  wav.insert(wav.end(), data.begin(), data.end());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::ssize(wav));
  const struct {
    std::vector<std::uint8_t> lead;
    bool matches;
  } cases[] = {
      {{1, 2, 3}, true}, {data, true}, {{1, 2, 4}, false}, {{9, 9, 9}, false}, {{1, 2, 3, 4, 5, 6, 7}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(waveDataBeginsWith(file, c.lead), c.matches) << c.lead.size();
  EXPECT_FALSE(waveDataBeginsWith(file.parent_path() / "missing.wav", data));
  const std::vector<std::uint8_t> block(512);
  EXPECT_TRUE(leadingWaveData(RECORDER_KIND_WAV, VoiceFileInfo{}, block, true, nullptr).empty());
}

// A transfer reads a folder's names once and adds the files it makes: the snapshot gives the same
// names in the same order as reading the folder for every recording would, look-alikes included.
TEST(TransferRules, FolderNamesReadOnceGiveTheNumberedNamesOfTheFolder) {
  const fs::path dir = quenbar::base::lastingDir() / "folder_names";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const char* name : {"KQ_A0001.wav", "KQ_A0001_12.wav", "KQ_A0001_2.wav", "KQ_A0001_01.wav", "KQ_A0001_x.wav",
                           "KQ_A00011.wav", "KQ_A00011_1.wav", "KQ_A0001_3.wav.bak", "KQ_A0002_1.wav", "KQ_A0002.wav",
                           "KQ_A0001_1234567890.wav", "KQ_B0001_1.wav", "noext_3", "noext_1.wav"})
    std::ofstream(dir / name) << "x";
  fs::create_directory(dir / "KQ_A0002_3.wav"); // a folder takes the name all the same
  FolderNames names(dir);
  for (const char* name : {"KQ_A0001.wav", "KQ_A0002.wav", "KQ_A00011.wav", "noext", "KQ_A0003.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(numberedNamesTaken(names, dir / name), numberedNamesTaken(dir / name));
  }
  EXPECT_EQ(numberedNamesTaken(names, dir / "KQ_A0002.wav"),
            (std::vector<fs::path>{dir / "KQ_A0002.wav", dir / "KQ_A0002_1.wav", dir / "KQ_A0002_3.wav"}));

  // What the transfer makes joins the snapshot, in number order with the rest.
  std::ofstream(dir / "KQ_A0001_5.wav") << "x";
  names.add("KQ_A0001_5.wav");
  EXPECT_EQ(numberedNamesTaken(names, dir / "KQ_A0001.wav"),
            (std::vector<fs::path>{dir / "KQ_A0001.wav", dir / "KQ_A0001_2.wav", dir / "KQ_A0001_5.wav",
                                   dir / "KQ_A0001_12.wav"}));
  EXPECT_EQ(numberedNamesTaken(names, dir / "KQ_A0001.wav"), numberedNamesTaken(dir / "KQ_A0001.wav"));
  // The recording's own name is looked up on the disk, not in the snapshot.
  std::ofstream(dir / "KQ_A0003.wav") << "x";
  EXPECT_EQ(numberedNamesTaken(names, dir / "KQ_A0003.wav"), std::vector<fs::path>{dir / "KQ_A0003.wav"});
  // A folder that cannot be read has no names.
  EXPECT_TRUE(numberedNamesTaken(FolderNames(dir / "missing"), dir / "missing" / "KQ_A0001.wav").empty());
}

TEST(TransferRules, SpaceCheckKeepsTheReserveWithoutWrapping) {
  const std::uint64_t size = 1000;
  EXPECT_TRUE(enoughSpace(size + kSpaceReserve, size));
  EXPECT_FALSE(enoughSpace(size + kSpaceReserve - 1, size));
  EXPECT_FALSE(enoughSpace(10, size)); // less than the reserve itself
  EXPECT_TRUE(enoughSpace(UINT64_MAX / 2, 0xFFFFFFFFu));
}

TEST(TransferRules, DssRecordSpreadIntoTheWavLayout) {
  DssFileInfo d{};
  auto* bytes = reinterpret_cast<std::uint8_t*>(&d);
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(i + 1);
  VoiceFileInfo v = spreadDssRecord(d);
  const auto* out = reinterpret_cast<const std::uint8_t*>(&v);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], i + 1) << i;
  EXPECT_EQ(out[9], 0);
  // Copies of the packed fields (a reference to one may be misaligned).
  const std::uint16_t number = v.fileNumber, dssNumber = d.fileNumber;
  const std::uint32_t closing = v.closingValue, dssClosing = d.closingValue;
  EXPECT_EQ(number, dssNumber);
  EXPECT_EQ(closing, dssClosing);
  for (int i = 12; i < 359; ++i) ASSERT_EQ(out[i], 0) << i;
  EXPECT_EQ(resampleType(RECORDER_KIND_WAV, 1), 3);
  EXPECT_EQ(resampleType(RECORDER_KIND_DSS, 1), 1);
  EXPECT_EQ(resampleType(RECORDER_KIND_WAV, 2), 2);
}

TEST(TransferRules, TargetsByDestination) {
  const std::string names[4] = {"nA", "nB", "nC", "nS"};
  const std::string root = "/data/Message";
  struct Case {
    int kind, request, destination;
    const char* destPath;
    std::vector<std::pair<std::string, std::string>> targets; // folder, display name
  } cases[] = {
      {RECORDER_KIND_WAV, kRequestA, 1, "", {{"/data/Message/FolderA/", "nA"}}},
      {RECORDER_KIND_WAV, kRequestB, 2, "", {{"/data/Message/FolderB/", "nB"}}},
      {RECORDER_KIND_WAV, kRequestC, 3, "", {{"/data/Message/FolderC/", "nC"}}},
      {RECORDER_KIND_DSS, kRequestS, 3, "", {{"/data/Message/Schedule/", "nS"}}},
      {RECORDER_KIND_WAV, kRequestS, 4, "", {{"/data/Message/Schedule/", "nS"}}},
      {RECORDER_KIND_WAV, kRequestA, 0, "/home/u/x", {{"/home/u/x/", "/home/u/x"}}},
      {RECORDER_KIND_WAV, kRequestA, 0, "", {}}, // no path: nowhere, never the root
      {RECORDER_KIND_DSS,
       kRequestAll,
       0,
       "",
       {{"/data/Message/FolderA/", "nA"}, {"/data/Message/FolderB/", "nB"}, {"/data/Message/Schedule/", "nS"}}},
      {RECORDER_KIND_WAV,
       kRequestAll,
       1,
       "",
       {{"/data/Message/FolderA/", "nA"},
        {"/data/Message/FolderB/", "nB"},
        {"/data/Message/FolderC/", "nC"},
        {"/data/Message/Schedule/", "nS"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.request << "/" << c.destination);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& t : transferTargets(c.kind, c.request, c.destination, c.destPath, root + "/", names))
      got.push_back({t.folder, t.displayName});
    EXPECT_EQ(got, c.targets);
  }
  EXPECT_TRUE(sameFolder("/a/b/", "/a/b"));
  EXPECT_FALSE(sameFolder("/a/b", "/a/bc"));
  EXPECT_FALSE(sameFolder("", ""));
}

TEST(TransferRules, DeleteAfterTransferOnlyAfterACompleteTransferThatListedSomething) {
  struct Case {
    int result;
    bool option, drop;
    int listed;
    bool offer;
  } cases[] = {
      {1, true, false, 3, true},  {1, false, true, 1, true},  {1, false, false, 3, false},
      {1, true, false, 0, false}, {2, true, false, 3, false}, {2, true, true, 3, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(offerDeleteAfterTransfer(c.result, c.option, c.drop, c.listed), c.offer)
        << c.result << c.option << c.drop << c.listed;
}

TEST(TransferRules, OutcomeMessages) {
  struct Case {
    int result, source, code;
    bool failed;
    TransferMessage message;
    unsigned stringId;
  } cases[] = {
      {1, 0, 0, false, TransferMessage::None, 0},
      {1, 1, 25, true, TransferMessage::None, 0},      // a done transfer tells nothing
      {2, 1, 2, false, TransferMessage::None, 0},      // stopped by the user
      {2, 1, 2, true, TransferMessage::Failed, 61587}, // stopped after a failure of its own
      {2, 4096, 1, false, TransferMessage::DiskFull, 61789},
      {2, 4096, 1, true, TransferMessage::DiskFull, 61789},
      {2, 4096, 2, false, TransferMessage::None, 0},     // the stop wins over the disk
      {2, 1, 1, false, TransferMessage::DeviceError, 0}, // code 1 of a recorder is its own error
      {2, 2, 128, false, TransferMessage::DeviceError, 0},
      {0, 0, 0, false, TransferMessage::DeviceError, 0},   // not done and no error named
      {2, 4097, 24, true, TransferMessage::Failed, 61587}, // a file of the PC: no descriptor left
      {2, 4097, 2, true, TransferMessage::Failed, 61587},  // errno 2 is no user's stop
      {2, 0, 0, true, TransferMessage::Failed, 61587},     // failed, and nothing named: still said
      {2, 2, 14, true, TransferMessage::Failed, 61587},    // a recorder status the reporter has no text for
  };
  for (const auto& c : cases) {
    const TransferOutcome o = transferOutcomeMessage(c.result, c.source, c.code, c.failed);
    EXPECT_EQ(o.message, c.message) << c.result << " " << c.source << " " << c.code << " " << c.failed;
    EXPECT_EQ(o.stringId, c.stringId) << c.result << " " << c.source << " " << c.code << " " << c.failed;
  }
}

// A transfer's box names the transfer's failure and, for a file of the PC, the system's reason: it
// never speaks of a recording.
TEST(TransferRules, FailureTexts) {
  const TransferOutcome file = transferOutcomeMessage(2, kErrorSourceFile, EIO, true);
  EXPECT_EQ(transferFailureText(file, kErrorSourceFile, EIO),
            "転送中にエラーが発生しました。\n" + systemErrorText(EIO));
  const TransferOutcome own = transferOutcomeMessage(2, 1, 2, true);
  EXPECT_EQ(transferFailureText(own, 1, 2), "転送中にエラーが発生しました。");
  const TransferOutcome disk = transferOutcomeMessage(2, kErrorSourceDisk, 1, false);
  EXPECT_EQ(transferFailureText(disk, kErrorSourceDisk, 1), playerStrings().load(61789));
  for (const auto& [outcome, source, code] :
       {std::tuple{file, kErrorSourceFile, EIO}, std::tuple{own, 1, 2}, std::tuple{disk, kErrorSourceDisk, 1}})
    EXPECT_EQ(transferFailureText(outcome, source, code).find("録音"), std::string::npos);
}

} // namespace
