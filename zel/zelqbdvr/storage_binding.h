// The driver's binding to the storage-recorder library: its entries behind an interface (the
// library loaded by name, or a fake in tests), every call guarded, retried once on a busy service
// or a silent recorder, and its results mapped to driver codes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "storage/kestrom/kestrom.h"

namespace quenbar::zel {

// The library's entries as the driver calls them. Every method returns the library's raw result.
// The loaded library looks each entry up at every call; an entry (or the library) that is
// missing throws StorageEntryMissing, which the guard turns into MCIERR_SPTI_EXCEPTION_ERROR.
class StorageLibrary {
public:
  virtual ~StorageLibrary() = default;
  virtual int checkDrive(DriveHandleTable* table) = 0; // 1 when it found drives, else 0
  virtual int getRio(DeviceHandle handle, int* kind, uint32_t* size, uint8_t* buffer) = 0;
  virtual int getZel(DeviceHandle handle, uint32_t* size, uint8_t* buffer) = 0;
  virtual int setZel(DeviceHandle handle, uint32_t size, const uint8_t* block) = 0;
  virtual int getCo(DeviceHandle handle, uint32_t* size, uint8_t* buffer) = 0;
  virtual int setCo(DeviceHandle handle, uint32_t size, const uint8_t* block) = 0;
  virtual int objectGet(const uint8_t* block, uint32_t tag, uint8_t* object) = 0;
  virtual int restoreDefault(DeviceHandle handle, uint32_t tag) = 0;
  virtual int setAuthorId(DeviceHandle handle, const char* text) = 0;
  virtual int getAuthorId(DeviceHandle handle, char* buffer) = 0;
  virtual int setSerialId(DeviceHandle handle, const char* text, int length) = 0;
  virtual int setAdminSerialId(DeviceHandle handle, const char* text, int length) = 0;
  virtual int getSerialId(DeviceHandle handle, char* buffer, int* length) = 0;
  virtual int getAdminSerialId(DeviceHandle handle, char* buffer, int* length) = 0;
  virtual int getFirmVersion(DeviceHandle handle, int* major, int* minor, uint16_t* reserved) = 0;
  virtual int setDateAndTime(DeviceHandle handle) = 0;
  virtual int changeMode2(DeviceHandle handle, int mode) = 0;
  virtual int getButtonInfo(DeviceHandle handle, ButtonInfo* info) = 0;
};

struct StorageEntryMissing {
  const char* name;
};

// "Kestrom" loaded from the suite's library folder; a library that does not load gives an object
// whose every call throws StorageEntryMissing.
std::shared_ptr<StorageLibrary> loadStorageLibrary();

// The storage result's driver code (0 stays 0).
uint32_t mapStorageResult(int result);

// Runs `call` under the guard: nullopt when it threw (a missing entry included). When it answers
// SPTIERR_SERVICE_ERROR or SPTIERR_NO_RESPONSE, `restore` puts back every in/out size word and
// the call is made once more. The raw result of the last call.
std::optional<int> guardedStorageCall(const std::function<int()>& call, const std::function<void()>& restore = {});

// guardedStorageCall with the result mapped; a throw gives MCIERR_SPTI_EXCEPTION_ERROR.
uint32_t storageCall(const std::function<int()>& call, const std::function<void()>& restore = {});

} // namespace quenbar::zel
