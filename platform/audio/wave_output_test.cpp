// The null wave output keeps the stream's pace on an injected clock; the sound card, where there
// is one, opens and plays.
#include <gtest/gtest.h>

#include "platform/audio/mixer.h"
#include "platform/audio/wave_output.h"

namespace {

using namespace quenbar::audio;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

struct FakeClock {
  nanoseconds now{1'000'000};
  MonotonicClock fn() {
    return [this] { return now; };
  }
};

TEST(NullWaveOutput, ConsumesAtTheRateAndWaitsWhenStarved) {
  FakeClock clock;
  NullWaveOutput out(8000, 1, clock.fn(), 1600);
  EXPECT_EQ(out.writable(), 1600u);
  std::vector<std::int16_t> block(2000, 7);
  EXPECT_EQ(out.write(block), 1600u) << "no more than the buffer";
  EXPECT_EQ(out.framesPlayed(), 0u);

  clock.now += milliseconds(100);
  EXPECT_EQ(out.framesPlayed(), 800u);
  EXPECT_EQ(out.writable(), 800u);
  clock.now += nanoseconds(62'500); // half a frame: kept for the next step
  EXPECT_EQ(out.framesPlayed(), 800u);
  clock.now += nanoseconds(62'500);
  EXPECT_EQ(out.framesPlayed(), 801u);

  // Starved for a second: the listener waits at the end of what it got.
  clock.now += milliseconds(1000);
  EXPECT_EQ(out.framesPlayed(), 1600u);
  EXPECT_EQ(out.write(std::span(block).first(80)), 80u);
  clock.now += milliseconds(5);
  EXPECT_EQ(out.framesPlayed(), 1640u) << "the starved time is not counted";

  out.setPaused(true);
  clock.now += milliseconds(100);
  EXPECT_EQ(out.framesPlayed(), 1640u);
  out.setPaused(false);
  clock.now += milliseconds(5);
  EXPECT_EQ(out.framesPlayed(), 1680u);

  out.reset();
  EXPECT_EQ(out.framesPlayed(), 0u);
  EXPECT_EQ(out.framesQueued(), 0u);
}

TEST(NullWaveOutput, CapturesWhatItTakesAndHoursDoNotOverflow) {
  FakeClock clock;
  NullWaveOutput out(22050, 1, clock.fn(), 1u << 30);
  out.setCapture(true);
  std::vector<std::int16_t> a{1, 2, 3};
  out.write(a);
  EXPECT_EQ(out.captured(), a);
  // Three hours of nanoseconds times the rate is past 64 bits. Written a minute at a time and not
  // captured: the hours need not sit in memory.
  out.setCapture(false);
  const std::vector<std::int16_t> minute(22050u * 60);
  for (int i = 0; i < 3 * 60; ++i) ASSERT_EQ(out.write(minute), minute.size());
  clock.now += std::chrono::hours(3);
  EXPECT_EQ(out.framesPlayed(), 22050ull * 3 * 3600);
}

TEST(WaveOutput, FallsBackToTheNullDeviceWithoutACard) {
  auto out = openWaveOutput(8000, 1);
  ASSERT_NE(out, nullptr);
  std::string why;
  if (auto card = openAlsaWaveOutput("default", 8000, 1, &why)) {
    EXPECT_FALSE(out->isNull());
  } else {
    EXPECT_TRUE(out->isNull());
  }
  auto mixer = openMixer();
  ASSERT_NE(mixer, nullptr);
  if (mixer->isNull()) {
    EXPECT_TRUE(mixer->setVolume(26214));
    EXPECT_EQ(mixer->volume(), 26214);
    EXPECT_TRUE(mixer->setMute(true));
    EXPECT_TRUE(mixer->muted());
  }
}

TEST(WaveOutput, SoundCardOpensDefaultAndPlays) {
  std::string why;
  auto card = openAlsaWaveOutput("default", 8000, 1, &why);
  if (!card) GTEST_SKIP() << "no sound card: ALSA device \"default\" does not open (" << why << ")";
  std::vector<std::int16_t> silence(800);
  std::size_t taken = 0;
  for (int i = 0; i < 100 && taken < silence.size(); ++i) taken += card->write(std::span(silence).subspan(taken));
  EXPECT_GT(taken, 0u);
}

} // namespace
