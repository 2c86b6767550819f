// The recorder driver's shared state: the drive and HID slots, the cached drive table, the flags
// the threads share, and the posts to the client's windows. One context per driver instance (the
// library has one; tests make several to stand for several processes).
//
// Threading: the worker and the device-change thread hold `deviceWork` while they run a command or
// handle a device event, so the functions they call (scans, removal, HID arrival, handlers) run
// one at a time and do not lock it themselves. HID slot fields are guarded by `hidMutex` as well,
// since the mode-change thread reserves slots while the worker may wait for it. Flags read by
// the button, flush and mode-change threads are atomics.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/window_handle.h"
#include "storage/kestrom/kestrom.h"
#include "zel/zelapi/zel_mci.h"
#include "zel/zelqbdvr/storage_binding.h"

namespace quenbar::zel {

class VolumeOps;  // volume_ops.h
class HidBackend; // hid_device.h
class HidDevice;  // hid_device.h

inline constexpr unsigned kSlotCount = 27; // drive n = slot n (1 = A); HID slots 0..26
inline constexpr unsigned kReservableHidSlots = 26;
inline constexpr std::uint8_t kEmptyKind = 255;

// The busy bits of scanning work; connected and refresh wait for (or refuse during) them.
inline constexpr std::uint8_t kBusyScan = 1;
inline constexpr std::uint8_t kBusyRemoval = 2;
inline constexpr std::uint8_t kBusyHidArrival = 4;
inline constexpr std::uint8_t kBusySerialRead = 8;

// A drive slot's command busy bits and flush busy bits. A command or the mode-change thread is at
// work on the slot (1, 2); the recorder switched and its drive is going (4: until its removal or
// the next scan of it).
inline constexpr std::uint8_t kSlotCommandBusy = 1;
inline constexpr std::uint8_t kSlotModeChangeBusy = 2;
inline constexpr std::uint8_t kSlotLeaving = 4;
inline constexpr std::uint8_t kFlushHandlerBusy = 1;
inline constexpr std::uint8_t kFlushThreadBusy = 2;

// Button status of a drive slot, and state of a HID slot.
inline constexpr std::uint16_t kButtonsNone = 0;
inline constexpr std::uint16_t kButtonsAvailable = 1;
inline constexpr std::uint16_t kButtonsPolling = 2;
inline constexpr int kHidReserved = 0; // vendor/product set, no device yet (free when both are 0)
inline constexpr int kHidPresent = 1;
inline constexpr int kHidReading = 2;

// The HID interface class of device-interface arrivals.
inline constexpr const char* kHidInterfaceClass = "{4D1E55B2-F16F-11CF-88CB-001111000030}";

// A HID-mode recorder's handle never looks like a drive's: its drive byte is 0 and its kind byte
// 0xFF (the empty kind), the upper half a serial number that is never 0.
inline constexpr DeviceHandle kHidHandleMask = 0x0000FFFF;
inline constexpr DeviceHandle kHidHandleMark = 0x0000FF00;
constexpr bool isHidHandle(DeviceHandle handle) {
  return handle != 0 && (handle & kHidHandleMask) == kHidHandleMark && (handle >> 16) != 0;
}

struct DriveSlot {
  std::uint8_t kind = kEmptyKind;
  char modelName[8] = {};
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint8_t usbSupportClass = 0;
  std::atomic<std::uint16_t> buttonStatus{kButtonsNone};
  std::jthread poll; // the button poll thread; its stop token is the stop request
  std::atomic<std::uint8_t> commandBusy{0};
  std::atomic<std::uint8_t> flushBusy{0};
};

struct HidSlot {
  win::WindowHandle window = win::kNoWindow; // the mode change's target window
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  char serial[16] = {};
  std::uint8_t mode = 0;         // the USB support class the recorder had as a drive
  DeviceHandle deviceHandle = 0; // isHidHandle() once the interface arrived, else 0
  std::atomic<int> state{kHidReserved};
  std::atomic<std::uint8_t> commandBusy{0};
  std::string path;
  std::shared_ptr<HidDevice> device;
  std::jthread input; // the input thread; its stop token is the stop request
};

// Time for the waits of the button, volume and mode-change code; tests inject their own.
class DriverClock {
public:
  virtual ~DriverClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};
std::shared_ptr<DriverClock> systemDriverClock();

// How many 100 ms polls a waiting command waits out a busy mark at most: well past the longest
// mode change or flush (an open of up to 7 s, then 20 lock tries 500 ms apart). A wait normally
// ends with the work that set the mark; this only bounds a holder that never ends.
inline constexpr int kBusyWaitPolls = 300;

// What a driver instance is built from; tests replace any of it.
struct DriverServices {
  std::function<std::shared_ptr<StorageLibrary>()> loadStorage; // default: loadStorageLibrary
  std::shared_ptr<VolumeOps> volumes;                           // default: the Linux backend
  std::shared_ptr<HidBackend> hid;                              // default: hidraw
  std::shared_ptr<DriverClock> clock;                           // default: the system clock
  unsigned osClass = 0;                                         // 0 = from the platform's version profile
  // While open, watch the system's mount table and hidraw nodes for device events (the library
  // does; tests raise their own events instead).
  bool watchDevices = false;
  // Follow the console session through the system's login manager into os::sessionEvents() (the
  // library does: its copy of the platform hears no other source; tests raise their own events).
  bool watchSession = false;
  // Where the driver says what it cannot do (one line each); default: stderr.
  std::function<void(const std::string& line)> log;
  // The registry product and key names of the drive cache ("Quenbar\Lookwell", "Zel").
  std::string cacheProduct = "Quenbar\\Lookwell";
  std::string cacheKey = "Zel";
};

class DriverContext {
public:
  explicit DriverContext(DriverServices services);
  ~DriverContext();
  DriverContext(const DriverContext&) = delete;
  DriverContext& operator=(const DriverContext&) = delete;

