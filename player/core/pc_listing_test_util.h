// Helpers of the file list's tests and benchmark: WAV files built chunk by chunk, as the suite
// writes them or damaged on purpose, and a document host without windows.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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
  std::vector<std::uint8_t> head =
      waveBytes({fmtChunk(8000, 1, 4055), Chunk{"fact", {0, 0, 0, 0}},
                 dateChunk(year, month, day, hour, minute, 30, quality), indexChunk(), dataChunk(0)});
  const std::size_t tail = dataBytes + dataBytes % 2;
  auto setLe = [&](std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) head[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  setLe(4, head.size() - 8 + tail);
  setLe(head.size() - 4, dataBytes);
  writeFile(p, head);
  fs::resize_file(p, head.size() + tail);
}

// A folder of `count` recordings of many dates, lengths and qualities, named "KQ_A00000.wav" on,
// made once under `root` and kept for the rest of the run.
inline fs::path makeListingFolder(const fs::path& root, int count) {
  const fs::path dir = root / ("listing-" + std::to_string(count));
  if (fs::exists(dir / "done")) return dir;
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KQ_A%05d.wav", i);
    writeSuiteWave(dir / name, 512 * static_cast<std::size_t>(1 + i % 97), 20 + i % 7, 1 + i % 12, 1 + i % 28, i % 24,
                   i % 60, i % 3);
  }
  writeFile(dir / "done", {});
  // On disk before anything is measured: no write-back of the new files runs beside a measurement.
  if (const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY); fd >= 0) {
    syncfs(fd);
    close(fd);
  }
  return dir;
}

// The least a reader of a folder's recordings does: each ".wav" opened, its first 512 bytes read,
// its status asked, closed. Returns the files read, -1 when the folder does not open.
inline int plainReadFolder(const fs::path& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  int count = 0;
  while (const dirent* e = readdir(d)) {
    const std::size_t n = std::strlen(e->d_name);
    if (n < 4 || std::strcmp(e->d_name + n - 4, ".wav") != 0) continue;
    char path[4096];
    std::snprintf(path, sizeof path, "%s/%s", dir.c_str(), e->d_name);
    const int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    char buf[512];
    struct stat st;
    if (read(fd, buf, sizeof buf) > 0 && fstat(fd, &st) == 0) ++count;
    close(fd);
  }
  closedir(d);
  return count;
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
