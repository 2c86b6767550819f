// Recorder buttons: buttonenable/buttondisable, the storage-mode poll thread, the HID slots with
// their arrival, release and output report, and the HID input thread with its hold-off.
#include "zel/zelqbdvr/buttons.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "zel/zelqbdvr/button_events.h"
#include "zel/zelqbdvr/hid_device.h"

namespace quenbar::zel {
namespace {

// Pause between two button readings of a storage-mode drive.
constexpr std::chrono::milliseconds kPollPeriod{100};
// Longest wait of one HID read; with no reports coming in, it is also the gap between chances for
// timeout() to post held changes.
constexpr std::chrono::milliseconds kReadWait{100};

std::uint32_t wParamOf(const ButtonChange& change) {
  return change.press ? UM_DVR_BUTTON_PRESS : UM_DVR_BUTTON_RELEASE;
}

// previous only advances when a reading succeeds with notification on, so any difference from the
// last posted reading goes out at the next good reading; starting from zeros, the first good
// reading posts a press for every held button.
void pollButtons(std::stop_token stop, DriverContext& ctx, DeviceHandle handle) {
  std::uint8_t previous[3] = {};
  while (!stop.stop_requested()) {
    ButtonInfo info{};
    const auto raw = guardedStorageCall([&] { return ctx.storage()->getButtonInfo(handle, &info); });
    if (raw && mapStorageResult(*raw) == 0 && ctx.notifyEnabled) {
      for (const auto& change : pollChanges(previous, info.bytes))
        ctx.postButton(change.button, wParamOf(change), UM_DVR_BUTTON_SOURCE_POLL);
      std::memcpy(previous, info.bytes, sizeof previous);
    }
    // The stop token is checked once per loop, after this pause.
    ctx.clock().sleepFor(kPollPeriod);
  }
}

// The thread holds its own shared_ptr to the device, so clearing or moving the slot does not close
// the device under a running read.
void readHidButtons(std::stop_token stop, DriverContext& ctx, std::shared_ptr<HidDevice> device,
                    std::chrono::milliseconds holdOff) {
  HidButtonFilter filter(holdOff);
  std::vector<std::uint8_t> report;
  while (!stop.stop_requested()) {
    const auto read = device->readInput(report, kReadWait);
    // Checked again after the read so a thread asked to stop posts nothing from its last read.
    if (stop.stop_requested()) break;
    std::vector<ButtonChange> changes;
    if (read == HidDevice::Read::Report) {
      changes = filter.report(pressedButtons(device->layout(), report), ctx.clock().now());
    } else if (read == HidDevice::Read::Timeout) {
      changes = filter.timeout(ctx.clock().now());
    } else {
      // The interface went away (the recorder was unplugged or went back to storage mode): no
      // read on it will work again, so the reading ends here rather than ask a dead node every
      // 100 ms until the slot is released. A later buttondisable finds the thread ended.
      break;
    }
    // The filter has already taken these changes in, so changes dropped here are not posted later.
    if (!ctx.notifyEnabled) continue;
    for (const auto& change : changes) ctx.postButton(change.button, wParamOf(change), UM_DVR_BUTTON_SOURCE_HID);
  }
}

// Leaves the slot free in hidSlotFree's sense; assigning an empty jthread to a joinable one
// requests stop and joins, which is why releaseHidSlot stops the input thread before it clears a
// slot under hidMutex.
void clearHidSlot(HidSlot& slot) {
  slot.window = win::kNoWindow;
  slot.vendorId = 0;
  slot.productId = 0;
  std::memset(slot.serial, 0, sizeof slot.serial);
  slot.mode = 0;
  slot.deviceHandle = 0;
  slot.state = kHidReserved;
  slot.commandBusy = 0;
  slot.path.clear();
  slot.device.reset();
  slot.input = std::jthread();
}

void moveHidSlot(HidSlot& to, HidSlot& from) {
  to.window = from.window;
  to.vendorId = from.vendorId;
  to.productId = from.productId;
  std::memcpy(to.serial, from.serial, sizeof to.serial);
  to.mode = from.mode;
  to.deviceHandle = from.deviceHandle;
  // Atomics cannot be copied, so their values are loaded and stored.
  to.state = from.state.load();
  to.commandBusy = from.commandBusy.load();
  to.path = std::move(from.path);
  to.device = std::move(from.device);
  // The input thread holds its device and stop token, not the slot, so it moves with it.
  to.input = std::move(from.input);
  // from.input has already been moved out, so clearing from joins nothing.
  clearHidSlot(from);
}

int findHidLocked(DriverContext& ctx, DeviceHandle handle) {
  std::lock_guard lock(ctx.hidMutex);
  return ctx.findHid(handle);
}

// A slot is free only by its ids; state, handle and window play no part.
bool hidSlotFree(const HidSlot& slot) {
  return slot.vendorId == 0 && slot.productId == 0;
}

} // namespace

void stopDrivePoll(DriverContext& ctx, unsigned drive) {
  // Index 0 is never a drive slot, since a zero from findDrive means no drive.
  if (drive == 0 || drive >= kSlotCount) return;
  auto& slot = ctx.drives[drive];
  std::uint16_t polling = kButtonsPolling;
  // Only a polling slot goes back to available; any other status is kept.
  slot.buttonStatus.compare_exchange_strong(polling, kButtonsAvailable);
  if (slot.poll.joinable()) {
    slot.poll.request_stop();
    slot.poll.join();
  }
  slot.poll = std::jthread();
}

void resetDriveSlot(DriverContext& ctx, unsigned drive) {
  if (drive == 0 || drive >= kSlotCount) return;
  // The poll thread is stopped first so it does not read a slot while it is being cleared.
  stopDrivePoll(ctx, drive);
  auto& slot = ctx.drives[drive];
  slot.kind = kEmptyKind;
  std::memset(slot.modelName, 0, sizeof slot.modelName);
  slot.vendorId = 0;
  slot.productId = 0;
  slot.usbSupportClass = 0;
  slot.buttonStatus = kButtonsNone;
  slot.commandBusy = 0;
  slot.flushBusy = 0;
}

void stopHidInput(DriverContext& ctx, unsigned slotIndex) {
  if (slotIndex >= kSlotCount) return;
  std::jthread input;
  {
    std::lock_guard lock(ctx.hidMutex);
    auto& slot = ctx.hids[slotIndex];
    int reading = kHidReading;
    // Only a reading slot drops back to present; the thread is taken out under the lock so no one
    // else can start or join it meanwhile.
    slot.state.compare_exchange_strong(reading, kHidPresent);
    input = std::move(slot.input);
  }
  // Joined outside the lock: the input thread never takes it, but the mode-change thread may.
  if (input.joinable()) {
    input.request_stop();
    input.join();
  }
}

void releaseHidSlot(DriverContext& ctx, unsigned slotIndex, bool compact) {
  if (slotIndex >= kSlotCount) return;
  stopHidInput(ctx, slotIndex);
  std::lock_guard lock(ctx.hidMutex);
  clearHidSlot(ctx.hids[slotIndex]);
  // Compaction shifts every later slot down one, e.g. releasing slot 2 moves 3 to 2, 4 to 3 and so
  // on, and the last slot ends cleared; handles move with their slots, so lookup by handle still
  // works.
  if (compact) {
    for (unsigned n = slotIndex; n + 1 < kSlotCount; ++n) moveHidSlot(ctx.hids[n], ctx.hids[n + 1]);
  }
}

bool hasFreeHidSlot(const DriverContext& ctx) {
  std::lock_guard lock(ctx.hidMutex);
  // Only the first kReservableHidSlots slots can be reserved.
  for (unsigned n = 0; n < kReservableHidSlots; ++n)
    if (hidSlotFree(ctx.hids[n])) return true;
  return false;
}

bool reserveHidSlot(DriverContext& ctx, win::WindowHandle window, std::uint16_t vendorId, std::uint16_t productId,
                    const char serial[16], std::uint8_t mode) {
  std::lock_guard lock(ctx.hidMutex);
  for (unsigned n = 0; n < kReservableHidSlots; ++n) {
    auto& slot = ctx.hids[n];
    if (!hidSlotFree(slot)) continue;
    // Clearing first drops anything left from an earlier use; a null serial leaves it all zeros.
    clearHidSlot(slot);
    slot.window = window;
    slot.vendorId = vendorId;
    slot.productId = productId;
    if (serial) std::memcpy(slot.serial, serial, sizeof slot.serial);
    slot.mode = mode;
    return true;
  }
  return false;
}

void hidArrival(DriverContext& ctx, const std::string& path) {
  // The busy bit is held for the whole arrival, including the posted list.
  ctx.scanBusy |= kBusyHidArrival;
  auto device = ctx.hid().open(path);
  bool taken = false;
  // Read before the device can be moved into a slot, as are the ids on the next line.
  const bool buttonless = device && !device->layout().hasButtons();
  const std::uint16_t vendorId = device ? device->vendorId() : 0, productId = device ? device->productId() : 0;
  {
    std::lock_guard lock(ctx.hidMutex);
    // used ends at the first free slot, the number of reservations before it; moving the device
    // into a slot empties it and ends the loop, so at most one slot takes an interface.
    unsigned used = 0;
    while (used < kReservableHidSlots && !hidSlotFree(ctx.hids[used])) ++used;
    // The newest reservation first; a slot whose interface already arrived is not taken again.
    for (unsigned n = used; device && n-- > 0;) {
      auto& slot = ctx.hids[n];
      if (slot.deviceHandle != 0 || slot.vendorId != device->vendorId() || slot.productId != device->productId())
        continue;
      slot.deviceHandle = ctx.newHidHandle();
      slot.device = std::move(device);
      slot.path = path;
      slot.state = kHidPresent;
      taken = true;
    }
    // An interface no reservation waits for is closed again (device goes out of scope).
  }
  if (taken && buttonless) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04x:%04x", vendorId, productId);
    ctx.log("the HID interface " + path + " (" + ids +
            ") has no button the driver can read in its report descriptor: it works without buttons");
  }
  // The list is posted whether or not a slot took the interface.
  std::uint32_t count = 0;
  const auto handles = ctx.hidHandles(&count);
  ctx.postHidList(count, handles);
  ctx.scanBusy &= static_cast<std::uint8_t>(~kBusyHidArrival);
}

