// Direct recording end to end: the live streams of the simulated WAV-family recorder (served by
// devhost through TMXUSB) and of the DSS driver simulator (served in this process, where faults
// can be injected), read through the device controller's wrappers into WAV files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/base/little_endian.h"
#include "platform/base/state_root.h"
#include "platform/base/wait_for.h"
#include "platform/os/process.h"
#include "platform/os/session_events.h"
#include "platform/sync/named_mutex.h"
#include "player/core/console_session.h"
#include "player/core/direct_recording.h"
#include "player/core/recorder_calls.h"
#include "player/core/transfer_test_support.h"
#include "proto/ph5_ioctl.h"
#include "sim/dss_driver/dss_driver.h"
#include "sim/recorder_audio/adpcm3_encoder.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
using devhost::testing::randomBytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool soxDecodes(const fs::path& wav) {
  fs::path raw = wav;
  raw.replace_extension(".raw");
  bool ok = os::runTool({"sox", wav.string(), "-t", "raw", "-e", "signed", "-b", "16", raw.string()}, true);
  std::error_code ec;
  ok = ok && fs::file_size(raw, ec) > 0;
  fs::remove(raw, ec);
  return ok;
}

// What the dialog would receive.
class Sink : public IRecordingSink {
public:
  void postLevel(double level, bool empty) override {
    std::lock_guard lock(mutex_);
    levels.push_back(empty ? std::nan("") : level);
  }
  void postTick(std::uint32_t ms) override {
    std::lock_guard lock(mutex_);
    ticks.push_back(ms);
  }
  void postError(int source, int code) override {
    std::lock_guard lock(mutex_);
    errors.emplace_back(source, code);
  }
  void postDeviceRescan() override { rescans++; }

  std::mutex mutex_;
  std::vector<double> levels;
  std::vector<std::uint32_t> ticks;
  std::vector<std::pair<int, int>> errors;
  std::atomic<int> rescans{0};
};

template <class F> bool waitFor(F done, std::chrono::milliseconds deadline = base::kWaitLimit) {
  return base::waitFor(done, deadline, 5ms);
}

// The file our converter and writer make from these blocks, with the data size in the date chunk.
std::vector<std::uint8_t> referenceRecording(const fs::path& scratch, int kind, int mode,
                                             const std::vector<std::vector<std::uint8_t>>& blocks,
                                             ResamplingFn resampling) {
  std::error_code ec;
  fs::remove(scratch, ec);
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  AdpcmWaveWriter w;
  if (!w.SetPcmSourceFormat(nullptr, mode, family) || !w.CreateAdpcmWaveFile(scratch, nullptr, mode, family) ||
      !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers())
    return {};
  ResampleParams p{};
  p.init = 1;
  p.type = static_cast<std::uint8_t>(mode);
  std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT);
  bool ok = true;
  for (const auto& b : blocks) {
    do {
      ok = ok && resampling(b.data(), pcm.data(), &p) == 0 &&
           w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), false);
    } while (ok && p.pending);
  }
  if (!blocks.empty())
    ok = ok && resampling(nullptr, pcm.data(), &p) == 0 &&
         w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), true);
  ok = w.CloseAdpcmWaveFile() && ok;
  w.freeAdpcmBuffers();
  if (!ok || !FixAdpcmWaveHeader(scratch, true)) return {};
  auto bytes = readFileBytes(scratch);
  fs::remove(scratch, ec);
  return bytes;
}

// The date chunk's time is the moment the file was made; everything else must match.
void expectSameRecording(std::vector<std::uint8_t> got, std::vector<std::uint8_t> want) {
  ASSERT_GE(got.size(), kWaveHeaderSize);
  ASSERT_EQ(got.size(), want.size());
  for (auto* v : {&got, &want}) std::fill(v->begin() + kWaveDateOffset + 8, v->begin() + kWaveDateExtraOffset, 0);
  EXPECT_TRUE(got == want);
  // The date chunk carries the data size.
  EXPECT_EQ(base::readLe32(got.data() + kWaveDateExtraOffset), base::readLe32(got.data() + kWaveDataOffset + 4));
  EXPECT_EQ(base::readLe32(got.data() + kWaveDataOffset + 4), got.size() - kWaveHeaderSize);
}

