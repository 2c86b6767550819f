// The library's state and its commands, one member per export, over injectable roads: the exports
// (exports.cpp) run one process-wide instance; tests build their own over fakes and simulators.
//
// Threading: every command takes the cross-process token, which also excludes the threads of one
// process from each other; the vendor-class family's commands also take a process lock after it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "storage/kestrom/api_token.h"
#include "storage/kestrom/kestrom.h"
#include "storage/kestrom/transport.h"

namespace quenbar::kestrom {

enum class RoadKind { Scsi, Service };

struct DriveEntry {
  char letter; // 'A'..'Z'
  std::filesystem::path root;
};

// A caller waits for the token while another runs its exchange, and the slowest exchange is a
// flash write that may use its whole time-out: giving up at that same moment would fail a caller
// behind a write that is slow but succeeds. So the give-up is twice the longest command.
inline constexpr TokenOptions kLibraryToken{std::chrono::milliseconds(100), 2 * kFlashWriteTimeoutMs / 100};
static_assert(kLibraryToken.retryInterval.count() * kLibraryToken.maxAttempts >
                  std::max({kQuickTimeoutMs, kBlockReadTimeoutMs, kFlashWriteTimeoutMs, kModeTimeoutMs}),
              "the token's give-up must outlast the longest command");

struct Environment {
  RoadKind road = RoadKind::Scsi;
  std::shared_ptr<ScsiLink> scsi;
  std::shared_ptr<ServiceLink> service;
  std::shared_ptr<VendorLink> vendor;
  // The removable drives; default: platform/os's drive letters.
  std::function<std::vector<DriveEntry>()> drives;
  std::function<void(std::chrono::milliseconds)> sleep; // default: this thread sleeps
  std::function<std::tm()> localTime;                   // default: the PC's local time
  TokenOptions token = kLibraryToken;
  // A reply that keeps saying "pending" is asked again this often, this far apart, then the
  // exchange counts as failed.
  int maxPendingResends = 100;
  std::chrono::milliseconds pendingPause{10};
};

// The road chosen by QUENBAR_KESTROM_ROAD ("scsi", the default, or "service") with the real links.
Environment processEnvironment();

class Library {
public:
  explicit Library(Environment environment);
  ~Library(); // closes the vendor device and releases a selected drive, as the unload did
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  int checkDrive(DriveHandleTable* table);
  int rtSeriesCheckDrive(const char* drive, int* kind);
  int getRio(DeviceHandle handle, int* kind, std::uint32_t* size, std::uint8_t* buffer);
  int getZel(DeviceHandle handle, std::uint32_t* size, std::uint8_t* buffer) {
    return getBlock(handle, size, buffer, false);
  }
  int getCo(DeviceHandle handle, std::uint32_t* size, std::uint8_t* buffer) {
    return getBlock(handle, size, buffer, true);
  }
  int setZel(DeviceHandle handle, std::uint32_t size, const std::uint8_t* block) {
    return setBlock(handle, size, block, false);
  }
  int setCo(DeviceHandle handle, std::uint32_t size, const std::uint8_t* block) {
    return setBlock(handle, size, block, true);
  }
  int restoreDefault(DeviceHandle handle, std::uint32_t tag);
  int setDateAndTime(DeviceHandle handle);
  int setAuthorId(DeviceHandle handle, const char* text);
  int getAuthorId(DeviceHandle handle, char* id);
  int setSerialId(DeviceHandle handle, const char* text, int length, std::uint8_t which);
  int getSerialId(DeviceHandle handle, char* buffer, int* length, std::uint8_t which);
  int getFirmVersion(DeviceHandle handle, int* major, int* minor, std::uint16_t* extra);
  int getButtonInfo(DeviceHandle handle, ButtonInfo* info);
  int changeMode2(DeviceHandle handle, int mode);

