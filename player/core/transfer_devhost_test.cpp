// The transfer and delete engines end to end: devhost serves the simulated WAV-family recorder
// (through TMXUSB) and the DSS driver simulator to this process's device controller, which binds
// both recorder libraries by name as the player does.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "platform/base/state_root.h"
#include "platform/os/process.h"
#include "platform/text/message_box.h"
#include "player/core/delete_engine.h"
#include "player/core/durable_folders.h"
#include "player/core/recorder_listing.h"
#include "player/core/recorder_tree_model.h"
#include "player/core/transfer_engine.h"
#include "player/core/transfer_test_support.h"
#include "proto/ph5_ioctl.h"
#include "sim/dss_driver/dss_driver.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
using devhost::testing::randomBytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<fs::path> filesUnder(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir));
  std::sort(out.begin(), out.end());
  return out;
}

bool soxDecodes(const fs::path& wav) {
  fs::path raw = wav;
  raw.replace_extension(".raw");
  bool ok = os::runTool({"sox", wav.string(), "-t", "raw", "-e", "signed", "-b", "16", raw.string()}, true);
  std::error_code ec;
  ok = ok && fs::file_size(raw, ec) > 0;
  fs::remove(raw, ec);
  return ok;
}

bool haveSox() {
  return os::runTool({"sox", "--version"});
}

// Follows what a dialog would show; can cancel at a chosen moment.
class Sink : public NullProgressSink {
public:
  void SetFileText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    file_ = text;
    if (!cancelAtFile.empty() && text == cancelAtFile) cancel();
  }
  void ShowProgress(int percent) override {
    std::lock_guard lock(mutex_);
    if (cancelAtPercent > 0 && percent >= cancelAtPercent && file_ == cancelInFile) cancel();
  }
  void cancel() {
    if (onCancel) onCancel();
    cancelled = true;
  }
  std::string cancelAtFile;
  std::string cancelInFile;
  int cancelAtPercent = 0;
  std::function<void()> onCancel;
  std::atomic<bool> cancelled{false};

private:
  std::mutex mutex_;
  std::string file_;
};

class TransferDevhost : public ::testing::Test {
protected:
  void SetUp() override {
    text::setMessageBoxRunner(&boxes_);
    ASSERT_NE(converter_.fn(), nullptr);
    // Folder A: a long recording and one of exactly one block; B: long play (the WAV family's 3);
    // C: empty; S: two recordings sharing the date folder of 5 January 2008 (one recorded on
    // 20 December 2007) and one of 24 December 2006.
    wav_ = {
        {"A/001.raw", randomBytes(50000, 1), makeRecord(1, 0)},
        {"A/002.raw", randomBytes(512, 2), makeRecord(2, 2)},
        {"B/001.raw", randomBytes(3000, 3), makeRecord(1, 1)},
        {"S/001.raw", randomBytes(2000, 4), makeRecord(1, 0, 7, 12, 20, 1, 5)},
        {"S/002.raw", randomBytes(1500, 5), makeRecord(2, 2, 7, 12, 21, 1, 5)},
        {"S/003.raw", randomBytes(1000, 6), makeRecord(3, 0, 6, 12, 1, 12, 24)},
    };
    dssReference_.addGeneratedContent(1);
    // Every test its own folders: the tests of one process share the state root.
    dir_ = base::lastingDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    content_ = dir_ / "recorder";
    download_ = dir_ / "Message";
    for (const char* sub : {"FolderA", "FolderB", "FolderC", "Schedule"}) fs::create_directories(download_ / sub);
  }
  void TearDown() override {
    ctrl_.reset();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
    text::setMessageBoxRunner(nullptr);
  }

  // devhost with the WAV recorder (and, unless the test serves its own, the DSS simulator with
  // dssOptions added to its own).
  void start(const std::string& faults = "", bool dssInDevhost = true, const std::string& dssOptions = "") {
    writeWavContent(content_, wav_);
    auto args = devhost::testing::wavRecorderArgs(content_, dir_ / "devhost.log");
    std::vector<std::string> devices = {"\\\\.\\TMX0"};
    if (dssInDevhost) {
      args.push_back("--sim-module=dss_driver_sim:recorders=1;content=generated" +
                     (dssOptions.empty() ? "" : ";" + dssOptions));
      devices.push_back("\\\\.\\PH50");
    }
    if (!faults.empty()) {
      std::ofstream(dir_ / "faults.txt") << faults;
      args.push_back("--faults=" + (dir_ / "faults.txt").string());
    }
    host_ = std::make_unique<devhost::testing::DevhostProcess>(args);
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(host_->waitUntilServing(devices));
    ctrl_ = std::make_unique<CDssDeviceCtrl>();
    ctrl_->ResetDeviceStates(0);
    ctrl_->PollDevices();
    ASSERT_EQ(ctrl_->WavState().connected, 1);
  }

  TransferEnvironment env() {
    TransferEnvironment e;
    e.device = ctrl_.get();
    e.resampling = converter_.fn();
    e.downloadPath = download_.string();
    e.folderNames[0] = "A";
    e.folderNames[1] = "B";
    e.folderNames[2] = "C";
    e.folderNames[3] = "S";
    e.dateFolderCreated = [this](const fs::path& p) { createdDateFolders_.push_back(p); };
    return e;
  }

  int transfer(CTransferEngine& engine, IProgressSink& sink) {
    std::atomic<bool> cancel{false};
    return engine.run(sink, cancel);
  }

  std::uint32_t recorderCount(int kind, int folder) {
    std::uint32_t n = 99;
    int r = kind == RECORDER_KIND_WAV ? ctrl_->Wav().GetFileNum(folder, &n) : ctrl_->Dss().GetFileNum(folder, &n);
    EXPECT_EQ(r, RECUSB_OK);
    return n;
  }