  const DriverServices& services() const { return services_; }
  unsigned osClass() const { return osClass_; }
  DriverClock& clock() const { return *services_.clock; }
  VolumeOps& volumes() const { return *services_.volumes; }
  HidBackend& hid() const { return *services_.hid; }
  void log(const std::string& line) const { services_.log(line); }

  // The storage library of the open device (an always-throwing stand-in while none is loaded).
  std::shared_ptr<StorageLibrary> storage() const;
  void loadStorage();
  void unloadStorage();

  // Posts to a client window, ungated.
  static bool post(win::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

  // --- Posts to the client. All of them go out only while notifyEnabled is set.
  // UM_DVR_COMMAND_DONE to `callback`, or the open window when it is 0.
  void postCommandDone(win::WindowHandle callback, std::uint32_t message, std::uint32_t code);
  // The driver notification (MM_MCINOTIFY, wParam status, lParam device id) to `callback`.
  void notifyDriver(win::WindowHandle callback, std::uint32_t status, std::uint32_t deviceId);
  // UM_DVR_ERROR to the open window.
  void postError(std::uint32_t code);
  // UM_DVR_DRIVE_LIST / UM_DVR_HID_LIST to the open window, only with the device-change flag.
  // The list goes out as the address of a copy that stays valid for the next 64 lists.
  void postDriveList(std::uint32_t count, const DriveHandleTable& table);
  void postHidList(std::uint32_t count, const std::array<DeviceHandle, kSlotCount>& handles);
  // UM_DVR_BUTTON_FIRST + button to the button window.
  void postButton(unsigned button, std::uint32_t pressOrRelease, std::uint32_t source);

  // --- Lookups over the tables (callers hold deviceWork, or hidMutex for the HID slots).
  // The drive number whose cached handle equals `handle`, else 0.
  unsigned findDrive(DeviceHandle handle) const;
  // The HID slot holding `handle`, else -1.
  int findHid(DeviceHandle handle) const;
  // The device handles of the 27 HID slots and how many are nonzero.
  std::array<DeviceHandle, kSlotCount> hidHandles(std::uint32_t* count) const;
  // A fresh HID handle (isHidHandle holds).
  DeviceHandle newHidHandle();

  // Polls `busy` every 100 ms while it holds: true once it no longer does. False at once without
  // wait, after kBusyWaitPolls polls, or as soon as the device is closing.
  bool waitWhileBusy(const std::function<bool()>& busy, bool wait);
  // A slot's mark (drive or HID): true once no command or mode change is at work on it (waited
  // out with `wait`). A drive leaving after its switch is busy at once: its removal or a rescan
  // would clear the mark, and neither runs while a command waits.
  bool waitForSlot(const std::atomic<std::uint8_t>& busy, bool wait);

  // Restarts the one-shot reconnect timer: resetDeviceTables runs a second later on the
  // device-change side (set by the driver's window; a no-op without one).
  void startRescanTimer();
  std::function<void()> rescanTimerHook;

  // --- State.
  std::mutex deviceWork;
  mutable std::mutex hidMutex;
  std::array<DriveSlot, kSlotCount> drives;
  DriveHandleTable cache{};
  std::array<HidSlot, kSlotCount> hids;

  std::atomic<bool> notifyEnabled{false};
  std::atomic<bool> deviceChangeFlag{false}; // the open asked for drive and HID lists
  std::atomic<bool> keepHid{false};          // the reconnect rescan keeps the HID slots
  std::atomic<bool> background{false};       // the console session is disconnected
  std::atomic<bool> recendDelay{false};      // the last buttonenable asked for the hold-off
  std::atomic<bool> deviceChangeRunning{false};
  std::atomic<bool> closing{false}; // a close is under way: busy waits give up
  std::atomic<std::uint8_t> scanBusy{0};
  std::atomic<win::WindowHandle> openWindow{win::kNoWindow};
  std::atomic<win::WindowHandle> buttonWindow{win::kNoWindow};

private:
  DriverServices services_;
  unsigned osClass_ = 5;
  mutable std::mutex storageMutex_;
  std::shared_ptr<StorageLibrary> storage_;
  std::mutex listMutex_;
  std::array<DriveHandleTable, 64> driveLists_{};
  std::array<std::array<DeviceHandle, kSlotCount>, 64> hidLists_{};
  unsigned nextDriveList_ = 0;
  unsigned nextHidList_ = 0;
  std::atomic<std::uint32_t> hidSerial_{0};
};

// A queued command as the worker gets it: the device id, the flags and a copy of the first words
// of the block (word 0 the callback window). Buffers the words name stay the caller's.
struct CommandCall {
  std::uint32_t deviceId = 0;
  std::uint32_t message = 0;
  std::uint32_t flags = 0;
  std::array<std::uintptr_t, 6> words{};
  std::string text; // the private 8-bit copy of a set command's text (setauthorid, ...)
  win::WindowHandle callback() const { return static_cast<win::WindowHandle>(words[0]); }
  DeviceHandle handle() const { return static_cast<DeviceHandle>(words[1]); }
  bool wait() const { return (flags & MCI_WAIT) != 0; }
  bool notify() const { return (flags & MCI_NOTIFY) != 0; }
};

} // namespace quenbar::zel
