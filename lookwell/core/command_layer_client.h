// The detector's client of the device command layer: opens its recorder device with device-change
// notification, sends the few commands the detector needs, and decides what a new list of storage
// recorder drives starts. The command layer itself is reached through ZelCommandSink, so the
// decisions run against a fake until the real library is bound behind it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lookwell/core/app_fields.h"
#include "lookwell/core/device_manager.h"
#include "platform/win/window_handle.h"

namespace quenbar::lookwell {

inline constexpr std::uint32_t MCI_OPEN = 0x803;
inline constexpr std::uint32_t MCI_CLOSE = 0x804;
inline constexpr std::uint32_t MCI_DVR_GETRIO = 0xC06;
inline constexpr std::uint32_t MCI_DVR_GETZEL = 0xC07;
inline constexpr std::uint32_t MCI_DVR_GETZELOBJECT1 = 0xC19;
inline constexpr std::uint32_t MCI_DVR_REFRESH = 0xC1B;
inline constexpr std::uint32_t MCI_DVR_LAUNCH_INFO = 0xC1E; // listed by no command table
inline constexpr std::uint32_t kMciNotify = 1;
inline constexpr std::uint32_t kMciWait = 2;
inline constexpr std::uint32_t kOpenFlags = 0x12001; // notify, type, device change
inline constexpr const char* kDeviceTypeName = "QuenDev";

inline constexpr std::uint32_t HANDOVER_GENERIC = 256;
inline constexpr std::uint32_t HANDOVER_RT5 = 512;
inline constexpr std::uint32_t HANDOVER_RTSERIES = 1024;
inline constexpr std::uint32_t HANDOVER_LOXA = 2048;
inline constexpr std::uint32_t HANDOVER_FOLDER = 128;

inline constexpr std::size_t kRioSize = 460;
// A whole configuration block of the recorders we know; a recorder that reports a longer one is
// asked again with the size it reported, up to the block's 16-bit total.
inline constexpr std::size_t kZelSize = 861;
inline constexpr std::size_t kZelSizeLimit = 0xFFFF;
inline constexpr std::uint16_t kDeviceBusy = 516;           // the driver's MCIERR_DEVICE_BUSY
inline constexpr std::uint16_t kInsufficientBuffer = 578;    // the driver's MCIERR_SPTI_INSUFFICIENT_BUFFER
inline constexpr std::uint32_t kLaunchInfoLimit = 64 * 1024; // larger answers are refused

// Parameter blocks, in-process only: every slot is pointer-wide, as the command layer reads them.
struct OpenParms {
  std::uintptr_t callback = 0;
  std::uintptr_t deviceId = 0;
  const char* deviceType = nullptr;
  const char* element = nullptr;
  const char* alias = nullptr;
};
struct GetRioParms {
  std::uintptr_t callback = 0;
  std::uintptr_t device = 0;
  std::uint32_t* deviceType = nullptr;
  std::uint32_t* bufferSize = nullptr;
  void* buffer = nullptr;
};
struct GetZelParms {
  std::uintptr_t callback = 0;
  std::uintptr_t device = 0;
  std::uint32_t* bufferSize = nullptr;
  void* buffer = nullptr;
};
struct GetZelObjectParms {
  std::uintptr_t callback = 0;
  std::uintptr_t tag = 0;
  const void* source = nullptr;
  std::uint32_t* bufferSize = nullptr;
  void* buffer = nullptr;
};
struct RefreshParms {
  std::uintptr_t callback = 0;
};
using BufferParms = GetZelParms;

// The command layer's entry point.
class ZelCommandSink {
public:
  virtual ~ZelCommandSink() = default;
  virtual std::uint32_t zelSendCommand(std::uint16_t deviceId, std::uint32_t message, std::uint32_t flags,
                                       void* params) = 0;
};

// Object tags as their four letters read big-endian.
constexpr std::uint32_t ZelTag(const char (&t)[5]) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}
// The size of a configuration object by tag; 0 for a tag we do not know.
std::uint32_t ZelObjectSize(std::uint32_t tag);

class CommandLayerClient {
public:
  explicit CommandLayerClient(ZelCommandSink* sink) : m_sink(sink) {}
  virtual ~CommandLayerClient() = default;

  void Open(win::WindowHandle window);
  void Close();
  std::uint16_t DeviceId() const { return m_deviceId; }

  std::uint16_t GetRio(std::uint32_t device, std::uint8_t* buffer, std::uint32_t flags);
  // `size` is the buffer's; after a result of kInsufficientBuffer BufferSize() says what is needed.
  std::uint16_t GetZel(std::uint32_t device, std::uint8_t* buffer, std::uint32_t flags, std::uint32_t size = kZelSize);
  std::uint32_t BufferSize() const { return m_bufferSize; }
  // Refuses (returns 0xFFFF, sends nothing) a tag whose size is unknown.
  std::uint16_t GetZelObject1(std::uint32_t tag, std::uint8_t* out, const std::uint8_t* source, std::uint32_t flags);
  std::uint16_t Refresh(std::uint32_t flags);
  // Asks for the size, then for the data into `out`; the low 8 bits of the result.
  std::uint8_t CallWithBuffer(std::uint32_t device, std::uint32_t message, std::vector<std::uint8_t>& out,
                              std::uint32_t flags);

private:
  ZelCommandSink* m_sink;
  win::WindowHandle m_window = win::kNoWindow;
  std::uint16_t m_deviceId = 0;
  std::uint32_t m_deviceType = 0;
  std::uint32_t m_bufferSize = 0;
};

// The hand-over code of a storage device handle's kind (bits 8..15); -1 for a kind not handled.
int HandOverCodeOfDevice(std::uint32_t deviceHandle);

// The drive list of the command layer, by value: entry n for drive n (1..26).
using DriveTable = std::array<std::uint32_t, 27>;

// What a new drive list starts. The frame owns one and hands it each list.
class StorageDrives {
public:
  StorageDrives(CommandLayerClient& client, DeviceManager& devices, FrameFlags& frame);

  // The start-confirmation dialog, modal: true to start. Given the seconds and the model text.
  std::function<bool(int seconds, const std::string& model)> confirmStart;

  void OnConnectedDevices(std::uint32_t count, const DriveTable& table);

  int m_bInitialDriveList = 1;
  DriveTable m_driveTable{};

  int ReadRecorderIdentity(std::uint32_t device, DriveRecord& record);
  void ReadRecorderConfig(std::uint32_t device, DriveRecord& record);
  int ReadStorageLaunchBit(std::uint32_t device);

private:
  void HandleList(const DriveTable& table);
  CommandLayerClient& m_client;
  DeviceManager& m_devices;
  FrameFlags& m_frame;
  bool m_bHandling = false;
  std::vector<DriveTable> m_queued;
};

} // namespace quenbar::lookwell