// Blocks of a stream that sends `source` round and round in pieces of `piece` bytes.
std::vector<std::vector<std::uint8_t>> streamBlocks(const std::vector<std::uint8_t>& source, std::size_t piece,
                                                    std::uint32_t count) {
  std::vector<std::vector<std::uint8_t>> blocks;
  std::size_t pieceNumber = 0;
  for (std::uint32_t b = 0; b < count; ++b) {
    std::vector<std::uint8_t> block;
    while (block.size() < 512) {
      std::size_t at = pieceNumber++ * piece % source.size();
      for (std::size_t i = 0; i < piece; ++i) block.push_back(source[(at + i) % source.size()]);
    }
    blocks.push_back(block);
  }
  return blocks;
}

class DirectRecording : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(converter_.fn(), nullptr);
    dir_ = base::lastingDir() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "Recording");
    wav_ = {{"A/001.raw", randomBytes(7000, 11), makeRecord(1, 2)}};
    sim::DssDriverOptions options;
    ASSERT_TRUE(dss_.start(options));
    writeWavContent(dir_ / "recorder", wav_);
    host_ = std::make_unique<devhost::testing::DevhostProcess>(
        devhost::testing::wavRecorderArgs(dir_ / "recorder", dir_ / "devhost.log"));
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(host_->waitUntilServing({"\\\\.\\TMX0"}));
    ctrl_ = std::make_unique<CDssDeviceCtrl>();
    ctrl_->ResetDeviceStates(0);
    ctrl_->PollDevices();
    ASSERT_EQ(ctrl_->WavState().connected, 1);
    ASSERT_EQ(ctrl_->DssState().connected, 1);
  }
  void TearDown() override {
    ctrl_.reset();
    if (host_) {
      EXPECT_EQ(host_->stop(), 0);
    }
    dss_.stop();
  }
  RecordingEnvironment env() {
    RecordingEnvironment e;
    e.device = ctrl_.get();
    e.resampling = converter_.fn();
    return e;
  }
  fs::path file(const char* name) { return dir_ / "Recording" / name; }
  std::vector<std::vector<std::uint8_t>> wavBlocks(std::uint32_t n) { return streamBlocks(wav_[0].data, 512, n); }
  std::vector<std::vector<std::uint8_t>> dssBlocks(std::uint32_t n) {
    return streamBlocks(dss_.recorder(0)->streamSource(), 64, n);
  }
  std::vector<std::uint8_t> reference(int kind, int mode, const std::vector<std::vector<std::uint8_t>>& blocks) {
    return referenceRecording(dir_ / "reference.wav", kind, mode, blocks, converter_.fn());
  }

  BoundConverter converter_;
  fs::path dir_;
  std::vector<WavRecording> wav_;
  sim::DssDriver dss_;
  std::unique_ptr<devhost::testing::DevhostProcess> host_;
  std::unique_ptr<CDssDeviceCtrl> ctrl_;
};

