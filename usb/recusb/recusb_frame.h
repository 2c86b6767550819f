// The frame shared by both recorder access libraries: module state with its device table, the
// pair of locks that serialises every call, the command/status/reply dialogue with the family's
// driver, status decoding, state-change posts, the scan and the port calls, and the file, play
// and stream rules both families follow. Each library owns one Frame built with its family's
// request codes; every method below expects the caller to hold the locks (Guard or DataGuard).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync/named_mutex.h"
#include "proto/recorder_status.h"
#include "proto/recusb_result.h"
#include "usb/recusb/recorder_channel.h"

namespace quenbar::recusb {

inline constexpr int kDeviceSlots = 16;
inline constexpr std::uint32_t kBlockBytes = proto::kDataBlockBytes;
inline constexpr std::uint32_t kDeviceInfoBytes = 8;
inline constexpr std::uint32_t kStatusBytes = proto::kStatusRecordBytes;
inline constexpr std::uint32_t kMaxReplyBytes = 4096;
// A driver that keeps answering busy to stop or bus reset gets this many more tries, kBusyPauseMs
// apart, before the call gives up with RECUSB_NO_RESPONSE.
inline constexpr int kBusyRetries = 100;
inline constexpr unsigned kBusyPauseMs = 10;
// The recorder's pause after setting its clock.
inline constexpr unsigned kClockWaitMs = 2000;
// A delete: the recorder's own time-out, and how long the status poll may wait for it.
inline constexpr std::uint16_t kDeleteTimeoutMs = 3000;
inline constexpr std::uint32_t kDeleteStatusTimeoutMs = 40000;

// The request codes and rules that differ between the two families.
struct FamilyCodes {
  const char* namePrefix; // "\\.\TMX": the device number follows in decimal
  std::uint32_t connect;
  std::uint32_t deviceInfo;
  std::uint32_t status;
  std::uint32_t reply;
  std::uint32_t driverStatus;
  std::uint32_t fileData;
  bool mapCardResults; // device results 241/242 become RECUSB_NO_CARD/RECUSB_CARD_INVALID
  // The process's first scan sends a device that does not answer its connect and identification
  // this stop request (with a 4-byte answer) and asks once more: a recorder left streaming by a
  // client that ended without its stop (a killed player) answers nothing else. Later scans never
  // send it, since by then the stream may be another running program's recording. 0: no such retry.
  std::uint32_t stopUnanswering = 0;
};

// The 12-byte transfer record a caller owns (size, position, end flag), read and written by layout.
struct TransferFields {
  std::uint32_t size;
  std::uint32_t position;
  std::uint32_t endFlag;
};
static_assert(sizeof(TransferFields) == 12);

// Bytes a picture fix-up zeroed after the end marker; the family that has no pictures passes none.
class ChunkFixer {
public:
  virtual ~ChunkFixer() = default;
  virtual void begin(bool pictureMode) = 0;
  // Fixes one chunk in place; returns how many of its first `counted` bytes it zeroed.
  virtual std::uint32_t fix(std::uint8_t* chunk, std::uint32_t length, std::uint32_t counted) = 0;
  virtual bool pictureMode() const = 0;
};

// Request inputs both families send.
#pragma pack(push, 1)
struct FileAddress {
  std::uint8_t folder;
  std::uint16_t number;
};
struct DeleteRequest {
  std::uint8_t folder;
  std::uint16_t number;
  std::uint16_t timeout; // the recorder's own time-out in ms
};
#pragma pack(pop)
static_assert(sizeof(FileAddress) == 3 && sizeof(DeleteRequest) == 5);

inline FileAddress fileAddress(int folder, int number) {
  return {static_cast<std::uint8_t>(folder), static_cast<std::uint16_t>(number)};
}

// The recorder's clock text: YYMMDDhhmmss, 12 characters without terminator.
inline void clockText(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                      char out[12]) {
  const unsigned parts[6] = {year % 100, month, day, hour, minute, second};
  for (int i = 0; i < 6; ++i) {
    out[2 * i] = static_cast<char>('0' + parts[i] / 10 % 10);
    out[2 * i + 1] = static_cast<char>('0' + parts[i] % 10);
  }
}

class Frame {
public:
  using Sleeper = std::function<void(unsigned milliseconds)>;
  using Poster = std::function<void(std::uintptr_t window, std::uint32_t message, std::uintptr_t wParam)>;
  // Called with the window and the name of the device ("\\.\PH50") when a port opens (window 0:
  // remove the registration).
  using HandleWatcher = std::function<void(std::uintptr_t window, const std::string& deviceName)>;

