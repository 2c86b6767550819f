// For the transfer tests and benchmark: the recorders as the player reaches them (devhost serving
// both simulators to this process's device controller), Ratefold bound by name, and the WAV file
// our converter and writer make from a recording's own blocks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/dll/library.h"
#include "player/core/transfer_engine.h"
#include "sim/devhost_testing/tmx_client.h"

namespace quenbar::player::testing {

// A file system of `bytes` at `dir` for tests of a full disk: a tmpfs where the test may mount
// one, else a file-size limit on this process. Ended by release() or the destructor.
class SmallFileSystem {
public:
  SmallFileSystem(const std::filesystem::path& dir, std::size_t bytes);
  ~SmallFileSystem() { release(); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool ok() const { return ok_; }
  void release();

private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  bool limited_ = false;
  bool ok_ = false;
  std::uint64_t savedCur_ = 0;
  std::uint64_t savedMax_ = 0;
};

// A recording of the simulated WAV-family recorder's content folder.
struct WavRecording {
  std::string path; // "A/001.raw"
  std::vector<std::uint8_t> data;
  VoiceFileInfo record; // as the recorder lists it
};

// A record with its date, time, mode, schedule date and number.
VoiceFileInfo makeRecord(std::uint16_t number, std::uint8_t mode, std::uint8_t year = 6, std::uint8_t month = 3,
                         std::uint8_t day = 5, std::uint8_t scheduleMonth = 3, std::uint8_t scheduleDay = 5);

// Writes the recordings (data and record) into the content folder `dir`.
void writeWavContent(const std::filesystem::path& dir, const std::vector<WavRecording>& recordings);

// Ratefold's Resampling, bound by name as the player binds it.
class BoundConverter {
public:
  BoundConverter();
  ResamplingFn fn() const { return fn_; }

private:
  dll::Library library_;
  ResamplingFn fn_ = nullptr;
};

// The file the player must write for a recording: its blocks (the last one zero-padded) through
// the converter and the WAV writer, the date chunk from its record. Empty on failure.
std::vector<std::uint8_t> referenceWav(const std::filesystem::path& scratch, const VoiceFileInfo& record, int kind,
                                       const std::vector<std::uint8_t>& data, ResamplingFn resampling);

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path);

// For the benchmarks: devhost serving the simulated WAV-family recorder with `recordings` (in
// `dir`/recorder), this process's device controller polled onto it, and Ratefold bound. `ok` when
// the recorder is connected (and its port open, with `openPort`).
struct SimulatedWavRecorder {
  SimulatedWavRecorder(const std::filesystem::path& dir, const std::vector<WavRecording>& recordings,
                       bool openPort = true);
  ~SimulatedWavRecorder();
  // What a transfer from this recorder into `download` runs with.
  TransferEnvironment environment(const std::filesystem::path& download) {
    TransferEnvironment env;
    env.device = &ctrl;
    env.resampling = converter.fn();
    env.downloadPath = download.string();
    return env;
  }
  std::filesystem::path dir;
  std::unique_ptr<devhost::testing::DevhostProcess> host;
  BoundConverter converter;
  CDssDeviceCtrl ctrl;
  bool ok = false;
};

} // namespace quenbar::player::testing