  std::vector<std::uint8_t> reference(const WavRecording& r) {
    return referenceWav(dir_ / "reference.wav", r.record, RECORDER_KIND_WAV, r.data, converter_.fn());
  }

  text::ScriptedMessageBoxes boxes_;
  BoundConverter converter_;
  std::vector<WavRecording> wav_;
  sim::DssRecorder dssReference_;
  fs::path dir_;
  fs::path content_;
  fs::path download_;
  std::unique_ptr<devhost::testing::DevhostProcess> host_;
  std::unique_ptr<CDssDeviceCtrl> ctrl_;
  std::vector<fs::path> createdDateFolders_;
};

TEST_F(TransferDevhost, EveryFolderOfBothFamiliesArrivesByteForByte) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(ctrl_->DssState().connected, 1);
  const bool sox = haveSox();
  if (!sox) ADD_FAILURE() << "sox is not installed: the decoder check of the transferred files cannot run";

  // The WAV recorder, all folders.
  {
    auto e = env();
    e.curFolder = (download_ / "FolderB").string();
    CTransferEngine engine({RECORDER_KIND_WAV, kRequestAll, 1, ""}, e);
    Sink sink;
    ASSERT_EQ(transfer(engine, sink), kOpeDone);
    EXPECT_FALSE(engine.m_bFailed);
    EXPECT_EQ(engine.m_Downloader.m_nErrorCode, RECUSB_OK);
    EXPECT_EQ(std::vector<int>({engine.m_nListedA, engine.m_nListedB, engine.m_nListedC, engine.m_nListedS}),
              std::vector<int>({2, 1, 0, 3}));
    EXPECT_TRUE(engine.m_bRefreshList); // a recording went into the folder the list shows
    EXPECT_EQ(engine.m_strTargetS, (download_ / "Schedule/").string());
    const char* expected[] = {"FolderA/KQ_A0001.wav",           "FolderA/KQ_A0002.wav",
                              "FolderB/KQ_B0001.wav",           "Schedule/20080105/KQ_S0001.wav",
                              "Schedule/20080105/KQ_S0002.wav", "Schedule/20061224/KQ_S0003.wav"};
    std::vector<fs::path> want(std::begin(expected), std::end(expected));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(filesUnder(download_), want);
    const std::size_t order[] = {0, 1, 2, 3, 4, 5};
    for (std::size_t i : order) {
      SCOPED_TRACE(expected[i]);
      auto got = readFileBytes(download_ / expected[i]);
      auto ref = reference(wav_[i]);
      ASSERT_FALSE(ref.empty());
      EXPECT_TRUE(got == ref) << got.size() << " bytes against " << ref.size();
      if (sox) {
        EXPECT_TRUE(soxDecodes(download_ / expected[i]));
      }
    }
    EXPECT_EQ(createdDateFolders_,
              (std::vector<fs::path>{download_ / "Schedule/20080105", download_ / "Schedule/20061224"}));
    EXPECT_EQ(recorderCount(RECORDER_KIND_WAV, 1), 2u); // nothing deleted on the recorder
    EXPECT_EQ(ctrl_->WavState().session, 0);
  }

  // The DSS recorder, all folders, into a folder of its own.
  {
    fs::remove_all(download_);
    auto e = env();
    CTransferEngine engine({RECORDER_KIND_DSS, kRequestAll, 1, ""}, e);
    Sink sink;
    ASSERT_EQ(transfer(engine, sink), kOpeDone)
        << engine.m_Downloader.m_nErrorSource << " " << engine.m_Downloader.m_nErrorCode;
    EXPECT_FALSE(engine.m_bFailed);
    EXPECT_EQ(engine.m_strTargetC, (download_ / "Schedule/").string()); // the third target of the DSS family is S
    const char* letters[] = {"A", "B", "S"};
    const char* folders[] = {"FolderA/", "FolderB/", "Schedule/20261224/"};
    int files = 0;
    for (int folder = 1; folder <= 3; ++folder) {
      for (const auto& rec : dssReference_.recordings(folder)) {
        char name[32];
        std::snprintf(name, sizeof name, "KQ_%s%04d.wav", letters[folder - 1], rec.info.fileNumber);
        const fs::path path = download_ / folders[folder - 1] / name;
        SCOPED_TRACE(path.string());
        auto ref = referenceWav(dir_ / "reference.wav", spreadDssRecord(rec.info), RECORDER_KIND_DSS, rec.data,
                                converter_.fn());
        ASSERT_FALSE(ref.empty());
        EXPECT_TRUE(readFileBytes(path) == ref);
        if (sox) {
          EXPECT_TRUE(soxDecodes(path));
        }
        ++files;
      }
    }
    EXPECT_EQ(filesUnder(download_).size(), static_cast<std::size_t>(files));
    EXPECT_EQ(engine.listedTotal(), files);
  }

  // An empty folder transfers fine and lists nothing, so no deletion is offered after it.
  {
    CTransferEngine engine({RECORDER_KIND_WAV, kRequestC, 3, ""}, env());
    Sink sink;
    EXPECT_EQ(transfer(engine, sink), kOpeDone);
    EXPECT_EQ(engine.listedTotal(), 0);
    EXPECT_FALSE(offerDeleteAfterTransfer(kOpeDone, true, false, engine.listedTotal()));
  }
}

