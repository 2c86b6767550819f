// For devhost's end-to-end tests and benchmark: the WAV-family recorder's I/O control codes and
// the exchanges its access library runs over them (command, status, reply, status), and devhost
// started as a child process whose event lines are read from its standard output.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/wait_for.h"
#include "platform/device/device_file.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::devhost::testing {

// Short names of the recorder's I/O control codes for the tests.
constexpr std::uint32_t tmxCode(std::uint32_t function) { return tmxusb::TmxCtlCode(function); }
inline constexpr std::uint32_t kConectConfirm = tmxusb::IOCTL_TMX_CONECT_CONFIRM;
inline constexpr std::uint32_t kGetDeviceInfo = tmxusb::IOCTL_TMX_GET_DEVICE_INFO;
inline constexpr std::uint32_t kGetFileNum = tmxusb::IOCTL_TMX_GET_FILE_NUM;
inline constexpr std::uint32_t kVoiceFileInfoFirst = tmxusb::IOCTL_TMX_VOICE_FILE_INFO_FIRST;
inline constexpr std::uint32_t kVoiceFileInfoNext = tmxusb::IOCTL_TMX_VOICE_FILE_INFO_NEXT;
inline constexpr std::uint32_t kStop = tmxusb::IOCTL_TMX_STOP;
inline constexpr std::uint32_t kSetTargetFile = tmxusb::IOCTL_TMX_SET_TARGET_FILE;
inline constexpr std::uint32_t kReadFile = tmxusb::IOCTL_TMX_READ_FILE;
inline constexpr std::uint32_t kStartRecording = tmxusb::IOCTL_TMX_START_RECORDING;
inline constexpr std::uint32_t kGetRecordingData = tmxusb::IOCTL_TMX_GET_RECORDING_DATA;
inline constexpr std::uint32_t kDeleteFile = tmxusb::IOCTL_TMX_DELETE_FILE;
inline constexpr std::uint32_t kGetDeviceFreeSpace = tmxusb::IOCTL_TMX_GET_DEVICE_FREE_SPACE;
inline constexpr std::uint32_t kSetPcTime = tmxusb::IOCTL_TMX_SET_PC_TIME;
inline constexpr std::uint32_t kGetLastStatus = tmxusb::IOCTL_TMX_GET_LAST_STATUS;
inline constexpr std::uint32_t kGetDevData = tmxusb::IOCTL_TMX_GET_DEV_DATA;
inline constexpr std::uint32_t kGetDriverStatus = tmxusb::IOCTL_TMX_GET_DRIVER_STATUS;
inline constexpr std::uint32_t kGetFileData = tmxusb::IOCTL_TMX_GET_FILE_DATA;
inline constexpr std::uint32_t kStartStream = tmxusb::IOCTL_TMX_START_STREAM;

struct Result {
  bool ok = false;
  std::uint32_t error = 0;
  std::vector<std::uint8_t> out;
};

Result request(device::DeviceFile& file, std::uint32_t code, const std::vector<std::uint8_t>& in = {},
               std::uint32_t outSize = 0);

// The 8-byte status read: byte 0 6 = valid, byte 1 the device result.
struct Status {
  bool ok = false;
  std::uint8_t valid = 0;
  std::uint8_t result = 0xFF;
};
Status readStatus(device::DeviceFile& file);

// One exchange: the command request, its status, then (replyBytes > 0) the reply by the data read
// and the status once more. Empty optional-like result: ok false on any failure or device result.
struct Exchange {
  bool ok = false;
  std::uint8_t result = 0xFF; // the device result of the first status
  std::vector<std::uint8_t> reply;
};
Exchange exchange(device::DeviceFile& file, std::uint32_t code, const std::vector<std::uint8_t>& in,
                  std::uint32_t replyBytes);

// A whole file: target, read, then the units in reads of at most 4,096 bytes.
bool readWholeFile(device::DeviceFile& file, std::uint8_t folder, std::uint16_t number,
                   std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> u32Bytes(std::uint32_t v);

// Polls until the device opens (or, `present` false, until it no longer does).
bool waitForDevice(const std::string& name, bool present, std::chrono::milliseconds deadline = base::kWaitLimit);

// Bytes of a fixed pseudo-random sequence: recordings whose every byte counts.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed);

// The simulated WAV-family recorder's content folder: its folders A, B, C and S, holding the
// recordings given by paths relative to it ("A/001.raw").
void writeRecorderFolder(const std::filesystem::path& dir,
                         const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& recordings);

// devhost's arguments for serving that folder's recorder, with no speech of its own, logging to `log`.
std::vector<std::string> wavRecorderArgs(const std::filesystem::path& dir, const std::filesystem::path& log);

// devhost as a child with its standard output on a pipe; stopped by SIGTERM (then SIGKILL) by its
// pid when the object goes, whatever happened in between.
class DevhostProcess {
public:
  explicit DevhostProcess(const std::vector<std::string>& args);
  ~DevhostProcess();
  DevhostProcess(const DevhostProcess&) = delete;
  DevhostProcess& operator=(const DevhostProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }
  void signal(int sig);
  // Reads event lines until one starts with `prefix`; false at the deadline or the end of output.
  bool waitForLine(const std::string& prefix, std::chrono::milliseconds deadline = base::kWaitLimit);
  // Waits for the "ready" line, then until each of `devices` opens.
  bool waitUntilServing(const std::vector<std::string>& devices);
  // SIGTERM and wait: the exit status (-1 when it had to be killed or was signalled).
  int stop(std::chrono::milliseconds deadline = base::kWaitLimit);
  // The caller reaped it itself.
  void forget() { pid_ = -1; }

private:
  bool readLine(std::string& line, std::chrono::steady_clock::time_point until);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
};

// Programs of the build beside the test programs.
std::filesystem::path devhostPath();

} // namespace quenbar::devhost::testing
