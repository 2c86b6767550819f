// A simulated DSS-family recorder as its driver presents it: one device object ("\\.\PH5n")
// answering the IOCTL_PH5_* requests, strict about input and output sizes and about the order
// of requests, over folders A, B and S of recordings, the recorder's records, its clock and a
// recording stream at the pace of the audio it holds. Faults can be injected: busy answers, not-yet-valid status, device results,
// short replies, failed requests. The host (dss_driver.h) serves it; tests may serve it directly.
//
// Threading: every member is thread-safe; the driver calls come from server threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/device/device_server.h"
#include "proto/kq70usb_records.h"

namespace quenbar::sim {

struct DssRecording {
  DssFileInfo info{}; // info.fileNumber is assigned when 0
  std::vector<std::uint8_t> data;
};

class DssRecorder : public device::DeviceHandler {
public:
  static constexpr int kFolders = 3; // 1 A, 2 B, 3 S

  explicit DssRecorder(std::string id = "KQ-70");

  // Content.
  void addRecording(int folder, DssRecording recording);
  std::vector<DssRecording> recordings(int folder) const;
  // A few recordings of generated audio (3-bit ADPCM blocks) in every folder.
  void addGeneratedContent(unsigned seed = 1);
  std::string clockText() const; // the last clock set, "" before
  std::uint32_t recordedFrames() const;
  // What the recording stream sends: frame n is the 64 bytes at n x 64, wrapping around.
  std::vector<std::uint8_t> streamSource() const;
  bool streaming() const;

  // Faults.
  void injectBusy(int count);                                      // the next stop or bus-reset requests answer busy
  void setBusyForever(bool on);                                    // stop and bus reset answer busy until cleared
  void injectInvalidStatus(int count);                             // the next status reads are not yet valid
  void injectDeviceResult(std::uint8_t result);                    // the next command's status carries this result
  void injectShortReply();                                         // the next reply or data read returns half the size
  void injectFailure(std::uint32_t code, device::NtStatus status); // the next request of `code` fails
  void setStateWord(std::uint16_t word);
  void setNoDataEvery(int n); // every n-th stream read has no data yet (0: never)
  // The recording stream delivers its frames at the pace of the audio they hold in the mode the
  // recording was started with, saying "no data yet" in between; unpaced, as fast as read.
  void setPaced(bool paced);
  // What the pace is measured by: time since any fixed moment (the steady clock by default).
  using Clock = std::function<std::chrono::nanoseconds()>;
  void setClock(Clock clock);

  // File counts answer n fewer than the folder lists.
  void setCountShortfall(std::uint16_t n);

  // Requests seen, for tests.
  std::uint32_t requestCount(std::uint32_t code) const;

  // device::DeviceHandler
  device::NtStatus create(device::FileId file) override;
  void ioControl(device::IoControlRequest request, device::IoControlCompletion done) override;
  void cancel(device::FileId file, std::uint64_t requestId) override;
  void cleanup(device::FileId file) override;
  void close(device::FileId file) override;

private:
  struct Answer {
    device::NtStatus status = device::kStatusSuccess;
    std::vector<std::uint8_t> output;
  };
  Answer handle(const device::IoControlRequest& request);
  Answer command(std::uint8_t result); // sets the status of the command just taken
  void setReply(std::vector<std::uint8_t> reply);
  DssRecording* find(int folder, std::uint16_t number);
  // Makes a recording the target of reads and playback; its size is the reply.
  Answer target(std::uint8_t folder, std::uint16_t number);
  std::vector<std::uint8_t> streamFrame();
  std::chrono::nanoseconds now() const;

  mutable std::mutex mutex_;
  std::string id_;
  std::vector<DssRecording> folders_[kFolders];
  std::uint16_t nextNumber_[kFolders] = {1, 1, 1};
  std::size_t cursor_[kFolders] = {};

  // Driver state (one set per device, as the driver keeps it).
  std::uint8_t result_ = 0;
  std::uint16_t stateWord_ = 0;
  std::vector<std::uint8_t> reply_;
  std::uint8_t driverStatus_ = 0;
  bool connected_ = false;

  int targetFolder_ = 0; // the file of the last target or play selection
  std::uint16_t targetNumber_ = 0;
  std::uint32_t chunk_ = 0;
  bool reading_ = false;
  bool playing_ = false;
  bool playRequested_ = false;
  std::size_t offset_ = 0;

  bool armed_ = false;
  bool streaming_ = false;
  std::uint32_t frames_ = 0;
  std::uint32_t streamReads_ = 0;
  int noDataEvery_ = 0;
  bool paced_ = true;
  Clock paceClock_;
  std::chrono::nanoseconds modePace_{0};    // of the mode of the last recording start
  std::chrono::nanoseconds streamBegin_{0}; // the clock when the stream started
  std::vector<std::uint8_t> streamSource_;

  std::uint32_t expectWrite_ = 0; // bytes of a database upload still expected
  int uploadFolder_ = 0;          // the recording an upload appends to
  std::uint16_t uploadNumber_ = 0;

  std::string clock_;
  std::uint8_t folderInfo_[kFolders][8] = {};
  std::uint8_t recorderInfo_[64] = {};
  std::uint8_t database_[324] = {};
  std::uint8_t database2_[28] = {};
  std::uint32_t freeSpace_ = 64u * 1024 * 1024;

  int busy_ = 0;
  bool busyForever_ = false;
  int invalidStatus_ = 0;
  int injectedResult_ = -1;
  bool shortReply_ = false;
  std::uint16_t countShortfall_ = 0;
  std::map<std::uint32_t, device::NtStatus> failures_;
  std::map<std::uint32_t, std::uint32_t> counts_;
};

} // namespace quenbar::sim