// A recorder reuses its numbers after a delete, so the first name may hold another recording: the
// recording is stored under the next numbered name, and later transfers find it there.
TEST_F(TransferDevhost, ARecordingStoredUnderANumberedNameIsTransferredOnce) {
  ASSERT_NO_FATAL_FAILURE(start());
  Sink sink;
  for (int kind : {RECORDER_KIND_WAV, RECORDER_KIND_DSS}) {
    SCOPED_TRACE(kind);
    fs::remove_all(download_ / "FolderA");
    fs::create_directories(download_ / "FolderA");
    const fs::path folder = download_ / "FolderA";
    VoiceFileInfo first =
        kind == RECORDER_KIND_WAV ? wav_[0].record : spreadDssRecord(dssReference_.recordings(1)[0].info);
    VoiceFileInfo other = first;
    other.year = static_cast<std::uint8_t>(first.year + 1);
    const auto stranger = referenceWav(dir_ / "stranger.wav", other, kind, randomBytes(700, 9), converter_.fn());
    ASSERT_FALSE(stranger.empty());
    std::ofstream(folder / "KQ_A0001.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(stranger.data()), static_cast<std::streamsize>(stranger.size()));

    CTransferEngine engine({kind, kRequestA, 1, ""}, env());
    ASSERT_EQ(transfer(engine, sink), kOpeDone);
    const int listed = engine.m_nListedA;
    ASSERT_GT(listed, 1);
    EXPECT_EQ(readFileBytes(folder / "KQ_A0001.wav"), stranger);
    EXPECT_EQ(engine.m_Written.front(), folder / "KQ_A0001_1.wav");
    EXPECT_EQ(engine.m_Written.size(), static_cast<std::size_t>(listed));
    if (kind == RECORDER_KIND_WAV) {
      EXPECT_EQ(readFileBytes(folder / "KQ_A0001_1.wav"), reference(wav_[0]));
      EXPECT_EQ(readFileBytes(folder / "KQ_A0002.wav"), reference(wav_[1]));
    }
    const auto files = filesUnder(folder);

    // Two more transfers, then one after the other recording was removed: nothing is written again,
    // and every recording counts as listed.
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      if (round == 2) fs::remove(folder / "KQ_A0001.wav");
      CTransferEngine again({kind, kRequestA, 1, ""}, env());
      ASSERT_EQ(transfer(again, sink), kOpeDone);
      EXPECT_EQ(again.m_nListedA, listed);
      EXPECT_TRUE(again.m_Written.empty()) << again.m_Written.front();
    }
    auto left = files;
    left.erase(std::remove(left.begin(), left.end(), fs::path("KQ_A0001.wav")), left.end());
    EXPECT_EQ(filesUnder(folder), left);
  }
}

// A file counts as transferred only when it holds the whole recording: a copy cut short, or the
// file of a transfer that never finished, is kept and the recording is transferred again beside
// it, so that the deletion on the recorder that follows never erases the only whole copy.
TEST_F(TransferDevhost, OnlyWholeCopiesCountAsTransferredBeforeTheRecorderIsCleared) {
  ASSERT_NO_FATAL_FAILURE(start());
  Sink sink;
  // Whole copies of every quality of both families are recognised: a second transfer writes nothing.
  for (int kind : {RECORDER_KIND_WAV, RECORDER_KIND_DSS}) {
    SCOPED_TRACE(kind);
    fs::remove_all(download_);
    CTransferEngine first({kind, kRequestAll, 1, ""}, env());
    ASSERT_EQ(transfer(first, sink), kOpeDone);
    ASSERT_FALSE(first.m_Written.empty());
    CTransferEngine again({kind, kRequestAll, 1, ""}, env());
    ASSERT_EQ(transfer(again, sink), kOpeDone);
    EXPECT_TRUE(again.m_Written.empty()) << again.m_Written.front();
  }

  fs::remove_all(download_);
  fs::create_directories(download_ / "FolderA");
  const auto whole1 = reference(wav_[0]);
  const auto whole2 = reference(wav_[1]);
  // KQ_A0001.wav: the header and half the data. KQ_A0002.wav: what a transfer killed mid-file
  // used to leave, the header with sizes 0. A temporary file such a transfer leaves now.
  const std::vector<std::uint8_t> cut(whole1.begin(), whole1.begin() + static_cast<long>(whole1.size() / 2));
  std::vector<std::uint8_t> zero(whole2.begin(), whole2.begin() + 128);
  for (std::size_t at : {4u, 48u, 124u}) std::fill_n(zero.begin() + static_cast<long>(at), 4, 0);
  auto put = [](const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  };
  put(download_ / "FolderA/KQ_A0001.wav", cut);
  put(download_ / "FolderA/KQ_A0002.wav", zero);
  put(download_ / "FolderA/.KQ_A0002.wav.quenbar-tmp-0badf00d", zero);

  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  const int result = transfer(engine, sink);
  ASSERT_EQ(result, kOpeDone);
  EXPECT_EQ(engine.m_Written,
            (std::vector<fs::path>{download_ / "FolderA/KQ_A0001_1.wav", download_ / "FolderA/KQ_A0002_1.wav"}));
  EXPECT_EQ(filesUnder(download_ / "FolderA"),
            (std::vector<fs::path>{"KQ_A0001.wav", "KQ_A0001_1.wav", "KQ_A0002.wav", "KQ_A0002_1.wav"}));
  EXPECT_EQ(readFileBytes(download_ / "FolderA/KQ_A0001.wav"), cut);
  EXPECT_TRUE(readFileBytes(download_ / "FolderA/KQ_A0001_1.wav") == whole1);
  EXPECT_TRUE(readFileBytes(download_ / "FolderA/KQ_A0002_1.wav") == whole2);

  // With the delete option on, the recorder's folder is cleared: the PC holds whole copies.
  ASSERT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
  CDeleteEngine erase(RECORDER_KIND_WAV, kRequestA, {ctrl_.get(), 0, std::chrono::milliseconds(1)});
  std::atomic<bool> cancel{false};
  ASSERT_EQ(erase.run(sink, cancel), kOpeDone);
  EXPECT_EQ(recorderCount(RECORDER_KIND_WAV, 1), 0u);
}

