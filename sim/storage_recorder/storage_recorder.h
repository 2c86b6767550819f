// A simulated storage recorder: one model answering the vendor SCSI commands (identity,
// configuration blocks with per-tag defaults, ids, firmware text, status, scripted buttons, mode
// switch, clock) in its own byte order. The SCSI fakes and the storage service simulator both
// run their commands on it.
//
// Threading: every member is thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenbar::sim {

enum class CdbDirection : std::uint8_t { None, In, Out };

// What a command did, as a SCSI target reports it.
struct CdbAnswer {
  bool good = false;             // status GOOD
  bool gone = false;             // the recorder is not on the bus (no answer at all)
  bool timedOut = false;         // the command never completed
  std::uint32_t transferred = 0; // bytes moved in the data phase
  std::uint8_t senseKey = 0;     // with a check condition (good == false)
  std::uint8_t asc = 0;
};

// A fault injected into the next commands.
enum class CdbFault : std::uint8_t {
  CheckCondition, // status 2, sense key 4 (hardware error)
  Timeout,        // the command does not complete in time
};

struct StorageRecorderSettings {
  // Vendor (8) and product (16) identification, blank-padded to 24 bytes.
  std::string identification = "QUENBAR DVR";
  std::string revision = "1.00";
  // The model name its identity block carries (at most 8 characters, NUL-padded).
  std::string model = "PH-7100";
  bool bigEndian = true;
  std::string firmware = "VRS01.23"; // up to 12 bytes; bytes 8-9 carry firmwareBuild
  std::uint16_t firmwareBuild = 0x0105;
  std::array<std::uint32_t, 2> versionWords{0x00010002, 0x00030004};
  std::uint16_t versionExtra = 0x0506;
  std::uint8_t state = 1, mode = 1, flag = 0; // status bytes 5, 4 and 7
  // The recorder's buttons are read by polling: its identity says so (RECO byte 53 is 0) beside
  // the BUTN object of its second configuration block.
  bool pollButtons = true;
  // The modes its identity offers (RECO byte 29, bit n for mode n): this model switches to HID
  // mode (12) but takes no mode 2; 0x6E is a model that does (in HID mode, the way back to
  // storage mode).
  std::uint8_t usbSupportClass = 0x6C;
  // How long the recorder takes to keep a write in flash (blocks, ids, defaults) and to switch
  // its mode; everything else takes a few milliseconds. A command given less time than it takes
  // is cut off (it never completes and changes nothing), as a host adapter's time-out does.
  std::chrono::milliseconds flashWriteTime{1500};
  std::chrono::milliseconds modeSwitchTime{300};
};

class StorageRecorder {
public:
  explicit StorageRecorder(StorageRecorderSettings settings = {});

  // Runs one 6-byte command. `data` is the data phase: filled for In, read for Out. `allowed` is
  // the host's time-out for it: a command that takes longer times out without effect.
  CdbAnswer execute(std::span<const std::uint8_t, 6> cdb, CdbDirection direction, std::span<std::uint8_t> data,
                    std::chrono::milliseconds allowed = std::chrono::milliseconds::max());
  // How long the recorder takes for the command.
  std::chrono::milliseconds timeFor(std::span<const std::uint8_t, 6> cdb) const;

  // The 24 identification bytes (INQUIRY bytes 8-31).
  std::array<std::uint8_t, 24> identification() const;
  bool bigEndian() const { return settings_.bigEndian; }

  // Test controls.
  void injectFault(CdbFault fault, int count = 1);
  // Button readings handed out in turn; the last one stays.
  void scriptButtons(std::vector<std::array<std::uint8_t, 8>> readings);
  void unplug(); // the recorder leaves the bus (as after a switch to HID mode)
  void plugIn(); // it is back (as after its return to storage mode)
  bool present() const;
  // The USB ids its identity gives (RECO bytes 30 and 34, in host order), which it has in HID mode.
  std::uint16_t usbVendorId() const { return usbVendorId_; }
  std::uint16_t usbProductId() const { return usbProductId_; }

  // What the recorder holds, in its own byte order.
  std::vector<std::uint8_t> rio() const;
  std::vector<std::uint8_t> zel() const;
  std::vector<std::uint8_t> co() const;
  std::array<std::uint8_t, 16> authorId() const;
  std::array<std::uint8_t, 16> serialId(int which) const; // 0 user, 1 administrator
  std::optional<std::array<std::uint8_t, 6>> clock() const;
  std::optional<std::uint8_t> lastMode() const;
  int commandsRun() const;
  int commandsCutOff() const; // timed out because the host gave them too little time

  // The default record of `tag` (four letters) in this recorder's order, empty for a tag it
  // does not keep.
  std::vector<std::uint8_t> defaultObject(std::string_view tag) const;

private:
  CdbAnswer run(std::span<const std::uint8_t, 6> cdb, CdbDirection direction, std::span<std::uint8_t> data);
  CdbAnswer readInto(std::span<std::uint8_t> data, std::span<const std::uint8_t> source, std::uint32_t asked);
  bool restore(std::span<const std::uint8_t, 4> letters);

  const StorageRecorderSettings settings_;
  std::uint16_t usbVendorId_ = 0, usbProductId_ = 0;
  mutable std::mutex mutex_;
  bool present_ = true;
  int commands_ = 0;
  int cutOff_ = 0;
  std::deque<CdbFault> faults_;
  std::vector<std::uint8_t> rio_, zel_, co_;
  std::array<std::uint8_t, 16> author_{};
  std::array<std::array<std::uint8_t, 16>, 2> serial_{};
  std::optional<std::array<std::uint8_t, 6>> clock_;
  std::optional<std::uint8_t> mode_;
  std::deque<std::array<std::uint8_t, 8>> buttons_;
};

// The objects of a recorder's blocks, with the fields its firmware stores in its own byte order.
struct RecorderTag {
  char name[5];
  std::uint16_t size;
  std::vector<std::uint16_t> fields16; // beyond the tag and the length
  std::vector<std::uint16_t> fields32;
};
const std::vector<RecorderTag>& recorderTags();

// Builds a record of `tag` in host order with a recognisable payload.
std::vector<std::uint8_t> makeHostRecord(const RecorderTag& tag);
// Reverses the record's converted fields in place (host order <-> big-endian).
void swapRecord(std::span<std::uint8_t> record, const RecorderTag& tag);

} // namespace quenbar::sim