TEST_F(DirectRecording, EachFamilysStreamBecomesTheFileOurConverterAndWriterMake) {
  const bool sox = os::runTool({"sox", "--version"});
  if (!sox) ADD_FAILURE() << "sox is not installed: the decoder check cannot run";
  dss_.recorder(0)->setNoDataEvery(3); // the DSS stream is not always ready
  struct Case {
    int kind, quality;
    const char* name;
  } cases[] = {{RECORDER_KIND_WAV, kRecQualityHq, "KQ_R0001.wav"},
               {RECORDER_KIND_WAV, kRecQualityLp, "KQ_R0002.wav"},
               {RECORDER_KIND_DSS, kRecQualityHq, "KQ_R0003.wav"},
               {RECORDER_KIND_DSS, kRecQualitySp, "KQ_R0004.wav"}};
  // What a recording cut off by the end of the player's process before its header was whole
  // leaves: a temporary file without audio, which the next recording into the folder removes.
  fs::create_directories(file("").parent_path());
  const fs::path leftover = file(".KQ_R0009.wav.quenbar-rec-0badf00d");
  std::ofstream(leftover) << "RIFF";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink;
    CRecordWorker worker(env(), sink);
    ASSERT_EQ(worker.start(c.kind, c.quality, file(c.name)).source, kErrorSourceNone);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(stateOf(ctrl_.get(), c.kind)->session, 1);
    ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 15; }));
    // The recording appears under its name only once it is complete.
    EXPECT_FALSE(fs::exists(file(c.name)));
    worker.Stop();
    EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
    EXPECT_TRUE(worker.fileKept());
    EXPECT_EQ(stateOf(ctrl_.get(), c.kind)->session, 0); // the recorder was stopped
    const auto n = worker.blocksWritten();
    auto blocks = c.kind == RECORDER_KIND_WAV ? wavBlocks(n) : dssBlocks(n);
    expectSameRecording(readFileBytes(file(c.name)), reference(c.kind, worker.mode().mode, blocks));
    if (sox) {
      EXPECT_TRUE(soxDecodes(file(c.name)));
    }
    // One tick per written block, carried; the first level an empty meter, the last one too.
    std::lock_guard lock(sink.mutex_);
    EXPECT_EQ(sink.ticks.size(), n);
    ASSERT_GE(sink.levels.size(), 2u);
    EXPECT_TRUE(std::isnan(sink.levels.front()));
    EXPECT_TRUE(std::isnan(sink.levels.back()));
    EXPECT_FALSE(std::isnan(sink.levels[1]));
    EXPECT_TRUE(sink.errors.empty());
  }
  // The WAV stream was read from its start: 7000 bytes make more than 13 blocks, so the stream
  // wrapped and the comparison covered it.
}

