// The playback control against the null wave output on a fake clock: its state changes, its
// readers, and the samples it hands to the output compared with a decoder no one here wrote (sox).
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "platform/os/process.h"
#include "player/core/adpcm_wave_reader.h"
#include "player/core/adpcm_wave_test_util.h"
#include "player/core/pcm_wave_test_util.h"
#include "player/core/play_ctrl.h"

namespace {

using namespace quenbar::player::adpcmtest;
using namespace quenbar::player;
using quenbar::audio::NullWaveOutput;
using std::chrono::milliseconds;

struct FakeTimers : ITimerHost {
  std::map<int, unsigned> running;
  std::vector<std::pair<int, unsigned>> set;
  void setWindowTimer(int id, unsigned ms) override {
    running[id] = ms;
    set.emplace_back(id, ms);
  }
  void killWindowTimer(int id) override { running.erase(id); }
};

// A control on the null output with a clock the test moves; no feeder thread: the test pumps.
struct Rig {
  std::chrono::nanoseconds now{1'000'000'000};
  FakeTimers timers;
  std::vector<std::pair<int, int>> status;
  PlayAppState app;
  NullWaveOutput* output = nullptr;
  std::uint32_t openedRate = 0;
  std::uint16_t openedChannels = 0;
  CPlayCtrl ctrl{app, timers, [this](int w, int l) { status.emplace_back(w, l); },
                 [this](std::uint32_t rate, std::uint16_t ch) {
                   openedRate = rate;
                   openedChannels = ch;
                   auto out = std::make_unique<NullWaveOutput>(rate, ch, [this] { return now; });
                   out->setCapture(true);
                   output = out.get();
                   return out;
                 },
                 false};

  void select(const fs::path& file, int kind = 17) {
    app.m_strCurFolder = file.parent_path().string();
    app.m_strCurFile = file.filename().string();
    app.m_nDeviceKind = kind;
    ctrl.LoadFileInfo();
  }
  // Lets the clock run, the device fed every 10 ms.
  void run(milliseconds d) {
    for (auto t = milliseconds(0); t < d; t += milliseconds(10)) {
      ctrl.device().pump();
      now += milliseconds(10);
    }
    ctrl.device().pump();
  }
};

fs::path makeWave(const fs::path& dir, const std::string& name, double seconds, int quality = kQualityStandard) {
  const auto* q = adpcmQualityFor(quality);
  auto pcm = speechLike(static_cast<std::size_t>(seconds * q->samplesPerSec), q->samplesPerSec);
  auto rec = makeRecord(static_cast<std::uint8_t>(quality));
  fs::path p = dir / name;
  EXPECT_TRUE(writeWave(p, &rec, quality, RecordFamily::Wav, pcm, q->sourceBufferSize));
  return p;
}

void putMarks(const fs::path& p, const std::vector<std::int32_t>& marks) {
  auto b = readBytes(p);
  EXPECT_EQ(idAt(b, kWaveIndexOffset), "indx");
  for (std::size_t i = 0; i < 10; ++i) {
    auto v = static_cast<std::uint32_t>(i < marks.size() ? marks[i] : 0);
    for (int k = 0; k < 4; ++k) b[kWaveIndexOffset + 8 + i * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  writeBytes(p, b);
}

TEST(PlayCtrl, LengthAndDateChunk) {
  auto dir = testDir();
  auto p = makeWave(dir, "a.wav", 1.0);
  // 5588 bytes a second and ten times as much data: ten seconds.
  auto b = readBytes(p);
  b.resize(kWaveDataOffset + 8 + 55880);
  for (int k = 0; k < 4; ++k) {
    b[kWaveDataOffset + 4 + k] = static_cast<std::uint8_t>(55880u >> (8 * k));
    b[4 + k] = static_cast<std::uint8_t>((b.size() - 8) >> (8 * k));
  }
  writeBytes(p, b);
  EXPECT_EQ(waveLengthMs(p), 10000u);
  EXPECT_TRUE(CPlayCtrl::HasDateChunk(p));

  writeBytes(dir / "junk.wav", std::vector<std::uint8_t>(64, 'x'));
  EXPECT_FALSE(CPlayCtrl::HasDateChunk(dir / "junk.wav"));
  EXPECT_EQ(waveLengthMs(dir / "junk.wav"), 0u);

  // No bytes a second in an outside file: length 0, not a division by zero.
  b = readBytes(p);
  for (int k = 0; k < 4; ++k) b[kWaveFmtOffset + 8 + 8 + k] = 0;
  writeBytes(p, b);
  EXPECT_EQ(waveLengthMs(p), 0u);
}

TEST(PlayCtrl, IndexMarkCountRule) {
  auto p = makeWave(testDir(), "m.wav", 0.2);
  struct Case {
    std::vector<std::int32_t> in;
    std::vector<std::int32_t> marks;
    int count;
  } cases[] = {
      {{-1, 3000, 0, 70000, 5000}, {-1, 3000, 0, 0, 5000}, 3},
      {{-1, 3000, 0, 70000}, {-1, 3000, 0, 0}, 2},
      {{0, 3000, 0}, {0, 3000, 0}, 2},
      {{100, 200, 300}, {100, 200, 300}, 3},
      {{-5, 60001}, {0, 0}, 0}, // compared unsigned: -5 lies beyond the length
      {{}, {}, 0},
  };
  for (const auto& c : cases) {
    putMarks(p, c.in);
    IndexMarks m{};
    int n = CPlayCtrl::ReadIndexMarks(p, m, 60000);
    IndexMarks want{};
    std::copy(c.marks.begin(), c.marks.end(), want.begin());
    EXPECT_EQ(n, c.count) << c.in.size();
    EXPECT_EQ(m, want);
  }
  // A damaged chunk (under 40 bytes) reads as no marks.
  auto b = readBytes(p);
  b[kWaveIndexOffset + 4] = 39;
  writeBytes(p, b);
  IndexMarks m{};
  EXPECT_EQ(CPlayCtrl::ReadIndexMarks(p, m, 60000), 0);
}

TEST(PlayCtrl, PlayGuardsStopAndEnd) {
  Rig r;
  auto p = makeWave(testDir(), "p.wav", 2.0);
  EXPECT_EQ(r.ctrl.Play(false), 0) << "no file selected";
  r.select(p, 0);
  EXPECT_EQ(r.ctrl.Play(false), 0) << "no recorder kind";
  r.app.m_nDeviceKind = 16;
  r.app.m_nDeviceFolder = 255;
  EXPECT_EQ(r.ctrl.Play(false), 0) << "no recorder folder";
  EXPECT_TRUE(r.status.empty());

  ASSERT_EQ(r.ctrl.Play(true), 1) << "forced";
  r.app.m_nDeviceFolder = 10;
  EXPECT_EQ(r.ctrl.m_bStopped, 0);
  EXPECT_EQ(r.app.m_bMciWindowOpen, 1);
  EXPECT_EQ(r.status.back(), std::make_pair(0, 1));
  const auto length = r.ctrl.GetLength();
  EXPECT_NEAR(length, 2000, 30); // the last block is padded

  r.run(milliseconds(500));
  EXPECT_NEAR(r.ctrl.GetPosition(), 500, 15);
  EXPECT_EQ(r.ctrl.CheckEnd(), 0);
  EXPECT_EQ(r.timers.running.at(kEndTimerId), 400u);

  r.ctrl.m_bMoved = 1;
  EXPECT_EQ(r.ctrl.Stop(&r.timers), 1);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.ctrl.m_bMoved, 0);
  EXPECT_EQ(r.status.back(), std::make_pair(0, 0));
  const auto stoppedAt = r.ctrl.GetPosition();
  EXPECT_EQ(r.ctrl.m_nStoppedPosition, stoppedAt);
  r.run(milliseconds(300));
  EXPECT_EQ(r.ctrl.GetPosition(), stoppedAt) << "stopped: the position holds";
  EXPECT_EQ(r.ctrl.Stop(&r.timers), 1) << "a second stop does nothing";

  // Play on from there, to the end: the cue timer restarts, the device is released.
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.ctrl.m_bCueTimer = 1;
  r.run(milliseconds(1700));
  EXPECT_EQ(r.ctrl.CheckEnd(), 1);
  EXPECT_EQ(r.ctrl.m_nPosition, length);
  EXPECT_EQ(r.ctrl.m_bAtEnd, 1);
  EXPECT_EQ(r.ctrl.m_bStopped, 1);
  EXPECT_EQ(r.timers.running.at(kCueTimerId), 10u);
  EXPECT_FALSE(r.ctrl.device().isOpen());

  // At the end, play starts again at 0.
  ASSERT_EQ(r.ctrl.Play(false), 1);
  EXPECT_EQ(r.ctrl.m_nPosition, 0u);
  r.run(milliseconds(100));
  EXPECT_NEAR(r.ctrl.GetPosition(), 100, 15);
}

TEST(PlayCtrl, QuietStopAndCueTimer) {
  Rig r;
  r.select(makeWave(testDir(), "q.wav", 1.0));
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.ctrl.m_bQuietStop = 1;
  r.ctrl.m_bMoved = 1;
  r.ctrl.m_bCueTimer = 1;
  r.timers.setWindowTimer(kCueTimerId, 10);
  const auto reports = r.status.size();
  EXPECT_EQ(r.ctrl.Stop(&r.timers), 1);
  EXPECT_EQ(r.status.size(), reports) << "a quiet stop is not reported";
  EXPECT_EQ(r.ctrl.m_bMoved, 1);
  EXPECT_EQ(r.ctrl.m_bCueTimer, 0);
  EXPECT_EQ(r.timers.running.count(kCueTimerId), 0u);

  // With the kill flag clear, a stop leaves the cue timer running.
  r.ctrl.m_bCueTimer = 1;
  r.ctrl.m_bCueStopKills = 0;
  r.timers.setWindowTimer(kCueTimerId, 10);
  r.ctrl.Stop(&r.timers);
  EXPECT_EQ(r.ctrl.m_bCueTimer, 1);
  EXPECT_EQ(r.timers.running.count(kCueTimerId), 1u);
}

TEST(PlayCtrl, SeeksThroughTheEnds) {
  Rig r;
  r.select(makeWave(testDir(), "s.wav", 10.0));
  const auto length = r.ctrl.GetLength();
  struct Step {
    int type;
    std::uint32_t ms;
    int result;
    std::uint32_t position;
    int stopped, atEnd;
  } steps[] = {
      {kSeekTo, 3000, 1, 3000, 1, 0},
      {kSeekBack, 5000, 0, 0, 1, 0}, // rewinding past the start
      {kSeekForward, 4000, 1, 4000, 1, 0},
      {kSeekForward, 0xFFFFF000u, 0, length, 1, 1}, // would wrap in 32 bits
      {kSeekBack, 1000, 1, length - 1000, 1, 0},
      {kSeekTo, 0xFFFFFFFFu, 1, length, 1, 0},
      {7, 10, 1, length, 1, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::to_string(s.type) + " " + std::to_string(s.ms));
    r.ctrl.m_bMoved = 0;
    r.ctrl.m_bQuietStop = 1;
    EXPECT_EQ(r.ctrl.Seek(s.type, s.ms), s.result);
    EXPECT_EQ(r.ctrl.m_nPosition, s.position);
    EXPECT_EQ(r.ctrl.m_bStopped, s.stopped);
    EXPECT_EQ(r.ctrl.m_bAtEnd, s.atEnd);
    EXPECT_EQ(r.ctrl.m_bMoved, 1);
    EXPECT_EQ(r.ctrl.m_bQuietStop, s.result == 0 ? 0 : 1) << "hitting an end clears the quiet stop";
  }
}

TEST(PlayCtrl, SeekWhilePlayingMovesTheSoundAndAnEndStopsIt) {
  Rig r;
  r.select(makeWave(testDir(), "w.wav", 10.0));
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.run(milliseconds(200));
  EXPECT_EQ(r.ctrl.Seek(kSeekTo, 6000), 1);
  r.run(milliseconds(200));
  EXPECT_NEAR(r.ctrl.GetPosition(), 6200, 15);
  r.ctrl.m_nPosition = r.ctrl.GetPosition();
  EXPECT_EQ(r.ctrl.Seek(kSeekBack, 7000), 0);
  EXPECT_FALSE(r.ctrl.device().playing()) << "the state says stopped, so the sound stops too";
  EXPECT_EQ(r.ctrl.GetPosition(), 0u);
}

TEST(PlayCtrl, EmptyRecordingEndsAtOnce) {
  Rig r;
  auto p = makeWave(testDir(), "z.wav", 0.0);
  r.select(p);
  EXPECT_EQ(r.ctrl.GetLength(), 0u);
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.run(milliseconds(20));
  EXPECT_EQ(r.ctrl.CheckEnd(), 1);
  EXPECT_EQ(r.ctrl.m_nPosition, 0u);
  EXPECT_EQ(r.ctrl.Seek(kSeekForward, 1), 0);
  EXPECT_EQ(r.ctrl.Seek(kSeekBack, 1), 0);
}

// Three hours of 22 kHz: positions times the rate are past 32 bits.
TEST(PlayCtrl, RecordingPastTwoHours) {
  Rig r;
  auto p = makeWave(testDir(), "long.wav", 0.1, kQualityHigh);
  const std::uint64_t hours3 = 3ull * 3600 * 11100;
  const std::uint64_t dataSize = hours3 / 512 * 512;
  auto b = readBytes(p);
  b.resize(kWaveDataOffset + 8);
  for (int k = 0; k < 4; ++k) {
    b[kWaveDataOffset + 4 + k] = static_cast<std::uint8_t>(dataSize >> (8 * k));
    b[4 + k] = static_cast<std::uint8_t>((kWaveDataOffset + dataSize) >> (8 * k));
  }
  writeBytes(p, b);
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(kWaveDataOffset + 8 + dataSize)), 0); // silent blocks
  r.select(p);
  const std::uint32_t length = r.ctrl.GetLength();
  EXPECT_EQ(length, dataSize * 1000 / 11100);
  EXPECT_GT(length, 2u * 3600 * 1000);