// Two recordings of the same start second, quality and length are told apart by their audio: a PC
// file with a recording's header and length holds it only when it holds its audio too. Otherwise
// the recording is transferred beside it under the next free name, and the recorder's folder is
// cleared only once the PC holds a whole copy of every recording.
TEST_F(TransferDevhost, ARecordingIsOnThePcOnlyWhenAFileHoldsItsAudio) {
  ASSERT_NO_FATAL_FAILURE(start());
  Sink sink;
  // The audio a PC file was made from, given the recording's own data.
  using Audio = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)>;
  const Audio own = [](const std::vector<std::uint8_t>& data) { return data; };
  const Audio another = [](const std::vector<std::uint8_t>& data) { return randomBytes(data.size(), 77); };
  const Audio sameFirstBlock = [](const std::vector<std::uint8_t>& data) {
    auto out = randomBytes(data.size(), 78);
    std::copy_n(data.begin(), std::min<std::size_t>(512, data.size()), out.begin());
    return out;
  };
  struct Case {
    const char* what;
    Audio atName;     // the file of the recording's own name
    Audio atNumbered; // its first numbered name, when set
  };
  const Case cases[] = {
      {"its own audio", own, {}},
      {"another recording's audio, its own under the first numbered name", another, own},
      {"its first block, then another recording's audio", sameFirstBlock, {}},
      {"another recording's audio", another, {}}, // last: the delete below follows its transfer
  };
  auto put = [](const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  };
  const fs::path folder = download_ / "FolderA";
  for (int kind : {RECORDER_KIND_WAV, RECORDER_KIND_DSS}) {
    SCOPED_TRACE(kind);
    struct Recording {
      VoiceFileInfo record;
      std::vector<std::uint8_t> data;
    };
    std::vector<Recording> recordings;
    if (kind == RECORDER_KIND_WAV) {
      recordings = {{wav_[0].record, wav_[0].data}, {wav_[1].record, wav_[1].data}};
    } else {
      for (const auto& r : dssReference_.recordings(1)) recordings.push_back({spreadDssRecord(r.info), r.data});
    }
    auto fileOf = [&](const Recording& r, const std::vector<std::uint8_t>& audio) {
      return referenceWav(dir_ / "scratch.wav", r.record, kind, audio, converter_.fn());
    };

    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::vector<fs::path> expectWritten;
      for (const auto& r : recordings) {
        const std::string stem = fs::path(localFileName(kRequestA, r.record.fileNumber)).stem().string();
        const auto atName = c.atName(r.data);
        put(folder / (stem + ".wav"), fileOf(r, atName));
        bool held = atName == r.data;
        if (c.atNumbered) {
          const auto atNumbered = c.atNumbered(r.data);
          put(folder / (stem + "_1.wav"), fileOf(r, atNumbered));
          held = held || atNumbered == r.data;
        }
        if (!held) expectWritten.push_back(folder / (stem + (c.atNumbered ? "_2.wav" : "_1.wav")));
      }
      std::vector<std::vector<std::uint8_t>> before;
      const auto beforeNames = filesUnder(folder);
      for (const auto& name : beforeNames) before.push_back(readFileBytes(folder / name));

      CTransferEngine engine({kind, kRequestA, 1, ""}, env());
      const int result = transfer(engine, sink);
      ASSERT_EQ(result, kOpeDone) << engine.m_Downloader.m_nErrorSource << " " << engine.m_Downloader.m_nErrorCode;
      EXPECT_EQ(engine.m_Written, expectWritten);
      // Nothing on the PC changed, and the PC now holds a whole copy of every recording.
      for (std::size_t i = 0; i < beforeNames.size(); ++i)
        EXPECT_TRUE(readFileBytes(folder / beforeNames[i]) == before[i]) << beforeNames[i];
      for (const auto& r : recordings) {
        const auto whole = fileOf(r, r.data);
        ASSERT_FALSE(whole.empty());
        const auto files = filesUnder(folder);
        EXPECT_TRUE(std::any_of(files.begin(), files.end(),
                                [&](const fs::path& f) { return readFileBytes(folder / f) == whole; }))
            << "no whole copy of recording " << r.record.fileNumber;
      }
      EXPECT_EQ(recorderCount(kind, 1), recordings.size());
      EXPECT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
    }
    // Only now, with every recording on the PC, is the recorder's folder cleared.
    CDeleteEngine erase(kind, kRequestA, {ctrl_.get(), 0, std::chrono::milliseconds(1)});
    std::atomic<bool> cancel{false};
    ASSERT_EQ(erase.run(sink, cancel), kOpeDone);
    EXPECT_EQ(recorderCount(kind, 1), 0u);
  }
}