void hidRemoval(DriverContext& ctx, const std::string& path) {
  int found = -1;
  {
    std::lock_guard lock(ctx.hidMutex);
    for (unsigned n = 0; n < kSlotCount && found < 0; ++n)
      if (ctx.hids[n].deviceHandle != 0 && ctx.hids[n].path == path) found = static_cast<int>(n);
  }
  // An unknown path changes nothing and posts no list.
  if (found < 0) return;
  ctx.scanBusy |= kBusyHidArrival;
  const auto slotIndex = static_cast<unsigned>(found);
  stopHidInput(ctx, slotIndex);
  {
    std::lock_guard lock(ctx.hidMutex);
    auto& slot = ctx.hids[slotIndex];
    // Only the arrival is undone: window, ids, serial and mode stay, so the reservation can claim
    // the interface when it arrives again.
    slot.deviceHandle = 0;
    slot.device.reset();
    slot.path.clear();
    slot.state = kHidReserved;
  }
  std::uint32_t count = 0;
  const auto handles = ctx.hidHandles(&count);
  ctx.postHidList(count, handles);
  ctx.scanBusy &= static_cast<std::uint8_t>(~kBusyHidArrival);
}

std::uint32_t writeStorageModeReport(DriverContext& ctx, unsigned slotIndex) {
  std::shared_ptr<HidDevice> device;
  {
    std::lock_guard lock(ctx.hidMutex);
    // The shared_ptr is copied under the lock and the write happens outside it.
    if (slotIndex < kSlotCount) device = ctx.hids[slotIndex].device;
  }
  // An index out of range and a slot without an arrived interface both give MCIERR_INVALID_HANDLE.
  if (!device) return MCIERR_INVALID_HANDLE;
  static constexpr std::uint8_t kStorageMode[9] = {0x00, 0xE2, 0x02, 0, 0, 0, 0, 0, 0};
  return device->writeOutput(kStorageMode) ? 0 : MCIERR_DEVICE_NOT_READY;
}