  int rt5OpenDevice(const char* drive);
  int rt5OpenVendorClass();
  int rt5GetDeviceStatus(int* state, int* mode, int* flag);
  int rt5Close();
  int rt5SetSystemMode();
  int rt5UploadFirmware(const std::uint8_t* image1, std::uint32_t length1, const std::uint8_t* image2,
                        std::uint32_t length2, std::uint32_t value, RT5ProgressCallback progress);
  int rt5SectorRead(bool physical, std::uint32_t sector, std::uint8_t* buffer);
  int rt5DeviceReset();
  int rt5GetVersionInfo(RT5VersionInfo* version, std::uint16_t* extra);
  int rt5CheckDrive(const char* drive);
  int rt6SetDateAndTime(const char* drive);

  // The recorder order last seen on a drive's target: true big-endian, nullopt not known yet.
  std::optional<bool> byteOrder(DeviceHandle handle) const;
  bool sessionOpen() const { return session_; }

private:
  struct Reply {
    int result = 0;
    std::vector<std::uint8_t> bytes; // the whole reply, at least the size asked
  };

  int takeToken(ApiToken& token);
  void sleep(std::chrono::milliseconds ms);

  // The service road.
  // `first`: the reply already received for the first sending (see serviceRead).
  Reply serviceExchange(std::uint32_t code, std::span<const std::uint8_t> request, std::uint32_t replySize,
                        std::optional<std::vector<std::uint8_t>> first = std::nullopt, bool firstSent = false);
  // 0 when selected; SPTIERR_NO_DEVICE when the service will not select the drive;
  // SPTIERR_NO_RESPONSE when no reply came, even on a new connection.
  // `first`: the reply of a select already sent, taken as the first try.
  int selectDrive(char letter, std::optional<std::optional<std::vector<std::uint8_t>>> first = std::nullopt);
  void releaseDrive();
  Reply serviceCommand(char letter, std::uint32_t code, std::span<const std::uint8_t> request, std::uint32_t replySize);
  // serviceCommand for a read: the read goes out right behind the select, before its reply. When
  // the select fails the read was refused with it and is void; it is sent again once selected.
  Reply serviceRead(char letter, std::uint32_t code, std::span<const std::uint8_t> request, std::uint32_t replySize);

  // The SCSI road: 0, SPTIERR_NO_DEVICE when the drive has no reachable node, SPTIERR_TRANS_ERROR.
  int scsiCommand(char letter, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
                  std::span<std::uint8_t> data);
  int scsiAt(ScsiAddress address, const std::array<std::uint8_t, 6>& cdb, DataDirection direction,
             std::span<std::uint8_t> data);
  // The 24 identification bytes of the recorder behind a drive (INQUIRY or the service's identify).
  // SPTIERR_NO_DEVICE: the drive cannot be asked; on the service road any other failure is a
  // failed exchange, which says nothing about the drive.
  int identify(char letter, std::array<std::uint8_t, 24>* id);

  // Block reads and writes, on the road of the library.
  Reply readBlock(DeviceHandle handle, bool co, std::uint32_t n);
  int getBlock(DeviceHandle handle, std::uint32_t* size, std::uint8_t* buffer, bool co);
  int setBlock(DeviceHandle handle, std::uint32_t size, const std::uint8_t* block, bool co);
  void setByteOrder(DeviceHandle handle, bool bigEndian);

  // The vendor device.
  int vendorCall(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                 std::uint32_t* returned = nullptr);
  int waitStatus();
  int readVendor(std::uint32_t length, std::uint8_t* buffer);
  int writeImage(const std::uint8_t* image, std::uint32_t length, std::uint64_t* sent, std::uint64_t total,
                 RT5ProgressCallback progress);

  Environment env_;
  // Bit t of entry d: the recorder at target t of drive d sends big-endian records. All set at
  // load, as the recorders are big-endian; `orderKnown_` says which bits a read has confirmed.
  std::uint32_t bigEndian_[27];
  std::uint32_t orderKnown_[27] = {};
  bool session_ = false;
  std::optional<ScsiAddress> rt5Address_;
  std::mutex familyLock_;
};

} // namespace quenbar::kestrom