  r.ctrl.Seek(kSeekTo, length - 2000);
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.run(milliseconds(1000));
  EXPECT_NEAR(r.ctrl.GetPosition(), length - 1000, 15);
  r.run(milliseconds(1200));
  EXPECT_EQ(r.ctrl.CheckEnd(), 1);
  EXPECT_EQ(r.ctrl.m_nPosition, length);
}

// PCM files other programs wrote play at their own rate and channel count, with the same
// positions, length and end as the player's own recordings.
TEST(PlayCtrl, PlaysPcmFilesAtTheirOwnRateAndChannels) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels, bits;
  } cases[] = {{8000, 1, 8}, {22050, 2, 8}, {16000, 1, 16}, {44100, 2, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
    Rig r;
    const std::uint32_t frames = c.rate * 3 / 2; // 1.5 s
    r.select(makePcmWave(testDir(), "pcm.wav", c.rate, c.channels, c.bits, frames));
    EXPECT_EQ(r.ctrl.GetLength(), 1500u);
    ASSERT_EQ(r.ctrl.Play(false), 1);
    EXPECT_EQ(r.openedRate, c.rate);
    EXPECT_EQ(r.openedChannels, c.channels);
    r.run(milliseconds(600));
    EXPECT_NEAR(r.ctrl.GetPosition(), 600, 15);
    EXPECT_EQ(r.ctrl.CheckEnd(), 0);

    // A seek while playing moves the sound; the end is heard at the length.
    EXPECT_EQ(r.ctrl.Seek(kSeekTo, 1000), 1);
    r.run(milliseconds(200));
    EXPECT_NEAR(r.ctrl.GetPosition(), 1200, 15);
    r.run(milliseconds(400));
    EXPECT_EQ(r.ctrl.CheckEnd(), 1);
    EXPECT_EQ(r.ctrl.m_nPosition, 1500u);
    EXPECT_EQ(r.ctrl.m_bAtEnd, 1);
    EXPECT_EQ(r.status.back(), std::make_pair(0, 0));
  }
}

