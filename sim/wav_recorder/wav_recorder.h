// The simulated WAV-family recorder, the USB device side: it parses the 64-byte command blocks on
// its command pipe, answers with 8-byte statuses on its status pipe and with replies padded to
// 64-byte multiples, ECC-protected 576-byte file units and a paced recording stream on its data
// pipe. Faults can be injected per pipe so that tests reach the driver's error paths.
//
// Threading: the bus calls it from the device's event thread; the recording stream runs on a
// thread of its own; the content and fault setters may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/simulated_device.h"
#include "proto/bkusb_records.h"
#include "proto/ecc.h"
#include "proto/recorder_status.h"

namespace quenbar::sim {

inline constexpr std::size_t kVoiceFileInfoSize = sizeof(VoiceFileInfo);
inline constexpr std::size_t kUnitSize = proto::kUnitSize;
inline constexpr std::size_t kBlockSize = proto::kDataBlockBytes;
inline constexpr std::size_t kDataPipe = 0, kCommandPipe = 1, kStatusPipe = 2;

struct VoiceFile {
  std::array<std::uint8_t, kVoiceFileInfoSize> info{}; // the record as the recorder sends it
  std::vector<std::uint8_t> data;                      // the file's bytes (3-bit ADPCM blocks)
  std::uint16_t number() const { return static_cast<std::uint16_t>(info[10] | (info[11] << 8)); }
};

struct RecorderContent {
  std::string idText = "TMX-SIM1"; // 8 bytes of DeviceInfo
  std::string clock = "060305140709";
  std::uint32_t freeSpace = 32u << 20;
  std::map<int, std::vector<VoiceFile>> folders; // 1 A, 2 B, 3 C, 4 S
};

// A voice file record with its date, mode and number filled in.
VoiceFile makeVoiceFile(std::uint16_t number, std::vector<std::uint8_t> data, std::uint8_t mode = 0);
// Content of a new user's recorder: a few recordings of speech (espeak-ng when installed and
// `speech` is true, else a tone) in folders A, B and S; folder C empty.
RecorderContent generatedContent(bool speech = true);
// Content from a folder: sub-folders A, B, C, S each holding *.raw files of recorder data, each
// with an optional record of its own beside it (*.info, the 363 bytes of its VoiceFileInfo).
RecorderContent contentFromFolder(const std::filesystem::path& dir);

// Faults, consumed as they fire. Pipes are 0 data, 1 command, 2 status.
struct Faults {
  int stall[3] = {0, 0, 0};      // the next n transfers of the pipe stall
  int silence[3] = {0, 0, 0};    // the next n transfers are never answered
  int zeroLength[3] = {0, 0, 0}; // the next n IN transfers get a zero-length packet
  std::uint32_t splitBytes = 0;  // data pipe answers at most this many bytes a transfer
  int invalidStatus = 0;         // the next n statuses are not yet valid (byte 0 = 5)
  int result = -1;               // the next command's device result (1, 241-248)
  bool eccFlag = true;           // units carry ECC
  struct Flip {
    std::size_t unit; // unit of the next file read
    std::size_t byte; // unit byte (2-513 data, 514-575 spare)
    int bit;
  };
  std::vector<Flip> flips;
  int earlyLastUnit = -1;    // this unit of the next read says "last"
  int unplugAfterUnits = -1; // ask for an unplug once this many units went out
};

class WavRecorder : public usb::SimulatedDevice {
public:
  explicit WavRecorder(RecorderContent content = {});
  ~WavRecorder() override;

  usb::DeviceDescriptor descriptor() const override;
  usb::Configuration configuration() const override;
  void unplugged() override;
  void transferSubmitted(usb::DeviceTransferPtr transfer) override;
  void transferWithdrawn(const usb::DeviceTransfer& transfer, usb::TransferStatus why) override;
  void pipeReset(std::size_t pipe) override;
  usb::ControlAnswer controlRequest(const usb::ControlSetup& setup, std::span<const std::uint8_t> data,
                                    std::uint32_t length) override;

  void setFaults(const Faults& faults);
  // The recording stream's pace is that of the audio its blocks hold in the mode recording was
  // started with; a test may fix one 512-byte block per interval instead, 0 as fast as the host
  // reads.
  void setBlockInterval(std::chrono::milliseconds interval);
  // What the pace is measured by: time since any fixed moment (the steady clock by default). A
  // clock of a test's own is asked about once a millisecond while the stream runs.
  using Clock = std::function<std::chrono::nanoseconds()>;
  void setClock(Clock clock);
  void setStateWord(std::uint16_t word);
  // Called (from a device thread) when a fault asks for the recorder to vanish.
  void setUnplugRequest(std::function<void()> request);
  // Called when an injected stall, silence or zero-length fault takes a transfer ("silence 0":
  // the fault and its pipe), on the bus's thread; it must not call back into the recorder.
  void setFaultObserver(std::function<void(const std::string& fault)> observer);
  // Times the host reset each pipe (clearing its halt).
  std::uint32_t pipeResets(std::size_t pipe) const;

  RecorderContent content() const;
  std::uint32_t streamBlocksSent() const { return blocksSent_.load(); }
  std::vector<std::uint8_t> uploaded() const;

private:
  void command(std::span<const std::uint8_t> block);
  void pushStatus(std::uint8_t result);
  void pushReply(std::span<const std::uint8_t> reply);
  void queueUnits(const VoiceFile& file);
  void startStream();
  void stopStream();
  void serveLocked();
  void afterDataDrainedLocked();
  VoiceFile* findLocked(int folder, std::uint16_t number);

  mutable std::mutex mutex_;
  RecorderContent content_;
  Faults faults_;
  std::uint16_t state_ = 0;
  std::deque<std::array<std::uint8_t, 8>> statuses_;
  std::deque<std::uint8_t> data_;
  bool statusAfterData_ = false;
  std::deque<usb::DeviceTransferPtr> waiting_[3];
  std::map<int, std::size_t> cursor_;
  int targetFolder_ = 0;
  std::uint16_t targetNumber_ = 0;
  std::uint32_t uploadLeft_ = 0;
  std::vector<std::uint8_t> upload_;
  std::uint32_t unitsSent_ = 0;
  // Set once an unplug is asked: from then on the recorder answers nothing, as a pulled cable
  // carries nothing, until the unplug has taken it off the bus.
  bool going_ = false;
  std::function<void()> unplugRequest_;
  std::function<void(const std::string&)> faultObserver_;
  std::uint32_t pipeResets_[3] = {0, 0, 0};

  std::optional<std::chrono::milliseconds> blockInterval_;
  std::chrono::nanoseconds modePace_{0}; // of the mode of the last recording start
  Clock clock_;
  std::vector<std::uint8_t> streamSource_;
  std::atomic<bool> streaming_{false};
  std::atomic<std::uint32_t> blocksSent_{0};
  std::condition_variable streamWake_;
  std::jthread stream_;
};

} // namespace quenbar::sim