  explicit Frame(const FamilyCodes& codes);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // Every call but the recording-data reads takes both locks; those take the first only. Both then
  // take the family's dialogue lock shared with other processes (see setPeerLock).
  class Guard {
  public:
    explicit Guard(Frame& frame) : frame_(frame) {
      std::lock(frame_.first_, frame_.second_);
      frame_.lockPeers();
    }
    ~Guard() {
      frame_.unlockPeers();
      frame_.second_.unlock();
      frame_.first_.unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    Frame& frame_;
  };
  class DataGuard {
  public:
    explicit DataGuard(Frame& frame) : frame_(frame), lock_(frame.first_) { frame_.lockPeers(); }
    ~DataGuard() { frame_.unlockPeers(); }
    DataGuard(const DataGuard&) = delete;
    DataGuard& operator=(const DataGuard&) = delete;

  private:
    Frame& frame_;
    std::lock_guard<std::mutex> lock_;
  };

  // Seams (set before use; tests substitute an instant clock and a recorder of posts).
  void setSleeper(Sleeper sleeper);
  void setPoster(Poster poster);
  void setHandleWatcher(HandleWatcher watcher);
  // The recorder answers one dialogue at a time: a command, its status and its reply must not
  // interleave with another process's (the detector scans while the player reads a file). Every
  // call therefore also holds this named mutex; the mutex of a process that dies is released.
  // Empty (the default): no lock beyond the process.
  void setPeerLock(std::string name);

  const FamilyCodes& codes() const { return codes_; }

  // Clears the current device, notify window, state word, flags, chunk size, output array and
  // device table (closing its handles).
  void resetState();

  void sleep(unsigned milliseconds);
  std::unique_ptr<RecorderChannel> openDevice(int n);

  RecorderChannel* current() const { return current_; }

  // One request on `device` (default: the current one); RECUSB_OK or the mapped system error.
  int request(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned = nullptr, RecorderChannel* device = nullptr);
  int command(std::uint32_t code, const void* in = nullptr, std::uint32_t inSize = 0) {
    return request(code, in, inSize, nullptr, 0);
  }
  static int mapSystemError(std::uint32_t win32Error);
  int mapDeviceResult(std::uint8_t result) const;

  int pollStatus(std::uint8_t* driverStatus = nullptr, RecorderChannel* device = nullptr);
  int pollStatusWithTimeout(std::uint32_t milliseconds, std::uint8_t* driverStatus = nullptr);
  int readReply(void* buffer, std::uint32_t length, std::uint8_t* driverStatus = nullptr,
                RecorderChannel* device = nullptr);
  static std::uint32_t replyRequestSize(std::uint32_t length);
  void notifyStateChange(std::uint16_t word);

  // Command, status and (with replyLength above 0) the reply and its status.
  int dialogue(std::uint32_t code, const void* in, std::uint32_t inSize, void* reply, std::uint32_t replyLength);

  // Sends `code` (4-byte output) again while the driver answers busy, within kBusyRetries.
  int repeatWhileBusy(std::uint32_t code);

