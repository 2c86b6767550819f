// The drive slots and the cached drive table: the table reset, the drive scan with its three
// cached steps (drive check, identity, serial), the volume removal and the console-session change.
#include "zel/zelqbdvr/device_tables.h"

#include <cstring>

#include "zel/zelqbdvr/buttons.h"
#include "zel/zelqbdvr/drive_cache.h"

namespace quenbar::zel {
namespace {

constexpr std::uint32_t kTagButn = 0x4255544E; // "BUTN"
constexpr std::uint32_t kRioSize = 376;
constexpr std::uint32_t kCoSize = 512;
constexpr std::uint32_t kUnknownKind = 0xFFFFFFFF;
constexpr unsigned kSerialCapacity = 15;

constexpr const char* kIdentityValues[] = {"DevType",   "ModelName",       "VenderID",
                                           "ProductID", "UsbSupportClass", "ButtonStatus"};
constexpr const char* kSerialValues[] = {"SerialID", "SerialLength"};

// The scan keeps its first failure: a later success must not hide an earlier drive's error.
struct FirstError {
  std::uint32_t code = 0;
  void note(std::uint32_t result) {
    if (code == 0) code = result;
  }
};

std::uint32_t countDrives(const DriveHandleTable& table) {
  std::uint32_t count = 0;
  for (unsigned n = 1; n < kSlotCount; ++n)
    if ((table.entries[n] & 0xFF) != 0) ++count;
  return count;
}

std::uint16_t readU16(const std::uint8_t* bytes) {
  std::uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The drive's registry reset: no recorder, nothing known about it. Owners only.
void resetDriveKey(const DriverContext& ctx, unsigned drive) {
  // A drive without a key has nothing to forget: a missing value reads as the reset one.
  const auto key = existingDriveKey(ctx, drive, keys::Access::Write);
  if (!key.valid()) return;
  key.setDword("DeviceHandle", 0);
  for (const char* name : kIdentityValues) key.deleteValue(name);
  for (const char* name : kSerialValues) key.deleteValue(name);
}

// Scan step 3 (and the removal's check on the old systems): 0 or the error; *found the check's result.
std::uint32_t checkDrives(DriverContext& ctx, unsigned resetFrom, unsigned resetTo, bool writeStatus,
                          DriveHandleTable& table, bool* found, bool* stepFailed) {
  CacheStep step(ctx, kHandleMutex);
  *stepFailed = step.role() == CacheRole::Failed;
  if (*stepFailed) return MCIERR_OTHER_WIN32_ERROR;
  table = {};
  if (step.role() == CacheRole::Reader) {
    const auto key = existingCacheKey(ctx);
    std::uint32_t checkDrive = 0;
    std::uint32_t errCode = MCIERR_SPTI_COMMAND;
    readDword(key, "CheckDrive", checkDrive);
    readDword(key, "ErrCode", errCode);
    *found = checkDrive == 1;
    if (*found)
      for (unsigned n = 1; n < kSlotCount; ++n) readDword(existingDriveKey(ctx, n), "DeviceHandle", table.entries[n]);
    return errCode;
  }

  for (unsigned n = resetFrom; n <= resetTo; ++n) resetDriveKey(ctx, n);
  std::uint32_t error = 0;
  int result = 0;
  for (int attempt = 0; attempt < 2 && result != 1 && error == 0; ++attempt) {
    table = {};
    const auto raw = guardedStorageCall([&] { return ctx.storage()->checkDrive(&table); });
    if (!raw)
      error = MCIERR_SPTI_EXCEPTION_ERROR;
    else
      result = *raw;
  }
  if (result != 1) {
    table = {};
    if (error == 0) error = MCIERR_SPTI_TRANS_ERROR;
  }
  *found = result == 1;
  if (writeStatus) {
    const auto key = openCacheKey(ctx);
    if (key.valid()) {
      key.setDword("CheckDrive", *found ? 1 : 0);
      key.setDword("ErrCode", error);
    }
  }
  if (*found)
    for (unsigned n = 1; n < kSlotCount; ++n) {
      // A drive without a key already reads as no recorder; only recorders need one made.
      const auto key = table.entries[n] != 0 ? openDriveKey(ctx, n) : existingDriveKey(ctx, n, keys::Access::Write);
      if (key.valid()) key.setDword("DeviceHandle", table.entries[n]);
    }
  return error;
}

// Scan step 7 for one drive, as the owner: the slot from the recorder, then the slot to the key.
void readIdentity(DriverContext& ctx, unsigned drive, DeviceHandle handle, FirstError& error) {
  auto& slot = ctx.drives[drive];
  RioBlock rio{};
  int kind = static_cast<int>(kUnknownKind);
  std::uint32_t size = kRioSize;
  const auto rioCode =
      storageCall([&] { return ctx.storage()->getRio(handle, &kind, &size, reinterpret_cast<std::uint8_t*>(&rio)); },
                  [&] {
                    kind = static_cast<int>(kUnknownKind);
                    size = kRioSize;
                  });
  error.note(rioCode);
  std::uint16_t buttons = kButtonsNone;
  if (rioCode == 0) {
    slot.kind = static_cast<std::uint8_t>(kind);
    if (kind == DVRKIND_GENERIC) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&rio);
      std::memcpy(slot.modelName, bytes + 12, sizeof slot.modelName);
      slot.usbSupportClass = bytes[29];
      slot.vendorId = readU16(bytes + 30);
      slot.productId = readU16(bytes + 34);
      if (bytes[53] == 0) {
        std::uint8_t co[kCoSize] = {};
        std::uint32_t coSize = kCoSize;
        const auto coCode =
            storageCall([&] { return ctx.storage()->getCo(handle, &coSize, co); }, [&] { coSize = kCoSize; });
        error.note(coCode);
        if (coCode == 0) {
          std::uint8_t object[kCoSize] = {};
          const auto raw = guardedStorageCall([&] { return ctx.storage()->objectGet(co, kTagButn, object); });
          if (!raw) {
            error.note(MCIERR_SPTI_EXCEPTION_ERROR);
          } else if (*raw == 0) {
            buttons = kButtonsAvailable;
          } else if (*raw != SPTIERR_ZEL_NO_OBJECT) {
            // A recorder without the object simply has no buttons; anything else is a failure.
            error.note(mapStorageResult(*raw));
          }
        }
      }
    }
  }
  slot.buttonStatus = buttons;