// A folder that holds many earlier downloads and every kind of taken name: each recording lands
// under the first free name after the names that do not hold it, nothing there is touched, and
// the files this transfer adds count as transferred at the next one, also in a folder of numbered
// names of other recordings.
TEST_F(TransferDevhost, APreFilledFolderGetsTheSameNamesInTheSameOrder) {
  wav_.push_back({"A/003.raw", randomBytes(1024, 7), makeRecord(3, 2)});
  ASSERT_NO_FATAL_FAILURE(start());
  Sink sink;
  const fs::path folder = download_ / "FolderA";
  const auto whole1 = reference(wav_[0]);
  const std::vector<std::uint8_t> cut(whole1.begin(), whole1.end() - 100);
  VoiceFileInfo other = wav_[1].record;
  other.year = static_cast<std::uint8_t>(other.year + 1);
  const auto stranger =
      referenceWav(dir_ / "stranger.wav", other, RECORDER_KIND_WAV, randomBytes(700, 9), converter_.fn());
  ASSERT_FALSE(stranger.empty());
  auto put = [](const fs::path& p, const std::vector<std::uint8_t>& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  };
  // 1: its name and _1 hold a cut-short copy, _2 is a folder, _4 another recording: it goes to _3.
  // 2: its name is a dangling link, _1 holds another recording: _2. 3: look-alikes only: its name.
  put(folder / "KQ_A0001.wav", cut);
  put(folder / "KQ_A0001_1.wav", cut);
  fs::create_directory(folder / "KQ_A0001_2.wav");
  put(folder / "KQ_A0001_4.wav", stranger);
  fs::create_symlink(folder / "nowhere", folder / "KQ_A0002.wav");
  put(folder / "KQ_A0002_1.wav", stranger);
  for (const char* name : {"KQ_A0003_01.wav", "KQ_A00031.wav", "KQ_A0003_1.WAV", "KQ_A0003_x.wav"})
    put(folder / name, stranger);
  for (int i = 0; i < 500; ++i) put(folder / ("KQ_A" + std::to_string(1000 + i) + "_1.wav"), stranger);
  const auto before = filesUnder(folder);

  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  ASSERT_EQ(transfer(engine, sink), kOpeDone);
  EXPECT_EQ(engine.m_Written,
            (std::vector<fs::path>{folder / "KQ_A0001_3.wav", folder / "KQ_A0002_2.wav", folder / "KQ_A0003.wav"}));
  EXPECT_TRUE(readFileBytes(folder / "KQ_A0001_3.wav") == whole1);
  EXPECT_TRUE(readFileBytes(folder / "KQ_A0002_2.wav") == reference(wav_[1]));
  EXPECT_TRUE(readFileBytes(folder / "KQ_A0003.wav") == reference(wav_.back()));
  auto after = before;
  for (const char* name : {"KQ_A0001_3.wav", "KQ_A0002_2.wav", "KQ_A0003.wav"}) after.emplace_back(name);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(filesUnder(folder), after);
  EXPECT_EQ(readFileBytes(folder / "KQ_A0001.wav"), cut);
  EXPECT_EQ(readFileBytes(folder / "KQ_A0002_1.wav"), stranger);

  CTransferEngine again({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  ASSERT_EQ(transfer(again, sink), kOpeDone);
  EXPECT_TRUE(again.m_Written.empty()) << again.m_Written.front();
  EXPECT_EQ(filesUnder(folder), after);
}

// What a power cut may lose is told by the syncs of folders: each sync with the names its folder
// held then, and the start of a delete on the recorder, in order.
struct DurabilityEvent {
  fs::path synced; // empty: a delete on the recorder started
  std::set<std::string> names;
};
std::mutex g_durabilityMutex;
std::vector<DurabilityEvent> g_durabilityEvents;

void recordSync(const fs::path& dir) {
  DurabilityEvent event{dir, {}};
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    event.names.insert(it->path().filename().string());
  std::lock_guard lock(g_durabilityMutex);
  g_durabilityEvents.push_back(std::move(event));
}

class DeleteStartSink : public NullProgressSink {
public:
  void SetFolderText(const std::string&) override {
    std::lock_guard lock(g_durabilityMutex);
    g_durabilityEvents.push_back({});
  }
};

// Every folder the transfer makes on the way to a file (the download folder, its fixed folders,
// the date folders) and the file itself are synced into their parents, each once it is there,
// before the delete on the recorder starts.
TEST_F(TransferDevhost, EveryFolderMadeOnTheWayIsDurableBeforeTheRecorderIsCleared) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int kind : {RECORDER_KIND_WAV, RECORDER_KIND_DSS}) {
    SCOPED_TRACE(kind);
    fs::remove_all(download_);
    {
      std::lock_guard lock(g_durabilityMutex);
      g_durabilityEvents.clear();
    }
    setFolderSyncObserver(&recordSync);
    CTransferEngine engine({kind, kRequestAll, 1, ""}, env());
    Sink sink;
    const int result = transfer(engine, sink);
    CDeleteEngine erase(kind, kRequestAll, {ctrl_.get(), 0, std::chrono::milliseconds(1)});
    DeleteStartSink deleteSink;
    std::atomic<bool> cancel{false};
    const int deleted = result == kOpeDone ? erase.run(deleteSink, cancel) : kOpeStopped;
    setFolderSyncObserver(nullptr);
    ASSERT_EQ(result, kOpeDone);
    ASSERT_EQ(deleted, kOpeDone);
    ASSERT_FALSE(engine.m_Written.empty());

    std::lock_guard lock(g_durabilityMutex);
    const auto& events = g_durabilityEvents;
    const auto firstDelete =
        std::find_if(events.begin(), events.end(), [](const DurabilityEvent& e) { return e.synced.empty(); });
    ASSERT_NE(firstDelete, events.end());
    for (const auto& file : engine.m_Written) {
      for (fs::path entry = file; entry != dir_ && entry.has_parent_path(); entry = entry.parent_path()) {
        const bool durable = std::any_of(events.begin(), firstDelete, [&](const DurabilityEvent& e) {
          return e.synced == entry.parent_path() && e.names.count(entry.filename().string());
        });
        EXPECT_TRUE(durable) << entry << " is not synced into its folder before the delete";
      }
    }
  }
}

// The folder of the completed files cannot be synced (it went away meanwhile): their names may
// not be on the disk, so the transfer fails rather than ending done before a delete.
fs::path g_vanishingFolder;
void moveAwayWhenSynced(const fs::path& dir) {
  if (dir != g_vanishingFolder) return;
  std::error_code ec;
  fs::rename(dir, fs::path(dir.string() + ".gone"), ec);
}