// Length and positions both come from the file's bytes per second, so a file that states another
// figure than its rate gives still ends at its length; the null device keeps that pace.
TEST(PlayCtrl, PcmPositionsFollowTheFilesOwnBytesPerSecond) {
  Rig r;
  // 16000 frames of 16-bit mono at 16 kHz, but 16000 bytes a second: two seconds by the header.
  r.select(makePcmWave(testDir(), "pace.wav", 16000, 1, 16, 16000, 16000));
  EXPECT_EQ(r.ctrl.GetLength(), 2000u);
  ASSERT_EQ(r.ctrl.Play(false), 1);
  r.run(milliseconds(1000));
  EXPECT_NEAR(r.ctrl.GetPosition(), 1000, 15);
  EXPECT_EQ(r.ctrl.CheckEnd(), 0);
  r.run(milliseconds(1050));
  EXPECT_EQ(r.ctrl.CheckEnd(), 1);
  EXPECT_EQ(r.ctrl.m_nPosition, 2000u);
}

TEST(PlayCtrl, FilesTheOutputCannotTakeDoNotPlay) {
  auto dir = testDir();
  struct Case {
    const char* what;
    fs::path file;
  } cases[] = {
      {"24-bit", makePcmWave(dir, "b24.wav", 8000, 1, 24, 800)},
      {"three channels", makePcmWave(dir, "c3.wav", 8000, 3, 16, 800)},
      {"no bytes a second", makePcmWave(dir, "avg0.wav", 8000, 1, 16, 800, 0)},
      {"another format", makePcmWave(dir, "alaw.wav", 8000, 1, 8, 800, {}, 6)},
      {"frame size", makePcmWave(dir, "align.wav", 8000, 2, 16, 800, {}, 1, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    r.select(c.file);
    EXPECT_EQ(r.ctrl.Play(false), 0);
    EXPECT_EQ(r.ctrl.m_bStopped, 1);
    EXPECT_TRUE(r.status.empty());
  }
}

bool onPath(const std::string& program) {
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    if (::access((fs::path(dirs.substr(start, end - start)) / program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::int16_t> soxDecode(const fs::path& wav) {
  fs::path raw = wav;
  raw.replace_extension(".raw");
  EXPECT_TRUE(
      quenbar::os::runTool({"sox", "-V1", wav.string(), "-t", "raw", "-e", "signed", "-b", "16", raw.string()}, true));
  auto bytes = readBytes(raw);
  std::vector<std::int16_t> s(bytes.size() / 2);
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

TEST(PlayCtrl, HandsTheOutputWhatSoxDecodesFromTheStartAndAfterASeek) {
  if (!onPath("sox")) GTEST_SKIP() << "sox is not installed: the peer decoder check cannot run";
  for (int quality : {kQualityStandard, kQualityHigh}) {
    SCOPED_TRACE(quality);
    Rig r;
    auto p = makeWave(testDir(), "sox" + std::to_string(quality) + ".wav", 3.0, quality);
    const auto reference = soxDecode(p);
    ASSERT_FALSE(reference.empty());
    r.select(p);
    ASSERT_EQ(r.ctrl.Play(false), 1);
    r.run(milliseconds(4000));
    auto got = r.output->captured();
    // sox decodes every block whole, the last too; we stop at the last whole block as well.
    ASSERT_EQ(got.size(), reference.size());
    EXPECT_TRUE(got == reference);

    // From 1234 ms: the exact sample of that time onward, inside a block.
    const auto rate = adpcmQualityFor(quality)->samplesPerSec;
    ASSERT_EQ(r.ctrl.CheckEnd(), 1); // releases the device; the next play gets a fresh output
    r.ctrl.Seek(kSeekTo, 1234);
    ASSERT_EQ(r.ctrl.Play(false), 1);
    r.run(milliseconds(4000));
    got = r.output->captured();
    const std::size_t from = std::size_t{1234} * rate / 1000;
    ASSERT_EQ(got.size(), reference.size() - from);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + static_cast<std::ptrdiff_t>(from)));
  }
}

TEST(PlayCtrl, HandsTheOutputWhatSoxDecodesFromPcmFiles) {
  if (!onPath("sox")) GTEST_SKIP() << "sox is not installed: the peer decoder check cannot run";
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels, bits;
  } cases[] = {{8000, 1, 8}, {22050, 2, 8}, {11025, 1, 16}, {44100, 2, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + std::to_string(c.bits));
    // An odd frame count: the last read is shorter than the others.
    auto p = makePcmWave(testDir(), "soxpcm.wav", c.rate, c.channels, c.bits, c.rate + 777);
    const auto reference = soxDecode(p);
    ASSERT_EQ(reference.size(), std::size_t{c.rate + 777} * c.channels);
    Rig r;
    r.select(p);
    ASSERT_EQ(r.ctrl.Play(false), 1);
    r.run(milliseconds(1200));
    EXPECT_TRUE(r.output->captured() == reference);

    // From 432 ms: the frame of that time onward, on every channel.
    ASSERT_EQ(r.ctrl.CheckEnd(), 1);
    r.ctrl.Seek(kSeekTo, 432);
    ASSERT_EQ(r.ctrl.Play(false), 1);
    r.run(milliseconds(1200));
    const auto got = r.output->captured();
    const std::size_t from = std::size_t{432} * c.rate / 1000 * c.channels;
    ASSERT_EQ(got.size(), reference.size() - from);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + static_cast<std::ptrdiff_t>(from)));
  }
}

} // namespace