  const auto key = openDriveKey(ctx, drive);
  if (!key.valid()) return;
  key.setBinary("DevType", std::span<const std::uint8_t>(&slot.kind, 1));
  char model[9] = {};
  std::memcpy(model, slot.modelName, sizeof slot.modelName);
  key.setValue("ModelName", keys::ValueType::Sz,
               std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(model), 9));
  key.setDword("VenderID", slot.vendorId);
  key.setDword("ProductID", slot.productId);
  key.setBinary("UsbSupportClass", std::span<const std::uint8_t>(&slot.usbSupportClass, 1));
  key.setDword("ButtonStatus", slot.buttonStatus);
}

// Scan step 7 for one drive, as a reader. Values of another type count as absent; the model name
// is bounded by the slot, whatever another process of the user left in the key.
void loadIdentity(DriverContext& ctx, unsigned drive) {
  auto& slot = ctx.drives[drive];
  const auto key = existingDriveKey(ctx, drive);
  readByte(key, "DevType", slot.kind);
  std::string model;
  if (key.valid() && key.readString("ModelName", model) == keys::kErrorSuccess)
    std::memcpy(slot.modelName, model.data(), std::min(model.size(), sizeof slot.modelName));
  std::uint32_t value = slot.vendorId;
  readDword(key, "VenderID", value);
  slot.vendorId = static_cast<std::uint16_t>(value);
  value = slot.productId;
  readDword(key, "ProductID", value);
  slot.productId = static_cast<std::uint16_t>(value);
  readByte(key, "UsbSupportClass", slot.usbSupportClass);
  value = slot.buttonStatus;
  readDword(key, "ButtonStatus", value);
  slot.buttonStatus = static_cast<std::uint16_t>(value == kButtonsPolling ? kButtonsAvailable : value);
}

