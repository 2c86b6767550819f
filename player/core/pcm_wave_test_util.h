// Test fixtures: PCM WAV files as other programs write them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "player/core/adpcm_wave_test_util.h"

namespace quenbar::player::adpcmtest {

// A PCM file as other programs write it: a 16-byte "fmt ", then "data". The samples ramp through
// the whole range at a different pace on each channel, so that a swapped, dropped or repeated
// sample shows. Without avgBytesPerSec the header states the true figure.
inline fs::path makePcmWave(const fs::path& dir, const std::string& name, std::uint32_t rate, std::uint16_t channels,
                            std::uint16_t bits, std::uint32_t frames, std::optional<std::uint32_t> avgBytesPerSec = {},
                            std::uint16_t formatTag = 1, std::optional<std::uint16_t> blockAlign = {}) {
  const std::uint32_t frameBytes = channels * bits / 8;
  std::vector<std::uint8_t> data;
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (std::uint16_t c = 0; c < channels; ++c) {
      const std::uint32_t v = (i * (37 + 1000 * c) + c * 11) & 0xFFFF;
      if (bits == 8) {
        data.push_back(static_cast<std::uint8_t>(v >> 8));
      } else {
        for (std::uint16_t k = 0; k < bits / 8; ++k) data.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
      }
    }
  }
  std::vector<std::uint8_t> b;
  auto put32 = [&](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  };
  auto put16 = [&](std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto putId = [&](const char* id) { b.insert(b.end(), id, id + 4); };
  putId("RIFF");
  put32(static_cast<std::uint32_t>(4 + 8 + 16 + 8 + data.size()));
  putId("WAVE");
  putId("fmt ");
  put32(16);
  put16(formatTag);
  put16(channels);
  put32(rate);
  put32(avgBytesPerSec.value_or(rate * frameBytes));
  put16(blockAlign.value_or(static_cast<std::uint16_t>(frameBytes)));
  put16(bits);
  putId("data");
  put32(static_cast<std::uint32_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  fs::path p = dir / name;
  writeBytes(p, b);
  return p;
}

} // namespace quenbar::player::adpcmtest
