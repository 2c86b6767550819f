// Helpers of the ADPCM WAV tests: a private folder per test, file bytes, records and signals.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "player/core/adpcm_wave.h"

namespace quenbar::player {

namespace adpcmtest {

namespace fs = std::filesystem;

// Gives each test its own folder under the root named by QUENBAR_ROOT, named "suite.test", so
// tests never share files; every call within one test returns the same folder and creates it if it
// is missing.
inline fs::path testDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(std::getenv("QUENBAR_ROOT")) / (std::string(info->test_suite_name()) + "." + info->name());
  fs::create_directories(dir);
  return dir;
}

inline std::vector<std::uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Reads the whole file; a missing or unreadable file yields an empty vector.
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  // Creates the file or truncates an existing one, so the bytes replace any earlier content.
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), b.size());
}

inline std::uint32_t le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Little-endian: the bytes D4 C3 B2 A1 give 0xA1B2C3D4. Only the top byte is cast before its
  // shift, so that shift by 24 is done unsigned rather than on a promoted int.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint16_t le16At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

inline std::string idAt(const std::vector<std::uint8_t>& b, std::size_t at) {
  // The four bytes of a chunk id, taken as they are with no terminator.
  return std::string(reinterpret_cast<const char*>(b.data() + at), 4);
}

// The fixed date 7-12-20 9:41:05 and the closing value are what the layout test expects in the "cd
// " chunk. indexCount holds the full number of positions, but only the first ten are stored, so
// eleven positions give a count of 11.
inline VoiceFileInfo makeRecord(std::uint8_t mode, std::vector<std::uint32_t> positions = {}) {
  VoiceFileInfo r{};
  r.year = 7;
  r.month = 12;
  r.day = 20;
  r.hour = 9;
  r.minute = 41;
  r.second = 5;
  r.RecordingMode = mode;
  r.fileNumber = 1;
  r.indexCount = static_cast<std::uint8_t>(positions.size());
  for (std::size_t i = 0; i < positions.size() && i < 10; ++i) r.indexPositions[i] = positions[i];
  r.closingValue = 0xA1B2C3D4;
  return r;
}

// Speech-like: a few tones under a syllable-rate envelope.
inline std::vector<std::int16_t> speechLike(std::size_t samples, double rate) {
  std::vector<std::int16_t> pcm(samples);
  const double pi = 3.14159265358979;
  for (std::size_t i = 0; i < samples; ++i) {
    double t = i / rate;
    // The envelope swings between 0.1 and 1.0, and the four amplitudes sum to at most 9300, so
    // every sample fits in int16.
    double env = 0.55 + 0.45 * std::sin(2 * pi * 3.7 * t);
    double v = 5200 * std::sin(2 * pi * 180 * t) + 2600 * std::sin(2 * pi * 720 * t + 0.4) +
               1100 * std::sin(2 * pi * 1900 * t + 1.1) + 400 * std::sin(2 * pi * 3100 * t);
    pcm[i] = static_cast<std::int16_t>(env * v);
  }
  return pcm;
}

// Writes pcm through the whole writer sequence in calls of at most callBytes.
inline bool writeWave(const fs::path& path, const VoiceFileInfo* record, int quality, RecordFamily family,
                      const std::vector<std::int16_t>& pcm, std::size_t callBytes, bool writeDataSize = false) {
  AdpcmWaveWriter w;
  // The calls must come in this order; on any failure the partial file is discarded.
  if (!w.SetPcmSourceFormat(record, quality, family) || !w.CreateAdpcmWaveFile(path, record, quality, family) ||
      !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers()) {
    w.discardFile();
    return false;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm.data());
  std::size_t total = pcm.size() * 2, pos = 0;
  bool ok = true;
  while (ok && pos < total) {
    // The last call may be shorter: for 2037 samples (4074 bytes) and calls of 2822, the calls are
    // 2822 then 1252.
    std::size_t n = std::min(callBytes, total - pos);
    ok = w.ConvertAndWriteAdpcm(n, bytes + pos, false);
    pos += n;
  }
  // An empty call with the end flag flushes the final partial block.
  ok = ok && w.ConvertAndWriteAdpcm(0, nullptr, true);
  if (!ok) {
    w.discardFile();
    return false;
  }
  ok = w.CloseAdpcmWaveFile(writeDataSize);
  // The buffers are freed whether or not the close succeeded.
  w.freeAdpcmBuffers();
  if (!ok) w.discardFile();
  return ok;
}

} // namespace adpcmtest

} // namespace quenbar::player