// The serial cache for one drive handle: 0 or the error.
std::uint32_t cacheSerial(DriverContext& ctx, unsigned drive, DeviceHandle handle) {
  if (handle == 0) return 0;
  ctx.scanBusy |= kBusySerialRead;
  char serial[16] = {};
  std::uint32_t error = 0;
  {
    CacheStep step(ctx, kSerialMutex);
    if (step.role() == CacheRole::Failed) {
      error = MCIERR_OTHER_WIN32_ERROR;
    } else if (step.role() == CacheRole::Owner) {
      int length = kSerialCapacity;
      error = storageCall([&] { return ctx.storage()->getSerialId(handle, serial, &length); },
                          [&] {
                            std::memset(serial, 0, sizeof serial);
                            length = kSerialCapacity;
                          });
      // The vendor-class kinds and a card in a reader have no serial id: the library refuses the
      // read for them, which is an empty serial, not a failed scan.
      if (error == MCIERR_SPTI_DEVICE_NOT_SUPPORTED) {
        error = 0;
        length = 0;
      }
      if (error == 0) {
        const auto used = static_cast<std::uint8_t>(std::clamp(length, 0, static_cast<int>(kSerialCapacity)));
        std::memset(serial + used, 0, sizeof serial - used);
        const auto key = openDriveKey(ctx, drive);
        if (key.valid()) {
          key.setValue("SerialID", keys::ValueType::Sz,
                       std::span<const std::uint8_t>(reinterpret_cast<std::uint8_t*>(serial), used));
          key.setBinary("SerialLength", std::span<const std::uint8_t>(&used, 1));
        }
      }
    } else {
      const auto key = existingDriveKey(ctx, drive);
      std::uint8_t length = 0;
      readByte(key, "SerialLength", length);
      length = std::min<std::uint8_t>(length, kSerialCapacity);
      std::uint8_t bytes[kSerialCapacity] = {};
      std::uint32_t size = length;
      keys::ValueType type{};
      if (key.valid() && length > 0 && key.queryValue("SerialID", &type, bytes, &size) == keys::kErrorSuccess &&
          type == keys::ValueType::Sz)
        std::memcpy(serial, bytes, std::min<std::uint32_t>(size, length));
    }
  }
  if (error == 0) {
    // A recorder back from HID mode is a drive again: its HID slot goes.
    for (unsigned n = 0; n < kReservableHidSlots;) {
      bool match;
      {
        std::lock_guard lock(ctx.hidMutex);
        const auto& slot = ctx.hids[n];
        match = serial[0] != 0 && (slot.vendorId != 0 || slot.productId != 0) &&
                std::strncmp(slot.serial, serial, sizeof slot.serial) == 0;
      }
      if (match)
        releaseHidSlot(ctx, n, true);
      else
        ++n;
    }
    std::uint32_t count = 0;
    const auto handles = ctx.hidHandles(&count);
    ctx.postHidList(count, handles);
  }
  ctx.scanBusy &= static_cast<std::uint8_t>(~kBusySerialRead);
  if (error != 0) ctx.postError(error);
  return error;
}

} // namespace

std::uint32_t resetDeviceTables(DriverContext& ctx) {
  ctx.cache = {};
  if (!ctx.keepHid)
    for (unsigned n = 0; n < kSlotCount; ++n) releaseHidSlot(ctx, n, false);
  for (unsigned drive = 1; drive < kSlotCount; ++drive) resetDriveSlot(ctx, drive);
  const auto result = scanDrives(ctx, 0);
  std::uint32_t count = 0;
  const auto handles = ctx.hidHandles(&count);
  ctx.postHidList(count, handles);
  return result;
}