TEST_F(DirectRecording, StopBeforeTheFirstBlockLeavesAnEmptyValidFile) {
  dss_.recorder(0)->setNoDataEvery(1); // nothing ever arrives
  Sink sink;
  CRecordWorker worker(env(), sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_DSS, kRecQualityHq, file("KQ_R0001.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return dss_.recorder(0)->requestCount(ph5::IOCTL_PH5_GET_ENCODE_DATA) >= 5; }));
  worker.Stop();
  EXPECT_EQ(worker.blocksRead(), 0u);
  EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
  auto bytes = readFileBytes(file("KQ_R0001.wav"));
  expectSameRecording(bytes, reference(RECORDER_KIND_DSS, kQualityHigh, {}));
  EXPECT_EQ(bytes.size(), kWaveHeaderSize);
  EXPECT_TRUE(sink.ticks.empty());
}

TEST_F(DirectRecording, ADeviceErrorEndsTheRecordingAndKeepsEveryGoodBlock) {
  Sink sink;
  CRecordWorker worker(env(), sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_DSS, kRecQualityHq, file("KQ_R0001.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 3; }));
  ctrl_->WavState().session = 1; // a session the other family never ended
  dss_.recorder(0)->injectFailure(ph5::IOCTL_PH5_GET_ENCODE_DATA, device::kStatusUnsuccessful);
  ASSERT_TRUE(waitFor([&] { return worker.ended(); }));
  worker.Stop();
  EXPECT_EQ(worker.errorSource(), kErrorSourceDss);
  EXPECT_NE(worker.errorCode(), RECUSB_OK);
  EXPECT_TRUE(worker.fileKept());
  EXPECT_EQ(sink.errors, (std::vector<std::pair<int, int>>{{kErrorSourceDss, worker.errorCode()}}));
  EXPECT_EQ(sink.rescans, 1);
  // Both families' sessions are given up, so the rescan asked for is not refused.
  EXPECT_EQ(ctrl_->DssState().session, 0);
  EXPECT_EQ(ctrl_->WavState().session, 0);
  expectSameRecording(readFileBytes(file("KQ_R0001.wav")),
                      reference(RECORDER_KIND_DSS, kQualityHigh, dssBlocks(worker.blocksWritten())));
}

TEST_F(DirectRecording, AnUnplugMidStreamEndsTheRecordingWithAValidFile) {
  Sink sink;
  CRecordWorker worker(env(), sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_WAV, kRecQualitySp, file("KQ_R0001.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 3; }));
  host_->signal(SIGUSR2);
  ASSERT_TRUE(waitFor([&] { return worker.ended(); }));
  worker.Stop();
  EXPECT_EQ(worker.errorSource(), kErrorSourceWav);
  EXPECT_NE(worker.errorCode(), RECUSB_OK);
  EXPECT_EQ(sink.rescans, 1);
  ASSERT_TRUE(worker.fileKept());
  expectSameRecording(readFileBytes(file("KQ_R0001.wav")),
                      reference(RECORDER_KIND_WAV, kQualityStandard, wavBlocks(worker.blocksWritten())));
  if (os::runTool({"sox", "--version"})) {
    EXPECT_TRUE(soxDecodes(file("KQ_R0001.wav")));
  }
}

// A file the recording stopped early keeps: whole blocks only, every size fixed from them.
void expectWholeFile(const std::vector<std::uint8_t>& bytes, std::uint16_t blockAlign) {
  ASSERT_GE(bytes.size(), kWaveHeaderSize);
  const std::uint32_t data = base::readLe32(bytes.data() + kWaveDataOffset + 4);
  EXPECT_EQ(base::readLe32(bytes.data() + 4), bytes.size() - 8);
  EXPECT_EQ(data, bytes.size() - kWaveHeaderSize);
  EXPECT_EQ(data % blockAlign, 0u);
  EXPECT_EQ(base::readLe32(bytes.data() + kWaveDateExtraOffset), data);
}

TEST_F(DirectRecording, AFullFileSystemStopsTheRecordingAndKeepsEveryBlockWritten) {
  const fs::path small = dir_ / "small";
  SmallFileSystem full(small, 16 * 1024);
  ASSERT_TRUE(full.ok());
  auto e = env();
  e.freeSpace = [](const fs::path&) { return std::optional<std::uint64_t>(1ull << 40); }; // the check passes
  Sink sink;
  CRecordWorker worker(e, sink);
  auto started = worker.start(RECORDER_KIND_WAV, kRecQualityHq, small / "KQ_R0001.wav");
  const bool ended = started.source == kErrorSourceNone && waitFor([&] { return worker.ended(); }, 60s);
  worker.Stop();
  std::vector<std::uint8_t> kept;
  if (fs::exists(small / "KQ_R0001.wav")) kept = readFileBytes(small / "KQ_R0001.wav");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(small)) names.push_back(entry.path().filename().string());
  full.release();
  ASSERT_EQ(started.source, kErrorSourceNone);
  ASSERT_TRUE(ended);
  EXPECT_EQ(worker.errorSource(), kErrorSourceDisk);
  EXPECT_EQ(worker.errorCode(), 1);
  EXPECT_TRUE(worker.fileKept());
  EXPECT_EQ(names, std::vector<std::string>{"KQ_R0001.wav"}); // no temporary file stays
  // The live audio has no other copy: what reached the disk before it filled is kept.
  expectWholeFile(kept, 512);
  EXPECT_GT(kept.size(), kWaveHeaderSize);
  EXPECT_EQ(sink.errors, (std::vector<std::pair<int, int>>{{kErrorSourceDisk, 1}}));
  EXPECT_EQ(ctrl_->WavState().session, 0); // the recorder was stopped
}

TEST_F(DirectRecording, TooLittleFreeSpaceInsideTheWorkerStopsAndKeepsTheFile) {
  auto e = env();
  auto calls = std::make_shared<std::atomic<int>>(0);
  e.freeSpace = [calls](const fs::path&) { return std::optional<std::uint64_t>(++*calls > 4 ? 100 : 1ull << 40); };
  Sink sink;
  CRecordWorker worker(e, sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_DSS, kRecQualityLp, file("KQ_R0001.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return worker.ended(); }));
  worker.Stop();
  EXPECT_EQ(worker.errorSource(), kErrorSourceDisk);
  EXPECT_EQ(sink.errors, (std::vector<std::pair<int, int>>{{kErrorSourceDisk, 1}}));
  ASSERT_TRUE(worker.fileKept());
  const auto bytes = readFileBytes(file("KQ_R0001.wav"));
  expectWholeFile(bytes, 256);
  EXPECT_GT(bytes.size(), kWaveHeaderSize); // four blocks were written before the space ran out
  EXPECT_EQ(ctrl_->DssState().session, 0);
  if (os::runTool({"sox", "--version"})) {
    EXPECT_TRUE(soxDecodes(file("KQ_R0001.wav")));
  }
}

// The longest names the dialog lets through (up to the file system's 255 bytes) are recorded
// under their own names, though the temporary file's name adds to them.
TEST_F(DirectRecording, NamesUpToTheFileSystemsLimitAreRecorded) {
  dss_.recorder(0)->setPaced(false);
  for (std::size_t length : {233u, 234u, 255u}) {
    SCOPED_TRACE(length);
    std::string name(length - 4, 'n');
    if (length == 255) name.replace(231, 6, "\xe9\x8c\xb2\xe9\x9f\xb3"); // characters the cut must not split
    name += ".wav";
    ASSERT_EQ(name.size(), length);
    Sink sink;
    CRecordWorker worker(env(), sink);
    ASSERT_EQ(worker.start(RECORDER_KIND_DSS, kRecQualitySp, file(name.c_str())).source, kErrorSourceNone);
    ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 2; }));
    worker.Stop();
    EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
    EXPECT_TRUE(worker.fileKept());
    EXPECT_TRUE(fs::exists(file(name.c_str())));
  }
}

TEST_F(DirectRecording, AStartNeverReplacesAFileAndLeavesTheRecorderIdle) {
  std::ofstream(file("KQ_R0001.wav")) << "the user's";
  Sink sink;
  CRecordWorker worker(env(), sink);
  auto started = worker.start(RECORDER_KIND_WAV, kRecQualityHq, file("KQ_R0001.wav"));
  EXPECT_EQ(started.source, kErrorSourceNone);
  EXPECT_EQ(started.fileError, EEXIST);
  EXPECT_EQ(readFileBytes(file("KQ_R0001.wav")).size(), 10u);
  EXPECT_EQ(ctrl_->WavState().session, 0);
  EXPECT_FALSE(worker.running());
}

// A recording process killed mid-recording (SIGKILL: nothing of it runs after the signal). The
// next start finds the recorder idle, and what the killed process wrote becomes a whole file
// under its name that plays.
TEST_F(DirectRecording, ARecordingKilledMidwayIsRecoveredAndTheRecorderFoundAtTheNextStart) {
  ctrl_.reset(); // the killed process held the recorders
  const fs::path target = file("KQ_R0001.wav");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = (base::executableDir() / "direct_recording_child").string(), path = target.string(),
              blocks = "12";
  char* argv[] = {program.data(), path.data(), blocks.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  pollfd ready{out[0], POLLIN, 0};
  const bool said = ::poll(&ready, 1, 60000) == 1;
  char line[16] = {};
  const bool recording = said && ::read(out[0], line, sizeof line - 1) > 0 && std::string_view(line) == "recording\n";
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out[0]);
  ASSERT_TRUE(recording) << line;
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(fs::exists(target)); // the file was not finished

  // The player's next start, a process of its own: the recording folder's left-overs first, then
  // its first poll, which finds the recorder the killed process left streaming.
  const auto made = recoverLeftoverRecordings(dir_ / "Recording");
  std::string start = "--start";
  char* startArgv[] = {program.data(), start.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&pid, startArgv[0], nullptr, nullptr, startArgv, environ), 0);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the recorder was left recording";
  ctrl_ = std::make_unique<CDssDeviceCtrl>();
  ctrl_->ResetDeviceStates(0);
  ctrl_->PollDevices();
  EXPECT_EQ(ctrl_->WavState().connected, 1);
  ASSERT_EQ(made, std::vector<fs::path>{target});
  const auto bytes = readFileBytes(target);
  expectWholeFile(bytes, 512);
  // 12 recorder blocks in high quality make about 22 blocks of the file's ADPCM, less what the
  // converter still held.
  EXPECT_GE(bytes.size(), kWaveHeaderSize + 20 * 512);
  if (os::runTool({"sox", "--version"})) {
    EXPECT_TRUE(soxDecodes(target));
  }
  // And a recording from it works again.
  Sink sink;
  CRecordWorker worker(env(), sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_WAV, kRecQualitySp, file("KQ_R0002.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 2; }));
  worker.Stop();
  EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
}

// Both simulated recorders deliver their streams at the pace of the audio they hold, in every
// mode: N seconds of recording give N seconds of audio, within one block. The recorders' clocks
// are the test's, so nothing waits for real time.
TEST_F(DirectRecording, EveryModeOfBothFamiliesRecordsInRealTime) {
  ctrl_.reset();
  ASSERT_EQ(host_->stop(), 0);
  const fs::path clockFile = dir_ / "clock";
  std::atomic<std::int64_t> clockMs{0};
  auto setClock = [&](std::int64_t ms) {
    clockMs = ms;
    const fs::path next = dir_ / "clock.next";
    std::ofstream(next) << ms;
    fs::rename(next, clockFile);
  };
  setClock(0);
  auto args = devhost::testing::wavRecorderArgs(dir_ / "recorder", dir_ / "devhost.log");
  args.push_back("--sim-clock=" + clockFile.string());
  host_ = std::make_unique<devhost::testing::DevhostProcess>(args);
  ASSERT_TRUE(host_->started());
  ASSERT_TRUE(host_->waitUntilServing({"\\\\.\\TMX0"}));
  dss_.recorder(0)->setClock([&] { return std::chrono::nanoseconds(std::chrono::milliseconds(clockMs.load())); });
  ctrl_ = std::make_unique<CDssDeviceCtrl>();
  ctrl_->ResetDeviceStates(0);
  ctrl_->PollDevices();
  ASSERT_EQ(ctrl_->WavState().connected, 1);

  struct Case {
    int kind, quality;
    std::chrono::microseconds block; // the audio of one block
  } cases[] = {{RECORDER_KIND_WAV, kRecQualityHq, 86321us}, {RECORDER_KIND_WAV, kRecQualitySp, 130201us},
               {RECORDER_KIND_WAV, kRecQualityLp, 234608us}, {RECORDER_KIND_DSS, kRecQualityHq, 86321us},
               {RECORDER_KIND_DSS, kRecQualitySp, 130201us}, {RECORDER_KIND_DSS, kRecQualityLp, 345279us}};
  constexpr std::int64_t kSeconds = 7;
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "pace" + std::to_string(++n) + ".wav";
    SCOPED_TRACE(name);
    setClock(0);
    Sink sink;
    CRecordWorker worker(env(), sink);
    ASSERT_EQ(worker.start(c.kind, c.quality, file(name.c_str())).source, kErrorSourceNone);
    // A second at a time, each taken in by the worker before the next, as the recorder's own
    // buffer would be.
    std::uint32_t due = 0;
    for (std::int64_t ms = 1000; ms <= kSeconds * 1000; ms += 1000) {
      setClock(ms);
      due = static_cast<std::uint32_t>(std::chrono::milliseconds(ms) / c.block);
      ASSERT_TRUE(waitFor([&] { return worker.blocksRead() >= due; }, 30s)) << ms << " ms: " << worker.blocksRead();
    }
    worker.Stop();
    EXPECT_EQ(worker.blocksRead(), due); // no block before its audio was recorded
    EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
    // The file's audio: its ADPCM blocks at the file's rate.
    const auto bytes = readFileBytes(file(name.c_str()));
    ASSERT_GT(bytes.size(), kWaveHeaderSize);
    const double rate = base::readLe32(bytes.data() + 24);
    const double blockAlign = base::readLe16(bytes.data() + 32), samplesPerBlock = base::readLe16(bytes.data() + 38);
    const double seconds = (bytes.size() - kWaveHeaderSize) / blockAlign * samplesPerBlock / rate;
    const double block = std::chrono::duration<double>(c.block).count();
    EXPECT_GT(seconds, kSeconds - block);
    EXPECT_LT(seconds, kSeconds + block);
  }
}

// The level the converter measures for a block, on the meter's scale.
TEST_F(DirectRecording, MeterValuesForSilenceAToneAndFullScale) {
  auto meterOf = [&](const std::vector<std::int16_t>& pcm) {
    auto blocks = sim::encodeAdpcm3(pcm);
    ResampleParams p{};
    p.init = 1;
    p.measure = 1;
    p.type = kQualityHigh;
    std::vector<std::int16_t> out(RESAMPLING_MAX_OUTPUT);
    double level = 0;
    // The second block: the first one starts from the encoder's rest state.
    for (std::size_t at = 0; at + 512 <= blocks.size() && at <= 512; at += 512) {
      do {
        EXPECT_EQ(converter_.fn()(blocks.data() + at, out.data(), &p), 0);
      } while (p.pending);
      level = p.level;
    }
    return std::pair(level, meterValue(level));
  };
  const std::size_t n = 1349 * 3;
  std::vector<std::int16_t> silence(n, 0), tone(n), full(n);
  for (std::size_t i = 0; i < n; ++i) {
    tone[i] = static_cast<std::int16_t>(2000 * std::sin(2 * M_PI * 440 * i / 11025.0));
    full[i] = static_cast<std::int16_t>(32000 * std::sin(2 * M_PI * 440 * i / 11025.0));
  }
  auto [silentDb, silentValue] = meterOf(silence);
  auto [toneDb, toneValue] = meterOf(tone);
  auto [fullDb, fullValue] = meterOf(full);
  // Silence sits at the converter's floor, a tone 24 dB below full scale in the meter's lower
  // band, full scale at the top.
  EXPECT_LE(silentDb, -60.0);
  EXPECT_EQ(silentValue, 0);
  EXPECT_NEAR(toneDb, -28.2, 1.0);
  EXPECT_EQ(toneValue, 25);
  EXPECT_GT(fullDb, -10.0);
  EXPECT_EQ(fullValue, 100);
}

// The console session's events, as the platform delivers them, against a recording in progress.
TEST_F(DirectRecording, AConsoleDisconnectLeavesTheRecordingFamilyAndDisablesTheOther) {
  int released = 0, acquired = 0, polls = 0;
  CConsoleSession session(*ctrl_, {[&] { ++released; }, [&] { ++acquired; }, [&] { ++polls; }});
  auto subscription = os::sessionEvents().subscribe(
      [&](const os::SessionEvent& e) { session.OnSessionChange(static_cast<unsigned>(e)); });
  ASSERT_EQ(ctrl_->Dss().InitUSBPort(0, 0), RECUSB_OK);
  std::uint32_t count = 0;
  Sink sink;
  CRecordWorker worker(env(), sink);
  ASSERT_EQ(worker.start(RECORDER_KIND_WAV, kRecQualityHq, file("KQ_R0001.wav")).source, kErrorSourceNone);
  ASSERT_TRUE(waitFor([&] { return worker.blocksWritten() >= 2; }));

  os::sessionEvents().raise(os::SessionEvent::ConsoleDisconnect);
  EXPECT_TRUE(session.disconnected());
  EXPECT_EQ(released, 1);
  // The idle DSS family is given up: its data calls refuse, its port and mutex are closed.
  EXPECT_EQ(ctrl_->Dss().GetFileNum(1, &count), RECUSB_NOT_CONNECTED);
  EXPECT_NE(ctrl_->Dss().InitUSBPort(0, 0), RECUSB_OK);
  EXPECT_EQ(ctrl_->DssState().portOpen, 0);
  EXPECT_FALSE(sync::NamedMutex::exists(ctrl_->Dss().SessionMutexName()));
  // The recording family is untouched and the recording goes on.
  EXPECT_TRUE(ctrl_->Wav().IsEnabled());
  EXPECT_TRUE(sync::NamedMutex::exists(ctrl_->Wav().SessionMutexName()));
  const auto before = worker.blocksWritten();
  EXPECT_TRUE(waitFor([&] { return worker.blocksWritten() >= before + 2; }));
  // Other codes change nothing.
  os::sessionEvents().raise(os::SessionEvent::RemoteConnect);
  EXPECT_TRUE(session.disconnected());

  os::sessionEvents().raise(os::SessionEvent::ConsoleConnect);
  EXPECT_FALSE(session.disconnected());
  EXPECT_EQ(acquired, 1);
  EXPECT_EQ(polls, 1);
  EXPECT_TRUE(sync::NamedMutex::exists(ctrl_->Dss().SessionMutexName()));

  worker.Stop();
  EXPECT_EQ(worker.errorSource(), kErrorSourceNone);
  expectSameRecording(readFileBytes(file("KQ_R0001.wav")),
                      reference(RECORDER_KIND_WAV, kQualityHigh, wavBlocks(worker.blocksWritten())));
  // The poll the reconnect asked for finds the DSS recorder again, and it answers.
  ctrl_->PollDevices();
  ASSERT_EQ(ctrl_->DssState().connected, 1);
  ASSERT_EQ(ctrl_->Dss().InitUSBPort(0, 0), RECUSB_OK);
  EXPECT_EQ(ctrl_->Dss().GetFileNum(1, &count), RECUSB_OK);
}

TEST_F(DirectRecording, AConsoleDisconnectWhileIdleDisablesBothFamiliesAndARecordingCannotStart) {
  CConsoleSession session(*ctrl_, {});
  ASSERT_EQ(ctrl_->Wav().InitUSBPort(0, 0), RECUSB_OK);
  session.OnSessionChange(2);
  EXPECT_EQ(ctrl_->WavState().portOpen, 0);
  std::uint8_t block[512];
  EXPECT_EQ(ctrl_->Wav().GetRecordingData(block), RECUSB_NOT_CONNECTED);
  EXPECT_EQ(ctrl_->Dss().GetRecordingData(block), RECUSB_NOT_CONNECTED);
  Sink sink;
  CRecordWorker worker(env(), sink);
  auto started = worker.start(RECORDER_KIND_WAV, kRecQualityHq, file("KQ_R0001.wav"));
  EXPECT_EQ(started.source, kErrorSourceWav);
  EXPECT_EQ(started.code, RECUSB_NOT_CONNECTED);
  EXPECT_FALSE(fs::exists(file("KQ_R0001.wav")));
  session.OnSessionChange(1);
  EXPECT_TRUE(ctrl_->Wav().IsEnabled());
}

} // namespace