TEST_F(TransferDevhost, AFolderOfTheFilesThatCannotBeSyncedFailsTheTransfer) {
  ASSERT_NO_FATAL_FAILURE(start());
  g_vanishingFolder = download_ / "FolderA";
  setFolderSyncObserver(&moveAwayWhenSynced);
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  Sink sink;
  const int result = transfer(engine, sink);
  setFolderSyncObserver(nullptr);
  EXPECT_EQ(result, kOpeStopped);
  EXPECT_EQ(engine.m_bFailed, 1);
  EXPECT_EQ(engine.m_Downloader.m_nErrorSource, kErrorSourceFile);
  EXPECT_EQ(engine.m_Downloader.m_nErrorCode, ENOENT);
  EXPECT_FALSE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
}

TEST_F(TransferDevhost, AFullDiskFailsTheTransferLeavesNoPartialFileAndDeletesNothing) {
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path small = dir_ / "small";
  SmallFileSystem full(small, 64 * 1024);
  ASSERT_TRUE(full.ok());
  fs::create_directories(small / "FolderA");
  auto e = env();
  e.downloadPath = small.string();
  e.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); }; // the check passes
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, e);
  Sink sink;
  const int result = transfer(engine, sink);
  const auto left = filesUnder(small / "FolderA");
  full.release();

  EXPECT_EQ(result, kOpeStopped);
  EXPECT_TRUE(engine.m_bFailed);
  EXPECT_EQ(engine.m_Downloader.m_nErrorSource, kErrorSourceDisk);
  EXPECT_EQ(engine.m_Downloader.m_nErrorCode, 1);
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(offerDeleteAfterTransfer(result, true, true, engine.listedTotal()));
  EXPECT_EQ(recorderCount(RECORDER_KIND_WAV, 1), 2u);
  EXPECT_EQ(ctrl_->WavState().session, 0);

  // The space check before a file: one byte short of the recording and the reserve stops at once.
  auto e2 = env();
  e2.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(50000 + kSpaceReserve - 1); };
  CTransferEngine checked({RECORDER_KIND_WAV, kRequestA, 1, ""}, e2);
  EXPECT_EQ(transfer(checked, sink), kOpeStopped);
  EXPECT_EQ(checked.m_Downloader.m_nErrorSource, kErrorSourceDisk);
  EXPECT_EQ(checked.m_Downloader.m_nErrorCode, 1);
  EXPECT_TRUE(filesUnder(download_ / "FolderA").empty());
}

TEST_F(TransferDevhost, ACancelMidFileDeletesOnlyThePartialFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Through the progress worker as the dialog runs it: the user cancels half way into the first
  // recording; the worker stops the recorder's read and deletes the partial file.
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  CFileOpeWorker worker;
  std::mutex m;
  std::condition_variable cv;
  bool pressed = false;
  Sink sink;
  sink.cancelInFile = "KQ_A0001.wav";
  sink.cancelAtPercent = 50;
  // The press lands while the worker reports 50%: on a slow machine the test thread could
  // otherwise wake only after the first file was complete.
  sink.onCancel = [&] {
    worker.requestCancel();
    std::lock_guard lock(m);
    pressed = true;
    cv.notify_all();
  };
  ASSERT_TRUE(worker.start(engine.job(), sink));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return pressed; }));
  }
  EXPECT_EQ(worker.finish(true), kOpeStopped);
  EXPECT_TRUE(engine.m_bStopped);
  EXPECT_FALSE(engine.m_bFailed);
  EXPECT_TRUE(filesUnder(download_).empty());
  EXPECT_EQ(ctrl_->WavState().session, 0);

  // The recorder is in step again: the next transfer takes the folder whole.
  CTransferEngine next({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  Sink quiet;
  ASSERT_EQ(transfer(next, quiet), kOpeDone);
  EXPECT_EQ(readFileBytes(download_ / "FolderA/KQ_A0001.wav"), reference(wav_[0]));
}

TEST_F(TransferDevhost, ACancelBetweenFilesKeepsTheCompletedOnes) {
  ASSERT_NO_FATAL_FAILURE(start());
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  std::atomic<bool> cancel{false};
  Sink sink;
  sink.cancelAtFile = "KQ_A0002.wav";
  sink.onCancel = [&] { cancel = true; };
  EXPECT_EQ(engine.run(sink, cancel), kOpeStopped);
  EXPECT_FALSE(engine.m_bFailed);
  EXPECT_EQ(filesUnder(download_), (std::vector<fs::path>{"FolderA/KQ_A0001.wav"}));
  EXPECT_EQ(readFileBytes(download_ / "FolderA/KQ_A0001.wav"), reference(wav_[0]));
}

TEST_F(TransferDevhost, AnUnplugMidTransferEndsWithTheDeviceErrorAndTheRecorderLeavesTheTree) {
  ASSERT_NO_FATAL_FAILURE(start("unplug-after-units 20\n"));
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  Sink sink;
  EXPECT_EQ(transfer(engine, sink), kOpeStopped);
  EXPECT_TRUE(engine.m_bFailed);
  EXPECT_EQ(engine.m_Downloader.m_nErrorSource, kErrorSourceWav);
  EXPECT_NE(engine.m_Downloader.m_nErrorCode, RECUSB_OK);
  // The unplug lands while the first recording is read, or (on a fast road) just after it: what is
  // left is whole, never a partial file.
  for (const auto& f : filesUnder(download_)) {
    EXPECT_EQ(f, fs::path("FolderA/KQ_A0001.wav"));
    EXPECT_TRUE(readFileBytes(download_ / f) == reference(wav_[0]));
  }

  ASSERT_TRUE(host_->waitForLine("withdrawn TMX0"));
  const int change = ctrl_->PollDevices();
  EXPECT_TRUE(change & kDeviceDetached) << change;
  auto tree = buildRecorderTree(presenceOf(ctrl_->WavState()), presenceOf(ctrl_->DssState()), 1);
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0].family, kFamilyDss);
}

