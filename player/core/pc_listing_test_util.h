// Helpers of the file list's tests and benchmark: WAV files built chunk by chunk, as the suite
// writes them or damaged on purpose, and a document host without windows.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "player/core/dictation_doc.h"

namespace quenbar::player::listtest {

namespace fs = std::filesystem;

struct Chunk {
  std::string id;
  std::vector<std::uint8_t> data;
};

inline void putLe(std::vector<std::uint8_t>& b, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Chunk fmtChunk(std::uint32_t rate, std::uint16_t channels, std::uint32_t avgBytes) {
  Chunk c{"fmt ", {}};
  putLe(c.data, 0x11, 2);
  putLe(c.data, channels, 2);
  putLe(c.data, rate, 4);
  putLe(c.data, avgBytes, 4);
  putLe(c.data, 256, 2);
  putLe(c.data, 4, 2);
  putLe(c.data, 2, 2);
  putLe(c.data, 505, 2);
  return c;
}

// year: years since 2000.
inline Chunk dateChunk(int year, int month, int day, int hour, int minute, int second, int quality) {
  return Chunk{"cd  ",
               {static_cast<std::uint8_t>(year), static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second),
                static_cast<std::uint8_t>(quality), 0, 0, 0, 0, 0}};
}

inline Chunk indexChunk() {
  return Chunk{"indx", std::vector<std::uint8_t>(40, 0)};
}

inline Chunk dataChunk(std::size_t bytes) {
  return Chunk{"data", std::vector<std::uint8_t>(bytes, 0)};
}

inline std::vector<std::uint8_t> waveBytes(const std::vector<Chunk>& chunks) {
  std::vector<std::uint8_t> body{'W', 'A', 'V', 'E'};
  for (const auto& c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    putLe(body, static_cast<std::uint32_t>(c.data.size()), 4);
    body.insert(body.end(), c.data.begin(), c.data.end());
    if (c.data.size() % 2) body.push_back(0);
  }
  std::vector<std::uint8_t> out{'R', 'I', 'F', 'F'};
  putLe(out, static_cast<std::uint32_t>(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline void writeFile(const fs::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A recording as the suite writes it: 8 kHz mono, standard quality (4055 bytes a second).
inline void writeSuiteWave(const fs::path& p, std::size_t dataBytes, int year = 26, int month = 3, int day = 5,
                           int hour = 9, int minute = 7, int quality = 0) {
  // The data chunk comes last and holds zeros: its bytes are left to the file system as a hole, so
  // that a ten-hour recording costs no more to make than a short one.
  std::vector<std::uint8_t> head = waveBytes({fmtChunk(8000, 1, 4055), Chunk{"fact", {0, 0, 0, 0}},
                                              dateChunk(year, month, day, hour, minute, 30, quality), indexChunk(),
                                              dataChunk(0)});
  const std::size_t tail = dataBytes + dataBytes % 2;
  auto setLe = [&](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  setLe(4, head.size() - 8 + tail);
  setLe(head.size() - 4, dataBytes);
  writeFile(p, head);
  fs::resize_file(p, head.size() + tail);
}

// A host over plain fields.
class FakeDocHost : public IDocHost {
public:
  std::string curFolder() const override { return folder; }
  int activeTree() const override { return tree; }
  int deviceKind() const override { return kind; }
  int selFolder() const override { return folderCode; }
  CDssDeviceCtrl* device() override { return deviceCtrl; }
  quenbar::win::WindowHandle mainWindow() override { return 0; }
  void ReportDeviceError(int source, int code) override { reports.push_back({source, code}); }
  void closeCurrentFile() override { ++closes; }
  bool closing() const override { return isClosing; }

  std::string folder;
  int tree = 1;
  int kind = 0;
  int folderCode = 0;
  CDssDeviceCtrl* deviceCtrl = nullptr;
  bool isClosing = false;
  int closes = 0;
  std::vector<std::pair<int, int>> reports;
};

} // namespace quenbar::player::listtest