std::uint32_t scanDrives(DriverContext& ctx, unsigned drive) {
  if (drive >= kSlotCount) return MCIERR_INVALID_HANDLE;
  const unsigned first = drive == 0 ? 1 : drive;
  const unsigned last = drive == 0 ? kSlotCount - 1 : drive;
  ctx.scanBusy |= kBusyScan;
  FirstError error;

  for (unsigned n = first; n <= last; ++n) {
    resetDriveSlot(ctx, n);
    ctx.cache.entries[n] = 0;
  }

  DriveHandleTable table{};
  bool found = false;
  bool stepFailed = false;
  error.note(checkDrives(ctx, first, last, true, table, &found, &stepFailed));
  if (found) {
    bool changed = false;
    for (unsigned n = 1; n < kSlotCount; ++n) {
      if (ctx.cache.entries[n] != table.entries[n]) changed = true;
      ctx.cache.entries[n] = table.entries[n];
    }
    const std::uint32_t count = countDrives(ctx.cache);
    if (ctx.keepHid.exchange(false)) ctx.postDriveList(0, DriveHandleTable{});
    if (changed || drive == 0) ctx.postDriveList(count, ctx.cache);

    // The identity step's mark goes before the serial step's is taken.
    bool identified = false;
    {
      CacheStep step(ctx, kInfoMutex);
      identified = step.role() != CacheRole::Failed;
      if (!identified) error.note(MCIERR_OTHER_WIN32_ERROR);
      for (unsigned n = first; identified && n <= last; ++n) {
        const DeviceHandle handle = ctx.cache.entries[n];
        if (handle == 0) continue;
        if (step.role() == CacheRole::Owner)
          readIdentity(ctx, n, handle, error);
        else
          loadIdentity(ctx, n);
      }
    }
    if (identified)
      for (unsigned n = first; n <= last; ++n) error.note(cacheSerial(ctx, n, ctx.cache.entries[n]));
  }

  ctx.scanBusy &= static_cast<std::uint8_t>(~kBusyScan);
  for (unsigned n = first; n <= last; ++n)
    ctx.drives[n].commandBusy &= static_cast<std::uint8_t>(~(kSlotModeChangeBusy | kSlotLeaving));
  if (error.code != 0) ctx.postError(error.code);
  return error.code;
}

void removeVolume(DriverContext& ctx, unsigned drive) {
  if (drive == 0 || drive >= kSlotCount) return;
  ctx.scanBusy |= kBusyRemoval;
  const DriveHandleTable before = ctx.cache;
  std::uint32_t error = 0;
  bool ended = false;
  if (ctx.osClass() == 1 || ctx.osClass() == 3) {
    // These systems may report a removal before the drive is really gone: ask again.
    DriveHandleTable table{};
    bool found = false;
    bool stepFailed = false;
    error = checkDrives(ctx, drive, drive - 1, false, table, &found, &stepFailed);
    if (error != MCIERR_SPTI_EXCEPTION_ERROR) error = 0; // a check that finds nothing is no error here
    if (stepFailed) {
      error = 0;
      ended = true;
    } else {
      ctx.cache = table;
    }
  }
  if (!ended) {
    resetDriveSlot(ctx, drive);
    ctx.cache.entries[drive] = 0;
    {
      // Only the process that holds the mark writes the shared values.
      CacheStep step(ctx, kHandleMutex);
      if (step.role() == CacheRole::Owner) resetDriveKey(ctx, drive);
    }
    if (std::memcmp(&before, &ctx.cache, sizeof before) != 0) ctx.postDriveList(countDrives(ctx.cache), ctx.cache);
  }
  ctx.scanBusy &= static_cast<std::uint8_t>(~kBusyRemoval);
  if (error != 0) ctx.postError(error);
}

void onConsoleSession(DriverContext& ctx, os::SessionEvent event) {
  if (event == os::SessionEvent::ConsoleDisconnect) {
    ctx.background = true;
    if (ctx.deviceChangeRunning) {
      std::lock_guard lock(ctx.deviceWork);
      for (unsigned drive = 1; drive < kSlotCount; ++drive) stopDrivePoll(ctx, drive);
    }
  } else if (event == os::SessionEvent::ConsoleConnect) {
    ctx.background = false;
    if (ctx.deviceChangeRunning) {
      ctx.keepHid = true;
      ctx.startRescanTimer();
    }
  }
}

} // namespace quenbar::zel