// An empty recording has nothing to convert: it makes no file, counts as listed, and the rest of
// its folder still arrives; the recorder is left idle and the delete offer comes.
TEST_F(TransferDevhost, AnEmptyRecordingIsSkippedAndTheRestOfTheFolderArrives) {
  wav_[2] = {"B/001.raw", {}, makeRecord(1, 1)};
  wav_.push_back({"B/002.raw", randomBytes(3000, 3), makeRecord(2, 1)});
  ASSERT_NO_FATAL_FAILURE(start());
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestB, 2, ""}, env());
  Sink sink;
  const int result = transfer(engine, sink);
  ASSERT_EQ(result, kOpeDone);
  EXPECT_FALSE(engine.m_bFailed);
  EXPECT_EQ(engine.m_Written, (std::vector<fs::path>{download_ / "FolderB/KQ_B0002.wav"}));
  EXPECT_EQ(filesUnder(download_ / "FolderB"), (std::vector<fs::path>{"KQ_B0002.wav"}));
  EXPECT_TRUE(readFileBytes(download_ / "FolderB/KQ_B0002.wav") == referenceWav(dir_ / "reference.wav",
                                                                                wav_.back().record, RECORDER_KIND_WAV,
                                                                                wav_.back().data, converter_.fn()));
  EXPECT_EQ(engine.listedTotal(), 2);
  EXPECT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
  EXPECT_EQ(ctrl_->WavState().session, 0);
  // The recorder is in step again: the next transfer finds the folder on the PC.
  CTransferEngine again({RECORDER_KIND_WAV, kRequestB, 2, ""}, env());
  ASSERT_EQ(transfer(again, sink), kOpeDone);
  EXPECT_TRUE(again.m_Written.empty());
}

// The DSS recorder in devhost counts fewer recordings than it lists and holds one of size 0 in
// folder A: every listed recording with audio arrives (those past the count too), the empty one
// makes no file and counts as listed, and the delete offer comes only after all of it.
TEST_F(TransferDevhost, ADssRecorderListingPastItsCountWithAnEmptyRecordingArrivesWhole) {
  const sim::DssRecorder& reference = dssReference_;
  std::size_t withAudio = 0;
  for (int folder = 1; folder <= sim::DssRecorder::kFolders; ++folder) withAudio += reference.recordings(folder).size();
  withAudio += 1; // the recording devhost adds after the empty one
  for (const char* shortfall : {"1", "1000"}) {
    SCOPED_TRACE(shortfall);
    ASSERT_NO_FATAL_FAILURE(start("", true, std::string("empty-recording=1;count-shortfall=") + shortfall));
    ASSERT_EQ(ctrl_->DssState().connected, 1);
    CTransferEngine engine({RECORDER_KIND_DSS, kRequestAll, 1, ""}, env());
    Sink sink;
    const int result = transfer(engine, sink);
    ASSERT_EQ(result, kOpeDone);
    EXPECT_FALSE(engine.m_bFailed);
    EXPECT_EQ(engine.m_Written.size(), withAudio);
    EXPECT_EQ(filesUnder(download_).size(), withAudio);
    EXPECT_EQ(engine.m_nListedA, static_cast<int>(reference.recordings(1).size()) + 2);
    EXPECT_EQ(engine.listedTotal(), static_cast<int>(withAudio) + 1);
    EXPECT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
    EXPECT_EQ(ctrl_->DssState().session, 0);
    ctrl_.reset();
    EXPECT_EQ(host_->stop(), 0);
    host_.reset();
    fs::remove_all(download_);
    for (const char* sub : {"FolderA", "FolderB", "FolderC", "Schedule"}) fs::create_directories(download_ / sub);
  }
}

// With no descriptor left (the process at its limit) the transfer cannot create its file: it
// ends, failed, through the worker as the dialog runs it, leaving nothing behind and the recorder
// idle for the next transfer.
TEST_F(TransferDevhost, AtTheDescriptorLimitATransferFailsAndEnds) {
  ASSERT_NO_FATAL_FAILURE(start());
  CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  CFileOpeWorker worker;
  Sink sink;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit full = saved;
  full.rlim_cur = static_cast<rlim_t>(lowestFree); // every new descriptor is refused
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
  const bool started = worker.start(engine.job(), sink);
  const int result = started ? worker.finish(false) : -1;
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(started);
  EXPECT_EQ(result, kOpeStopped);
  EXPECT_TRUE(engine.m_bFailed);
  EXPECT_TRUE(filesUnder(download_).empty());
  EXPECT_EQ(ctrl_->WavState().session, 0);
  CTransferEngine next({RECORDER_KIND_WAV, kRequestA, 1, ""}, env());
  ASSERT_EQ(transfer(next, sink), kOpeDone);
  EXPECT_EQ(next.m_Written.size(), 2u);
}

TEST_F(TransferDevhost, DeletesAFolderASingleRecordingAndAllFolders) {
  ASSERT_NO_FATAL_FAILURE(start());
  DeleteEnvironment de{ctrl_.get(), 0, std::chrono::milliseconds(1)};
  Sink sink;
  std::atomic<bool> cancel{false};

  CDeleteEngine folderB(RECORDER_KIND_WAV, kRequestB, de);
  EXPECT_EQ(folderB.run(sink, cancel), kOpeDone);
  EXPECT_EQ(recorderCount(RECORDER_KIND_WAV, 2), 0u);
  EXPECT_EQ(recorderCount(RECORDER_KIND_WAV, 1), 2u);

  CDeleteEngine one(RECORDER_KIND_WAV, kRequestA, de, {1});
  EXPECT_EQ(one.run(sink, cancel), kOpeDone);
  auto listing = listRecorderFolder(*ctrl_, RECORDER_KIND_WAV, kRequestA, 0);
  ASSERT_EQ(listing.rows.size(), 1u);
  EXPECT_EQ(listing.rows[0].name, "KQ_A0002.wav");
  EXPECT_EQ(listing.rows[0].sizeBytes, 512u);
  EXPECT_EQ(listing.rows[0].lengthMs, 86u); // one high-quality block

  CDeleteEngine all(RECORDER_KIND_DSS, kRequestAll, de);
  EXPECT_EQ(all.run(sink, cancel), kOpeDone);
  for (int folder = 1; folder <= 3; ++folder) EXPECT_EQ(recorderCount(RECORDER_KIND_DSS, folder), 0u) << folder;
}

