// The recording dialog's rules: modes, space warnings and their texts, the level scale, the
// elapsed-time counter and the wait for the recorders after a stop.
#include "player/core/direct_recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using namespace quenbar::player;

TEST(RecordingRules, QualitiesGiveTheModeAndRateOfEachFamily) {
  struct Case {
    int quality, kind, mode;
    std::uint32_t bytesPerSec;
    int blockMs;
  } cases[] = {
      {kRecQualityHq, RECORDER_KIND_WAV, 2, 11100, 86}, {kRecQualitySp, RECORDER_KIND_WAV, 0, 5588, 130},
      {kRecQualityLp, RECORDER_KIND_WAV, 3, 4055, 232}, {kRecQualityLp, RECORDER_KIND_DSS, 1, 4055, 346},
      {kRecQualityHq, RECORDER_KIND_DSS, 2, 11100, 86},
  };
  for (const auto& c : cases) {
    auto m = recordingModeFor(c.quality, c.kind);
    ASSERT_TRUE(m) << c.quality;
    EXPECT_EQ(m->mode, c.mode);
    EXPECT_EQ(m->bytesPerSec, c.bytesPerSec);
    EXPECT_EQ(blockMilliseconds(m->mode), c.blockMs);
  }
  EXPECT_FALSE(recordingModeFor(3, RECORDER_KIND_WAV));
}

TEST(RecordingRules, EmptyReadsWaitLongerUpToAQuarterBlock) {
  struct Case {
    int emptyReads, blockMs, waitMs;
  } cases[] = {
      {1, 86, 1},     {2, 86, 2},   {3, 86, 4}, {5, 86, 16}, {6, 86, 21},
      {1000, 86, 21}, {9, 346, 86}, {1, 0, 1},  {7, 0, 1}, // an unknown mode keeps the 1 ms poll
  };
  for (const auto& c : cases)
    EXPECT_EQ(idleReadWait(c.emptyReads, c.blockMs).count(), c.waitMs) << c.emptyReads << " " << c.blockMs;
}

TEST(RecordingRules, EachThresholdWarnsOnceAndTheReserveStops) {
  const std::uint64_t reserve = kRecordReserveBytes;
  auto at = [&](std::uint64_t seconds) { return reserve + 4055 * seconds; }; // long play
  // Starting with 200 s left sets the five-minute flag without a warning.
  auto start = checkRecordingSpace(at(200), 4055, 0, false);
  EXPECT_TRUE(start.mayGoOn);
  EXPECT_EQ(start.warning, -1);
  EXPECT_EQ(start.warned, kWarnedFiveMinutes);

  struct Step {
    std::uint64_t seconds;
    int warning;
    std::uint16_t warned;
  } steps[] = {{400, -1, 0},    {300, 5, 0x1},   {250, -1, 0x1}, {180, 3, 0x11},
               {100, -1, 0x11}, {30, 30, 0x111}, {10, -1, 0x111}};
  std::uint16_t warned = 0;
  for (const auto& s : steps) {
    auto d = checkRecordingSpace(at(s.seconds), 4055, warned, true);
    EXPECT_TRUE(d.mayGoOn) << s.seconds;
    EXPECT_EQ(d.warning, s.warning) << s.seconds;
    EXPECT_EQ(d.warned, s.warned) << s.seconds;
    warned = d.warned;
  }
  // A jump straight to 30 s left gives the thirty-second warning, and the others never follow.
  auto jump = checkRecordingSpace(at(20), 4055, 0, true);
  EXPECT_EQ(jump.warning, 30);
  EXPECT_EQ(checkRecordingSpace(at(100), 4055, jump.warned, true).warning, -1);

  auto full = checkRecordingSpace(reserve - 1, 4055, warned, true);
  EXPECT_FALSE(full.mayGoOn);
  EXPECT_EQ(full.warning, kWarningDiskFull);
  EXPECT_EQ(full.warned, kWarnedDiskFull);
  // A failed query stops without a warning; a zero rate never divides.
  EXPECT_FALSE(checkRecordingSpace(std::nullopt, 4055, 0, true).mayGoOn);
  EXPECT_EQ(checkRecordingSpace(std::uint64_t{1} << 40, 0, 0, true).warning, 30);
}