std::uint32_t buttonEnable(DriverContext& ctx, const CommandCall& call) {
  const DeviceHandle handle = call.handle();
  // Drive slots are looked up first; a handle is tried as a HID handle only when no drive has it.
  const unsigned drive = handle != 0 ? ctx.findDrive(handle) : 0;
  const int hid = handle != 0 && drive == 0 ? findHidLocked(ctx, handle) : -1;
  if (drive == 0 && hid < 0) return MCIERR_INVALID_HANDLE;
  auto& busy = drive != 0 ? ctx.drives[drive].commandBusy : ctx.hids[static_cast<unsigned>(hid)].commandBusy;
  // The found slot's busy flag is waited on before anything changes.
  if (!ctx.waitForSlot(busy, call.wait())) return MCIERR_DEVICE_BUSY;
  if (call.callback() == win::kNoWindow) return MCIERR_MISSING_PARAM;
  // One window gets the button messages of every device; each enable replaces it.
  ctx.buttonWindow = call.callback();

  if (drive != 0) {
    auto& slot = ctx.drives[drive];
    const std::uint16_t status = slot.buttonStatus;
    // Enabling twice is harmless: a running poll is left as it is.
    if (status == kButtonsPolling) return 0;
    if (status != kButtonsAvailable) return MCIERR_DEVICE_NOT_SUPPORTED;
    slot.poll = std::jthread(pollButtons, std::ref(ctx), handle);
    slot.buttonStatus = kButtonsPolling;
    return 0;
  }
  std::lock_guard lock(ctx.hidMutex);
  auto& slot = ctx.hids[static_cast<unsigned>(hid)];
  const int state = slot.state;
  if (state == kHidReading) return 0;
  if (state != kHidPresent || !slot.device) return MCIERR_DEVICE_NOT_SUPPORTED;
  // recendDelay picks the 200 ms record-end hold-off; without it every report posts at once.
  const auto holdOff = ctx.recendDelay ? kHidHoldOff : std::chrono::milliseconds(0);
  slot.input = std::jthread(readHidButtons, std::ref(ctx), slot.device, holdOff);
  slot.state = kHidReading;
  return 0;
}

