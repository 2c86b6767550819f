// Helpers of the transfer tests and benchmark.
#include "player/core/transfer_test_support.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/mount.h>
#include <sys/resource.h>

namespace quenbar::player::testing {

// Mounts a tmpfs of `bytes` on dir when it can; otherwise caps this process's file size at `bytes`
// instead, and ok_ says whether either one took hold.
SmallFileSystem::SmallFileSystem(const std::filesystem::path& dir, std::size_t bytes) : dir_(dir) {
  std::filesystem::create_directories(dir);
  const std::string size = "size=" + std::to_string(bytes);
  // The mount option carries the size, e.g. "size=4096" for 4096 bytes.
  mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()) == 0;
  if (mounted_) {
    ok_ = true;
    return;
  }
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // The old limits are kept so that release() can put back exactly these values.
  savedCur_ = saved.rlim_cur;
  savedMax_ = saved.rlim_max;
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops and the hard one stays, so release() can raise it again; with
  // SIGXFSZ ignored, a write past the limit fails with an error rather than ending the process.
  struct rlimit limit = saved;
  limit.rlim_cur = bytes;
  limited_ = ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

// Undoes whichever setup the constructor made, then clears both flags so a later call, such as the
// destructor's, does nothing.
void SmallFileSystem::release() {
  if (mounted_) ::umount(dir_.c_str());
  if (limited_) {
    struct rlimit saved {};
    saved.rlim_cur = savedCur_;
    saved.rlim_max = savedMax_;
    ::setrlimit(RLIMIT_FSIZE, &saved);
  }
  mounted_ = limited_ = false;
}
namespace fs = std::filesystem;

// Number 75 gives minute 15 (75 % 60) and closingValue 0x0102034B (0x01020300 + 75); hour and
// second are fixed.
VoiceFileInfo makeRecord(std::uint16_t number, std::uint8_t mode, std::uint8_t year, std::uint8_t month,
                         std::uint8_t day, std::uint8_t scheduleMonth, std::uint8_t scheduleDay) {
  VoiceFileInfo r{};
  r.year = year;
  r.month = month;
  r.day = day;
  r.hour = 14;
  r.minute = static_cast<std::uint8_t>(number % 60);
  r.second = 9;
  r.scheduleMonth = scheduleMonth;
  r.scheduleDay = scheduleDay;
  r.RecordingMode = mode;
  r.fileNumber = number;
  r.closingValue = 0x01020300u + number;
  return r;
}

// An empty recorder folder is written first; each recording's record then goes beside its data,
// e.g. "A/001.raw" gets "A/001.info".
void writeWavContent(const fs::path& dir, const std::vector<WavRecording>& recordings) {
  devhost::testing::writeRecorderFolder(dir, {});
  for (const auto& r : recordings) {
    fs::path raw = dir / r.path;
    fs::create_directories(raw.parent_path());
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.data.data()), static_cast<std::streamsize>(r.data.size()));
    fs::path info = raw;
    info.replace_extension(".info");
    std::ofstream(info, std::ios::binary).write(reinterpret_cast<const char*>(&r.record), sizeof r.record);
  }
}

// fn_ stays null when the library does not load, so callers check fn().
BoundConverter::BoundConverter() : library_(dll::Library::load("Ratefold")) {
  if (library_.valid()) fn_ = library_.function<ResamplingFn>("Resampling");
}

std::vector<std::uint8_t> readFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> referenceWav(const fs::path& scratch, const VoiceFileInfo& record, int kind,
                                       const std::vector<std::uint8_t>& data, ResamplingFn resampling) {
  std::error_code ec;
  fs::remove(scratch, ec);
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  AdpcmWaveWriter w;
  if (!resampling || !w.SetPcmSourceFormat(&record, record.RecordingMode, family) ||
      !w.CreateAdpcmWaveFile(scratch, &record, record.RecordingMode, family) || !w.OpenAdpcmStream() ||
      !w.PrepareAdpcmBuffers())
    return {};
  ResampleParams p{};
  p.init = 1;
  p.type = static_cast<std::uint8_t>(resampleType(kind, record.RecordingMode));
  std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT);
  bool ok = true;
  // Data goes in 512-byte blocks, the last zero-padded: 1000 bytes make one full block and one of
  // 488 bytes plus 24 zeros.
  for (std::size_t at = 0; ok && at < data.size(); at += 512) {
    std::uint8_t block[512] = {};
    std::memcpy(block, data.data() + at, std::min<std::size_t>(512, data.size() - at));
    // The converter may hold more output than one call returns, so the same block is fed again
    // while p.pending is set.
    do {
      ok = resampling(block, pcm.data(), &p) == 0 &&
           w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), false);
    } while (ok && p.pending);
  }
  // The nullptr call drains what the converter still holds, and that is written as the final
  // chunk; out_count counts 16-bit samples, hence the doubling to bytes.
  ok = ok && resampling(nullptr, pcm.data(), &p) == 0 &&
       w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), true);
  // The file is closed even after a failure, and ok keeps the earlier result.
  ok = w.CloseAdpcmWaveFile() && ok;
  w.freeAdpcmBuffers();
  if (!ok || !FixAdpcmWaveHeader(scratch, false)) return {};
  auto bytes = readFileBytes(scratch);
  fs::remove(scratch, ec);
  return bytes;
}

SimulatedWavRecorder::SimulatedWavRecorder(const std::filesystem::path& dir,
                                           const std::vector<WavRecording>& recordings, bool openPort)
    : dir(dir) {
  writeWavContent(dir / "recorder", recordings);
  host = std::make_unique<devhost::testing::DevhostProcess>(
      devhost::testing::wavRecorderArgs(dir / "recorder", dir / "devhost.log"));
  // ok needs devhost started, serving the device name and Ratefold bound before the controller is
  // touched.
  ok = host->started() && host->waitUntilServing({"\\\\.\\TMX0"}) && converter.fn();
  if (!ok) return;
  // The reset comes before the poll so that the controller finds the recorder as newly connected.
  ctrl.ResetDeviceStates(0);
  ctrl.PollDevices();
  ok = ctrl.WavState().connected == 1 && (!openPort || ctrl.Wav().InitUSBPort(0, 0) == RECUSB_OK);
}

SimulatedWavRecorder::~SimulatedWavRecorder() {
  if (host) host->stop();
}

} // namespace quenbar::player::testing