TEST(RecordingRules, WarningTexts) {
  struct Case {
    int wParam;
    std::uint64_t mb;
    std::uint32_t rate;
    const char* text;
  } cases[] = {
      {5, 0, 0, "録音可能時間が残り5分になりました"},
      {3, 0, 0, "録音可能時間が残り3分になりました"},
      {30, 0, 0, "録音可能時間が残り30秒になりました"},
      {kWarningFreeMb, 30, 11100, "録音可能時間が残り15分になりました"},
      {kWarningFreeMb, 200, 11100, "録音可能時間が残り4時間43分になりました"},
      {kWarningFreeMb, 34, 4055, "録音可能時間が残り1時間になりました"},
      {kWarningFreeMb, 21, 40000, "録音可能時間が残り26秒になりました"},
      {kWarningFreeMb, 20, 11100, "ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"},
      {kWarningFreeMb, 300, 0, "ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"},
      {kWarningDiskFull, 300, 11100, "ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"},
      // Large drives do not overflow.
      {kWarningFreeMb, 20 + 4'000'000, 4055, "録音可能時間が残り287320時間27分になりました"},
  };
  for (const auto& c : cases) EXPECT_EQ(spaceWarningText(c.wParam, c.mb, c.rate), c.text) << c.mb;
}

// A recording that ended on the disk or a file has the disk's or the system's text, never a
// recorder's; a recorder's failure is left to the device-error reporter.
TEST(RecordingRules, FileFailuresHaveTheirOwnTexts) {
  EXPECT_EQ(recordingFileErrorText(kErrorSourceDisk, 1, true), "ﾃﾞｨｽｸの容量が足りないため、録音を中止しました。");
  EXPECT_EQ(recordingFileErrorText(kErrorSourceDisk, 1, false), "ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません");
  // A file error is the player's Japanese text; the system's own words follow only in brackets.
  EXPECT_EQ(recordingFileErrorText(kErrorSourceFile, EIO, true),
            std::string("ﾌｧｲﾙに書き込めないため、録音を中止しました。\n予期しないエラーが発生しました。 (") +
                std::strerror(EIO) + ")");
  EXPECT_EQ(recordingFileErrorText(kErrorSourceFile, ENAMETOOLONG, false),
            "録音ﾌｧｲﾙを作成できませんでした。\nファイル名が長すぎます。");
  EXPECT_EQ(recordingFileErrorText(kErrorSourceWav, RECUSB_COMM_ERROR, true), "");
  EXPECT_EQ(recordingFileErrorText(kErrorSourceDss, RECUSB_NOT_CONNECTED, false), "");
}

TEST(RecordingRules, MeterScale) {
  struct Case {
    double db;
    int value;
  } cases[] = {{-100.0, 0}, {-60.0, 0},   {-41.0, 15}, {-22.0, 30}, {-21.9, 30},
               {-16.0, 65}, {-10.0, 100}, {0.0, 100},  {3.0, 100}};
  for (const auto& c : cases) EXPECT_EQ(meterValue(c.db), c.value) << c.db;
}

