// The driver context: the posts to the client's windows, the table lookups and the storage
// library's lifetime.
#include "zel/zelqbdvr/driver_context.h"

#include <cstdio>
#include <utility>

#include "platform/os/version.h"
#include "platform/win/post_message.h"
#include "zel/zelqbdvr/hid_device.h"
#include "zel/zelqbdvr/volume_ops.h"

namespace quenbar::zel {
namespace {

class SystemClock final : public DriverClock {
public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

// Stands for the storage library while none is loaded: every call fails as a missing entry.
class NoStorage final : public StorageLibrary {
public:
  // Each override below ends in this throw, so none needs a return statement, and any call on a
  // driver with no library loaded surfaces as the exception rather than as a result code.
  [[noreturn]] static int missing() { throw StorageEntryMissing{"Kestrom"}; }
  int checkDrive(DriveHandleTable*) override { missing(); }
  int getRio(DeviceHandle, int*, uint32_t*, uint8_t*) override { missing(); }
  int getZel(DeviceHandle, uint32_t*, uint8_t*) override { missing(); }
  int setZel(DeviceHandle, uint32_t, const uint8_t*) override { missing(); }
  int getCo(DeviceHandle, uint32_t*, uint8_t*) override { missing(); }
  int setCo(DeviceHandle, uint32_t, const uint8_t*) override { missing(); }
  int objectGet(const uint8_t*, uint32_t, uint8_t*) override { missing(); }
  int restoreDefault(DeviceHandle, uint32_t) override { missing(); }
  int setAuthorId(DeviceHandle, const char*) override { missing(); }
  int getAuthorId(DeviceHandle, char*) override { missing(); }
  int setSerialId(DeviceHandle, const char*, int) override { missing(); }
  int setAdminSerialId(DeviceHandle, const char*, int) override { missing(); }
  int getSerialId(DeviceHandle, char*, int*) override { missing(); }
  int getAdminSerialId(DeviceHandle, char*, int*) override { missing(); }
  int getFirmVersion(DeviceHandle, int*, int*, uint16_t*) override { missing(); }
  int setDateAndTime(DeviceHandle) override { missing(); }
  int changeMode2(DeviceHandle, int) override { missing(); }
  int getButtonInfo(DeviceHandle, ButtonInfo*) override { missing(); }
};

// The OS class from the platform's version: 1 = 98, 2 = 95/NT 4, 3 = ME, 4 = 2000, 5 = XP, 0 other.
unsigned osClassOf(const os::VersionProfile& profile) {
  unsigned major = profile.major, minor = profile.minor;
  // Only exact major and minor pairs match: 4.10 gives 1, while 5.2 or 6.0 fall through to 0.
  if (major == 4 && minor == 10) return 1;
  if (major == 4 && minor == 0) return 2;
  if (major == 4 && minor == 90) return 3;
  if (major == 5 && minor == 0) return 4;
  if (major == 5 && minor == 1) return 5;
  return 0;
}

} // namespace

// Static and ungated: the post members below check notifyEnabled and their target window before
// they reach it.
bool DriverContext::post(win::WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return win::postMessage(window, message, wParam, lParam);
}

std::shared_ptr<DriverClock> systemDriverClock() {
  return std::make_shared<SystemClock>();
}

// Each service the caller left empty gets its default here, so tests replace only what they need;
// a nonzero services.osClass overrides the platform's version profile.
DriverContext::DriverContext(DriverServices services) : services_(std::move(services)) {
  if (!services_.loadStorage) services_.loadStorage = loadStorageLibrary;
  if (!services_.volumes) services_.volumes = linuxVolumeOps();
  if (!services_.hid) services_.hid = hidrawBackend();
  if (!services_.clock) services_.clock = systemDriverClock();
  if (!services_.log)
    services_.log = [](const std::string& line) { std::fprintf(stderr, "ZelQbDVR: %s\n", line.c_str()); };
  osClass_ = services_.osClass ? services_.osClass : osClassOf(os::versionProfile());
  storage_ = std::make_shared<NoStorage>();
}

DriverContext::~DriverContext() = default;

std::shared_ptr<StorageLibrary> DriverContext::storage() const {
  std::lock_guard lock(storageMutex_);
  // The caller gets its own shared pointer, so the library it holds stays alive even if
  // unloadStorage swaps it out on another thread meanwhile.
  return storage_;
}

void DriverContext::loadStorage() {
  auto loaded = services_.loadStorage();
  std::lock_guard lock(storageMutex_);
  storage_ = loaded ? loaded : std::make_shared<NoStorage>();
}

void DriverContext::unloadStorage() {
  std::shared_ptr<StorageLibrary> old;
  {
    std::lock_guard lock(storageMutex_);
    // The old library is released only when `old` leaves scope, after the lock is dropped; callers
    // still holding their own pointer keep it alive longer.
    old = std::exchange(storage_, std::make_shared<NoStorage>());
  }
}

void DriverContext::postCommandDone(win::WindowHandle callback, std::uint32_t message, std::uint32_t code) {
  if (!notifyEnabled) return;
  win::WindowHandle target = callback ? callback : openWindow.load();
  if (!target) return;
  // A zero code posts lParam 0; any other code goes out with the error bit ORed in, so the
  // receiver tells failure from success by that bit.
  post(target, UM_DVR_COMMAND_DONE, message, code ? static_cast<std::intptr_t>(code | UM_DVR_DONE_ERROR_BIT) : 0);
}

void DriverContext::notifyDriver(win::WindowHandle callback, std::uint32_t status, std::uint32_t deviceId) {
  if (!notifyEnabled || !callback) return;
  post(callback, MM_MCINOTIFY, status, deviceId);
}

bool DriverContext::waitWhileBusy(const std::function<bool()>& busy, bool wait) {
  // Checks `busy` first and sleeps 100 ms only while it still holds: with kBusyWaitPolls at 300,
  // at most 300 sleeps (about 30 s) pass before it gives up, and `closing` ends the wait at the
  // next check.
  for (int polls = 0; busy(); ++polls) {
    if (!wait || polls >= kBusyWaitPolls || closing) return false;
    clock().sleepFor(std::chrono::milliseconds(100));
  }
  return true;
}

bool DriverContext::waitForSlot(const std::atomic<std::uint8_t>& busy, bool wait) {
  constexpr std::uint8_t kAtWork = kSlotCommandBusy | kSlotModeChangeBusy;
  if (!waitWhileBusy([&] { return (busy.load() & kAtWork) != 0; }, wait)) return false;
  // The leaving bit is checked once after the wait, not waited for, so a leaving slot answers
  // false at once even with `wait`.
  return (busy.load() & kSlotLeaving) == 0;
}

void DriverContext::postError(std::uint32_t code) {
  if (!notifyEnabled) return;
  if (auto target = openWindow.load()) post(target, UM_DVR_ERROR, 0, code);
}

void DriverContext::postDriveList(std::uint32_t count, const DriveHandleTable& table) {
  if (!notifyEnabled || !deviceChangeFlag) return;
  auto target = openWindow.load();
  if (!target) return;
  // The receiver reads the list through an address; a copy of its own keeps it from changing
  // under the reader when the next scan rewrites the cache.
  const DriveHandleTable* copy;
  {
    std::lock_guard lock(listMutex_);
    // A ring of 64 copies indexed by the counter modulo 64: the 65th post reuses the first slot,
    // so each address stays valid for the next 63 posts. The unsigned counter wraps at a multiple
    // of 64, so the order never breaks.
    DriveHandleTable& slot = driveLists_[nextDriveList_++ % driveLists_.size()];
    slot = table;
    copy = &slot;
  }
  // Posted after the lock is dropped; the address points into the context's own ring, so it is
  // only good while the context lives.
  post(target, UM_DVR_DRIVE_LIST, count, reinterpret_cast<std::intptr_t>(copy));
}

void DriverContext::postHidList(std::uint32_t count, const std::array<DeviceHandle, kSlotCount>& handles) {
  if (!notifyEnabled || !deviceChangeFlag) return;
  auto target = openWindow.load();
  if (!target) return;
  const DeviceHandle* copy;
  {
    std::lock_guard lock(listMutex_);
    // Same ring as the drive lists; the receiver gets the address of the array's first handle.
    auto& slot = hidLists_[nextHidList_++ % hidLists_.size()];
    slot = handles;
    copy = slot.data();
  }
  post(target, UM_DVR_HID_LIST, count, reinterpret_cast<std::intptr_t>(copy));
}

void DriverContext::postButton(unsigned button, std::uint32_t pressOrRelease, std::uint32_t source) {
  if (!notifyEnabled) return;
  // The button number offsets the message: button 2 posts UM_DVR_BUTTON_FIRST + 2.
  if (auto target = buttonWindow.load()) post(target, UM_DVR_BUTTON_FIRST + button, pressOrRelease, source);
}

unsigned DriverContext::findDrive(DeviceHandle handle) const {
  // Handle 0 never matches, and slot 0 is skipped since drive numbers start at 1; the first
  // matching slot wins.
  if (handle == 0) return 0;
  for (unsigned n = 1; n < kSlotCount; ++n)
    if (cache.entries[n] == handle) return n;
  return 0;
}

int DriverContext::findHid(DeviceHandle handle) const {
  // Non-HID handles are refused before the scan, so a drive handle never matches a HID slot; slot
  // 0 is searched here.
  if (!isHidHandle(handle)) return -1;
  for (unsigned n = 0; n < kSlotCount; ++n)
    if (hids[n].deviceHandle == handle) return static_cast<int>(n);
  return -1;
}

std::array<DeviceHandle, kSlotCount> DriverContext::hidHandles(std::uint32_t* count) const {
  std::array<DeviceHandle, kSlotCount> handles{};
  std::uint32_t n = 0;
  for (unsigned i = 0; i < kSlotCount; ++i) {
    handles[i] = hids[i].deviceHandle;
    // Empty slots stay in place as zeros: the array is not packed, only counted.
    n += handles[i] != 0;
  }
  if (count) *count = n;
  return handles;
}

DeviceHandle DriverContext::newHidHandle() {
  std::uint32_t serial;
  // fetch_add returns the old value, hence the +1. Only the low 16 bits are kept and 0 is skipped:
  // a counter reaching 0x10000 yields 0, so the loop takes 0x10001 and serial 1, giving handle
  // 0x0001FF00. Serials repeat after 65535 handles.
  do serial = (hidSerial_.fetch_add(1) + 1) & 0xFFFF;
  while (serial == 0);
  return (serial << 16) | kHidHandleMark;
}

void DriverContext::startRescanTimer() {
  // Without a hook nothing is scheduled and no rescan follows.
  if (rescanTimerHook) rescanTimerHook();
}

} // namespace quenbar::zel