// The DSS recorder served in this process, where a request can be made to fail.
class TransferOwnDss : public TransferDevhost {
protected:
  void SetUp() override {
    TransferDevhost::SetUp();
    sim::DssDriverOptions options;
    ASSERT_TRUE(driver_.start(options));
    ASSERT_NO_FATAL_FAILURE(start("", false));
    ASSERT_EQ(ctrl_->DssState().connected, 1);
  }
  void TearDown() override {
    TransferDevhost::TearDown();
    driver_.stop();
  }
  sim::DssDriver driver_;
};

TEST_F(TransferOwnDss, ACountOrListingFailureFailsTheTransferBeforeAnyFile) {
  for (std::uint32_t code : {ph5::IOCTL_PH5_GET_FILE_NUM, ph5::IOCTL_PH5_DSS_FILE_INFO_NEXT}) {
    SCOPED_TRACE(code);
    driver_.recorder(0)->injectFailure(code, device::kStatusUnsuccessful);
    CTransferEngine engine({RECORDER_KIND_DSS, kRequestAll, 1, ""}, env());
    Sink sink;
    EXPECT_EQ(transfer(engine, sink), kOpeStopped);
    EXPECT_TRUE(engine.m_bFailed);
    EXPECT_EQ(engine.m_Downloader.m_nErrorSource, kErrorSourceDss);
    EXPECT_NE(engine.m_Downloader.m_nErrorCode, RECUSB_OK);
    EXPECT_TRUE(filesUnder(download_).empty());
    EXPECT_FALSE(offerDeleteAfterTransfer(kOpeStopped, true, false, engine.listedTotal()));
  }
}

TEST_F(TransferOwnDss, AnEmptyRecordingIsSkippedAndTheRestOfTheFolderArrives) {
  sim::DssRecorder& recorder = *driver_.recorder(0);
  const auto before = recorder.recordings(1);
  ASSERT_FALSE(before.empty());
  sim::DssRecording empty = before[0];
  empty.info.fileNumber = 0;
  empty.data.clear();
  recorder.addRecording(1, empty);
  sim::DssRecording last = before[0];
  last.info.fileNumber = 0;
  recorder.addRecording(1, last);
  CTransferEngine engine({RECORDER_KIND_DSS, kRequestA, 1, ""}, env());
  Sink sink;
  const int result = transfer(engine, sink);
  ASSERT_EQ(result, kOpeDone);
  EXPECT_EQ(engine.m_Written.size(), before.size() + 1);
  EXPECT_EQ(filesUnder(download_ / "FolderA").size(), before.size() + 1);
  EXPECT_EQ(engine.listedTotal(), static_cast<int>(before.size()) + 2);
  EXPECT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
  EXPECT_EQ(ctrl_->DssState().session, 0);
}

// A recorder that counts fewer recordings than it lists: every listed recording is transferred
// (a folder counted empty too), so the deletion after the transfer erases none without a copy.
TEST_F(TransferOwnDss, RecordingsListedPastTheCountAreTransferredBeforeAnyDelete) {
  sim::DssRecorder& recorder = *driver_.recorder(0);
  std::size_t total = 0;
  for (int folder = 1; folder <= 3; ++folder) total += recorder.recordings(folder).size();
  ASSERT_GT(recorder.recordings(1).size(), 1u);
  for (std::uint16_t shortfall : {std::uint16_t{1}, std::uint16_t{1000}}) {
    SCOPED_TRACE(shortfall);
    fs::remove_all(download_);
    recorder.setCountShortfall(shortfall);
    CTransferEngine engine({RECORDER_KIND_DSS, kRequestAll, 1, ""}, env());
    Sink sink;
    const int result = transfer(engine, sink);
    ASSERT_EQ(result, kOpeDone);
    EXPECT_EQ(engine.m_Written.size(), total);
    EXPECT_EQ(filesUnder(download_).size(), total);
    EXPECT_EQ(engine.listedTotal(), static_cast<int>(total));
    EXPECT_TRUE(offerDeleteAfterTransfer(result, true, false, engine.listedTotal()));
  }
}

TEST_F(TransferOwnDss, AFailingFolderDeleteStillDeletesTheOthers) {
  driver_.recorder(0)->injectFailure(ph5::IOCTL_PH5_DELETE_FILE, device::kStatusUnsuccessful);
  CDeleteEngine engine(RECORDER_KIND_DSS, kRequestAll, {ctrl_.get(), 0, std::chrono::milliseconds(1)});
  Sink sink;
  std::atomic<bool> cancel{false};
  EXPECT_EQ(engine.run(sink, cancel), kOpeStopped);
  EXPECT_EQ(engine.m_Deleter.m_nErrorSource, kErrorSourceDss);
  EXPECT_NE(engine.m_Deleter.m_nErrorCode, RECUSB_OK);
  EXPECT_GT(recorderCount(RECORDER_KIND_DSS, 1), 0u); // folder A's delete failed
  EXPECT_EQ(recorderCount(RECORDER_KIND_DSS, 2), 0u);
  EXPECT_EQ(recorderCount(RECORDER_KIND_DSS, 3), 0u);
}

} // namespace