TEST(RecordingRules, ElapsedTimeOverALongRecordingCountsEveryCarriedMillisecond) {
  // Ten hours and a bit of high-quality blocks, fed through the worker's carry and the dialog's
  // counter: the display shows whole seconds of the blocks' total, and every tenth minute asks
  // for the free-space report.
  TickAccumulator acc;
  ElapsedTime t;
  const std::uint64_t blocks = 420'000;
  int tenthMinutes = 0;
  for (std::uint64_t i = 0; i < blocks; ++i)
    if (t.tick(acc.add(86))) ++tenthMinutes;
  const std::uint64_t totalSeconds = blocks * 86 / 1000;
  EXPECT_EQ(t.hours, static_cast<int>(totalSeconds / 3600));
  EXPECT_EQ(t.minutes, static_cast<int>(totalSeconds % 3600 / 60));
  EXPECT_EQ(t.seconds, static_cast<int>(totalSeconds % 60));
  EXPECT_EQ(acc.ms, blocks * 86 % 1000);
  EXPECT_EQ(tenthMinutes, static_cast<int>(totalSeconds / 600));
  EXPECT_EQ(t.text(true), "10H02M00S");
  EXPECT_EQ(t.text(false), "00H00M00S");

  TickAccumulator twelve;
  std::uint32_t posted = 0;
  for (int i = 0; i < 12; ++i) posted = twelve.add(86);
  EXPECT_EQ(posted, 1032u);
  EXPECT_EQ(twelve.ms, 32u);
}

TEST(RecordingRules, FileNameProposals) {
  struct Case {
    std::vector<std::string> names;
    int start;
  } cases[] = {
      {{}, 1},
      {{"notes.txt"}, 1},
      {{"other.wav"}, 1},
      {{"KQ_R0001.wav", "KQ_R0012.wav", "kq_r0003.WAV"}, 13},
      {{"KQ_R0099.wav", "KQ_R0100.wav"}, 101},
      {{"KQ_R0012_1.wav"}, 13},
      {{"KQ_R9999.wav"}, 9999},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingStartNumber(c.names), c.start) << c.names.size();

  auto none = [](const std::string&) { return false; };
  EXPECT_EQ(nextFreeRecordingName(13, none), "KQ_R0013");
  // Counting up past 9999 wraps to 1; when every number is taken, the suffixed names follow.
  auto taken = [](std::initializer_list<const char*> list) {
    return [names = std::vector<std::string>(list.begin(), list.end())](const std::string& n) {
      return std::find(names.begin(), names.end(), n) != names.end();
    };
  };
  EXPECT_EQ(nextFreeRecordingName(9999, taken({"KQ_R9999.wav"})), "KQ_R0001");
  EXPECT_EQ(nextFreeRecordingName(
                5, [](const std::string& n) { return n.find('_', 3) == std::string::npos || n == "KQ_R0005_1.wav"; }),
            "KQ_R0005_2");
  EXPECT_EQ(nextFreeRecordingName(5, [](const std::string&) { return true; }), "");
}

TEST(RecordingRules, NameCharactersAFileCannotHoldAreRemoved) {
  std::string name = "a/b\\c:d,e;f*g?h\"i<j>k|l\tm";
  EXPECT_TRUE(stripNameCharacters(name));
  EXPECT_EQ(name, "abcdefghijklm");
  std::string fine = "会議 2024-01.x";
  EXPECT_FALSE(stripNameCharacters(fine));
  EXPECT_EQ(fine, "会議 2024-01.x");
}

TEST(RecordingRules, StopWaitsBoundedWhileBothRecordersAreInASession) {
  CDssDeviceCtrl device;
  struct Case {
    int dss, wav;
    int endAfter; // sleeps after which the DSS session ends (-1: never)
    int sleeps;
  } cases[] = {{0, 0, -1, 0}, {1, 0, -1, 0}, {0, 1, -1, 0}, {1, 1, 3, 3}, {1, 1, -1, 200}};
  for (const auto& c : cases) {
    device.DssState().session = c.dss;
    device.WavState().session = c.wav;
    int sleeps = 0;
    waitWhileRecordersBusy(device, [&](std::chrono::milliseconds step) {
      EXPECT_EQ(step, std::chrono::milliseconds(10));
      if (++sleeps == c.endAfter) device.DssState().session = 0;
    });
    EXPECT_EQ(sleeps, c.sleeps) << c.dss << c.wav << c.endAfter;
  }
}

} // namespace