  // Calls both families make alike, with the family's request codes.
  // List calls: an empty list's general error becomes RECUSB_NO_FILE, a next call's "no such
  // file" the end of the list.
  int listFirst(std::uint32_t code, std::uint32_t folder, void* record, std::uint32_t length);
  int listNext(std::uint32_t code, std::uint32_t folder, void* record, std::uint32_t length);
  // *count is zeroed, then the recorder's 16-bit count goes into its low half.
  int fileCount(std::uint32_t code, int folder, std::uint32_t* count);
  // Folder, 16-bit number and the recorder's time-out; the status is polled with a long one.
  int deleteFile(std::uint32_t code, int folder, int number);
  // The 512-byte-unit data blocks of a running stream: the answer must have exactly `size` bytes.
  int readBlock(std::uint32_t code, void* answer, std::uint32_t size);
  // Start request and its status, then the stream. A failed system call gives its mapped error,
  // any status but success RECUSB_GENERAL_ERROR.
  int startStream(std::uint32_t startCode, const void* in, std::uint32_t inSize, std::uint32_t streamCode);
  // Selects the file (its 4-byte reply dropped), then starts the recorder's playback in `mode`.
  int startPlayback(std::uint32_t selectCode, int folder, int number, std::uint32_t startCode, int mode);
  // A file open whose dialogue answers the 4-byte size, and an upload open whose caller gave the
  // size: both settle the chunk size or, failing, zero `info` (a TransferInfo).
  int openFile(std::uint32_t code, const void* in, std::uint32_t inSize, std::uint32_t chunk, void* info);
  int openUpload(std::uint32_t code, const void* in, std::uint32_t inSize, std::uint32_t chunk, void* info);
  // Sends the clock text and waits the recorder's pause before its status. Takes the locks
  // itself: after a failed request the pause runs with the locks released.
  int setClock(std::uint32_t code, unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
               unsigned second);

  // The shared exports.
  int scan(std::uint32_t* count, void** array, bool keepOldHandles, bool connectNeedsStatus);
  int portOpen(std::uintptr_t window, int index);
  int portClose(int index);
  int debugInterruptIn(int n, void* out);

  // File transfer state and rules.
  // The chunk size an open settles on: at least 512, the requested chunk, or the size rounded
  // down to 512 when that is smaller (but never below 512).
  static std::uint32_t chunkFor(std::uint32_t requested, std::uint32_t size);
  void beginTransfer(std::uint32_t chunk) {
    chunkSize_ = chunk;
    firstRead_ = true;
  }
  void endTransfer() {
    chunkSize_ = 0;
    firstRead_ = false;
    playback_ = false;
  }
  int readFile(std::uint32_t readFileCode, void* buffer, void* info, std::uint32_t* bytesRead, ChunkFixer* fixer);
  int writeFile(std::uint32_t writeCode, const void* buffer, void* info);
  int playbackData(std::uint32_t playRequestCode, void* block);
  std::uint32_t chunkSize() const { return chunkSize_; }

  // Module state the family exports keep beside the frame's.
  std::uintptr_t notifyWindow() const { return notifyWindow_; }
  std::uint16_t lastStateWord() const { return stateWord_; }
  std::uint32_t lastError() const { return lastError_; }

private:
  FamilyCodes codes_;
  std::mutex first_;
  std::mutex second_;
  ChannelOpener opener_;
  Sleeper sleeper_;
  Poster poster_;
  HandleWatcher watcher_;

  std::unique_ptr<RecorderChannel> table_[kDeviceSlots];
  std::uint8_t tableInfo_[kDeviceSlots][kDeviceInfoBytes] = {};
  std::string tableName_[kDeviceSlots]; // the name each table entry was opened by
  std::uint8_t output_[kDeviceSlots][kDeviceInfoBytes] = {};
  RecorderChannel* current_ = nullptr;
  std::uintptr_t notifyWindow_ = 0;
  std::uint16_t stateWord_ = 0;
  bool firstRead_ = false;
  bool playback_ = false;
  bool scannedOnce_ = false; // a scan ran: no more stop requests to unanswering devices
  std::uint32_t chunkSize_ = 0;
  std::uint32_t lastError_ = 0; // the system error of the last request, 0 after a success
  std::string peerLockName_;
  sync::NamedMutex peerLock_;
  bool peerLocked_ = false;

  // Called with first_ held.
  void lockPeers();
  void unlockPeers();
  int pollStatusOn(RecorderChannel* device, const std::uint32_t* timeoutMs, std::uint8_t* driverStatus);
};

} // namespace quenbar::recusb
