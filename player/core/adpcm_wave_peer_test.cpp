// A decoder no one here wrote (sox) reads the files our writer produces: its samples equal our
// decoder's exactly, and the decoded signal stays close to the input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "platform/audio/ima_adpcm.h"
#include "platform/os/process.h"
#include "player/core/adpcm_wave_reader.h"
#include "player/core/adpcm_wave_test_util.h"

namespace quenbar::player {

namespace {

using namespace adpcmtest;
using quenbar::os::runTool;

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string dirs = path;
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::vector<std::int16_t> readRaw(const fs::path& p) {
  auto b = readBytes(p);
  std::vector<std::int16_t> s(b.size() / 2);
  std::memcpy(s.data(), b.data(), s.size() * 2);
  return s;
}

std::vector<std::int16_t> ourDecode(const fs::path& p) {
  auto w = WaveChunkFile::Open(p);
  auto fmt = w.findChunk(quenbar::audio::fourCc("fmt "));
  auto data = w.findChunk(quenbar::audio::fourCc("data"));
  if (!fmt || !data) return {};
  std::vector<std::uint8_t> f(20);
  w.readChunk(*fmt, 0, f);
  const std::size_t align = le16At(f, 12);
  std::vector<std::uint8_t> bytes(data->size);
  w.readChunk(*data, 0, bytes);
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> block(quenbar::audio::imaSamplesPerBlock(static_cast<std::uint32_t>(align)));
  for (std::size_t pos = 0; pos + align <= bytes.size(); pos += align) {
    auto n = quenbar::audio::decodeImaBlock(std::span(bytes).subspan(pos, align), block);
    out.insert(out.end(), block.begin(), block.begin() + n);
  }
  return out;
}

double snrDb(const std::vector<std::int16_t>& ref, const std::vector<std::int16_t>& got) {
  double sig = 0, err = 0;
  for (std::size_t i = 0; i < ref.size() && i < got.size(); ++i) {
    sig += double(ref[i]) * ref[i];
    err += double(ref[i] - got[i]) * (ref[i] - got[i]);
  }
  return err == 0 ? 200.0 : 10 * std::log10(sig / err);
}

class SoxPeer : public testing::Test {
protected:
  void SetUp() override {
    if (!onPath("sox")) GTEST_SKIP() << "sox is not installed: the peer decoder check cannot run";
  }

  // Writes pcm at the quality, has sox decode it and compares.
  void check(int quality, const std::vector<std::int16_t>& pcm, const std::string& name, double minSnr = 20.0) {
    SCOPED_TRACE(name + " quality " + std::to_string(quality));
    auto dir = testDir();
    auto wav = dir / (name + std::to_string(quality) + ".wav");
    auto raw = dir / (name + std::to_string(quality) + ".raw");
    auto record = makeRecord(static_cast<std::uint8_t>(quality));
    ASSERT_TRUE(writeWave(wav, &record, quality, RecordFamily::Dss, pcm, adpcmQualityFor(quality)->sourceBufferSize));
    ASSERT_TRUE(runTool({"sox", "-V1", wav.string(), "-t", "raw", "-e", "signed", "-b", "16", raw.string()}, true));
    auto theirs = readRaw(raw);
    auto ours = ourDecode(wav);
    ASSERT_GE(theirs.size(), pcm.size());
    ASSERT_GE(ours.size(), pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(theirs[i], ours[i]) << "sample " << i;
    double snr = snrDb(pcm, theirs);
    EXPECT_GE(snr, minSnr);
    std::printf("[ info     ] %s quality %d: SNR %.1f dB over %zu samples\n", name.c_str(), quality, snr, pcm.size());
  }
};

TEST_F(SoxPeer, DecodesSpeechLikeTonesAtEachQuality) {
  for (int quality : {0, 1, 2, 3}) {
    const auto* q = adpcmQualityFor(quality);
    check(quality, speechLike(q->samplesPerSec * 2 + 123, q->samplesPerSec), "tones");
  }
}

// Full-scale steps and noise drive the step index to both ends and the predictor into its
// clamp: the two decoders must still agree sample for sample (no SNR asked of noise).
TEST_F(SoxPeer, AgreesOnSaturatingSignals) {
  std::vector<std::int16_t> pcm(22050);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    if (i < pcm.size() / 2)
      pcm[i] = (i / 40) % 2 ? 32767 : -32768;
    else
      pcm[i] = static_cast<std::int16_t>(seed >> 16);
  }
  for (int quality : {0, 2}) check(quality, pcm, "loud", -1000.0);
}

TEST_F(SoxPeer, DecodesSpokenTextAtEachQuality) {
  if (!onPath("espeak-ng")) GTEST_SKIP() << "espeak-ng is not installed: spoken text not checked";
  auto dir = testDir();
  auto speech = dir / "speech.wav";
  ASSERT_TRUE(
      runTool({"espeak-ng", "-w", speech.string(), "The recording starts at nine forty one in the morning."}, true));
  for (int quality : {0, 1, 2, 3}) {
    const auto* q = adpcmQualityFor(quality);
    auto raw = dir / ("speech" + std::to_string(quality) + ".raw");
    ASSERT_TRUE(runTool({"sox", "-V1", speech.string(), "-r", std::to_string(q->samplesPerSec), "-c", "1", "-t", "raw",
                         "-e", "signed", "-b", "16", raw.string()},
                        true));
    auto pcm = readRaw(raw);
    ASSERT_GT(pcm.size(), q->samplesPerSec / 2);
    // Real speech at the 8 kHz long-play rate carries fricatives close to the band edge, where
    // 4-bit ADPCM is weakest; measured about 20 dB there, 23 dB and more at the other rates.
    check(quality, pcm, "speech", q->samplesPerSec == 8000 ? 18.0 : 20.0);
  }
}

} // namespace

} // namespace quenbar::player
