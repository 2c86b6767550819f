// The three roads by which the library reaches a storage recorder, each a small interface so the
// commands run over the real backend, a simulator or a test fake alike: vendor SCSI commands
// (SG_IO on Linux), the storage service over its socket, and the vendor-class USB device.
//
// Threading: a link is used by one exchange at a time; the cross-process token (api_token.h)
// serialises exchanges, so links need no locks of their own beyond what their backend needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace quenbar::kestrom {

// ---------------------------------------------------------------------------------------------
// The SCSI road: a 6-byte vendor CDB with a data phase, synchronous, with a time-out.

enum class DataDirection : std::uint8_t {
  None, // no data phase
  In,   // from the recorder into `data`
  Out,  // from `data` to the recorder
};

// Where a recorder sits on the SCSI side: on Linux the SCSI host, target, channel and LUN of its
// sg node (each USB recorder is a host of its own with target 0; a recorder with a card slot has
// a LUN for each). Host and target are packed into a handle's bits 24-31 and 16-23; channel and
// LUN do not fit there, so a command for a drive goes by the drive's own address.
struct ScsiAddress {
  std::uint8_t adapter = 0;
  std::uint8_t target = 0;
  std::uint8_t channel = 0;
  std::uint8_t lun = 0;
  friend bool operator==(const ScsiAddress&, const ScsiAddress&) = default;
  friend auto operator<=>(const ScsiAddress& a, const ScsiAddress& b) {
    return std::tuple(a.adapter, a.channel, a.target, a.lun) <=> std::tuple(b.adapter, b.channel, b.target, b.lun);
  }
};

// How long one command may run before the link gives up on it. On Linux a command that runs out
// of time is aborted and usually ends in a reset of the device, so a time-out is a last resort
// and each kind of command gets room for the slowest recorder at it: a write the recorder keeps
// in flash takes far longer than a status read.
inline constexpr std::uint32_t kQuickTimeoutMs = 5000;       // identity, status, ids read, clock, buttons
inline constexpr std::uint32_t kBlockReadTimeoutMs = 10000;  // configuration and identity blocks
inline constexpr std::uint32_t kFlashWriteTimeoutMs = 30000; // blocks, ids and defaults written to flash
inline constexpr std::uint32_t kModeTimeoutMs = 10000;       // mode switches (the recorder may restart)
std::uint32_t commandTimeoutMs(const std::array<std::uint8_t, 6>& cdb);

inline constexpr std::size_t kSenseCapacity = 32; // at least the 14 bytes asked for

struct ScsiCommand {
  std::array<std::uint8_t, 6> cdb{};
  DataDirection direction = DataDirection::None;
  std::span<std::uint8_t> data; // its size is the transfer length; empty with DataDirection::None
  std::uint32_t timeoutMs = kQuickTimeoutMs;
};

struct ScsiOutcome {
  // The command completed: the call worked and SCSI, host and driver status are all good. Only
  // then does `data` hold what the recorder sent.
  bool completed = false;
  std::uint32_t transferred = 0; // bytes moved (transfer length less the residual)
  std::uint8_t scsiStatus = 0;   // SAM status byte (2: check condition, sense below)
  std::uint16_t hostStatus = 0;
  std::uint16_t driverStatus = 0;
  bool timedOut = false;
  int systemError = 0; // errno of a failed call (0 when the call itself worked)
  std::uint8_t senseLength = 0;
  std::array<std::uint8_t, kSenseCapacity> sense{};
};

// One recorder-capable target as the bus sees it, for the bus scan.
struct ScsiTarget {
  ScsiAddress address;
};

class ScsiLink {
public:
  virtual ~ScsiLink() = default;

  // The address of the SCSI node behind drive `letter` ('C'..'Z'), nullopt when none is
  // reachable; *why then says why in a sentence fit for a log or the user.
  virtual std::optional<ScsiAddress> driveAddress(char letter, std::string* why = nullptr) = 0;

  // Every target the link can reach, in (adapter, channel, target, LUN) order.
  virtual std::vector<ScsiTarget> scan() = 0;

  // Runs one command on the recorder at `address`. Nothing stays pending after the return.
  virtual ScsiOutcome exec(ScsiAddress address, const ScsiCommand& command) = 0;
};

// ---------------------------------------------------------------------------------------------
// The service road: control code plus request, answered by a reply of at most the size asked.
// The codes, request layouts and reply layouts are in proto/storage_service.h.

class ServiceLink {
public:
  virtual ~ServiceLink() = default;

  // One exchange: the control code with its request, the reply of at most `replySize` bytes.
  // nullopt when the "pipe call" failed: no service, the peer is not of this user, the
  // connection dropped or the reply was malformed. The reply's status and pending marker are
  // the caller's to read.
  virtual std::optional<std::vector<std::uint8_t>> exchange(std::uint32_t code, std::span<const std::uint8_t> request,
                                                            std::uint32_t replySize) = 0;

  // Two exchanges on one connection, the second sent before the first's reply is read: the
  // service answers a connection's messages in order, so the two cost about one round trip. A
  // link that cannot do so makes only the first (secondSent false); the caller then makes the
  // second itself if it still wants it.
  struct PairReply {
    std::optional<std::vector<std::uint8_t>> first, second;
    bool secondSent = false;
  };
  virtual PairReply exchangePair(std::uint32_t firstCode, std::span<const std::uint8_t> firstRequest,
                                 std::uint32_t firstReplySize, std::uint32_t, std::span<const std::uint8_t>,
                                 std::uint32_t) {
    return {exchange(firstCode, firstRequest, firstReplySize), std::nullopt, false};
  }

  // A control code that carries no exchange (attach, release); false when it could not be sent.
  virtual bool control(std::uint32_t code) = 0;

  // Drops and re-opens the connection to the service (after a failed pipe call).
  virtual void reopen() = 0;
};

// ---------------------------------------------------------------------------------------------
// The vendor-class USB device "\\.\Rt5usb0": buffered I/O controls. Codes in proto/rt5usb.h.

class VendorLink {
public:
  virtual ~VendorLink() = default;

  // Opens the device; false with *win32Error (2 when nobody serves it) on failure.
  virtual bool open(std::uint32_t* win32Error) = 0;
  virtual bool isOpen() const = 0;

  // One I/O control. True on success with *returned bytes written to `out`; false with
  // *win32Error (23 CRC error, 995 aborted, 1167 device gone, anything else) on failure.
  virtual bool ioControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                         std::uint32_t* returned, std::uint32_t* win32Error) = 0;

  virtual void close() = 0;
};

} // namespace quenbar::kestrom