std::uint32_t buttonDisable(DriverContext& ctx, const CommandCall& call) {
  const DeviceHandle handle = call.handle();
  const unsigned drive = handle != 0 ? ctx.findDrive(handle) : 0;
  const int hid = handle != 0 && drive == 0 ? findHidLocked(ctx, handle) : -1;
  if (drive == 0 && hid < 0) return MCIERR_INVALID_HANDLE;
  auto& busy = drive != 0 ? ctx.drives[drive].commandBusy : ctx.hids[static_cast<unsigned>(hid)].commandBusy;
  if (!ctx.waitForSlot(busy, call.wait())) return MCIERR_DEVICE_BUSY;

  if (drive != 0) {
    const std::uint16_t status = ctx.drives[drive].buttonStatus;
    if (status == kButtonsPolling) stopDrivePoll(ctx, drive);
    // Any status but kButtonsNone counts as success, whether or not a poll was running.
    return status == kButtonsNone ? MCIERR_DEVICE_NOT_SUPPORTED : 0;
  }
  // Reading and present both succeed, with the reader stopped only when one runs; a reserved slot
  // without an interface gives MCIERR_DEVICE_NOT_SUPPORTED.
  const int state = ctx.hids[static_cast<unsigned>(hid)].state;
  if (state == kHidReading) stopHidInput(ctx, static_cast<unsigned>(hid));
  return state == kHidReading || state == kHidPresent ? 0 : MCIERR_DEVICE_NOT_SUPPORTED;
}

void resetAllSlots(DriverContext& ctx) {
  for (unsigned drive = 1; drive < kSlotCount; ++drive) resetDriveSlot(ctx, drive);
  // Drives start at 1, HID slots at 0, and HID slots are released in place without compaction.
  for (unsigned slot = 0; slot < kSlotCount; ++slot) releaseHidSlot(ctx, slot, false);
}

} // namespace quenbar::zel
