// The storage library loaded by name with its entries looked up at every call, the guard with its
// one retry, and the map of its results.
#include "zel/zelqbdvr/storage_binding.h"

#include "platform/dll/library.h"
#include "zel/zelapi/zel_mci.h"

namespace quenbar::zel {
namespace {

// Each override resolves its library entry by name through entry() at the moment of the call,
// casts it to the pointer type of the matching declaration in the library header, and forwards its
// arguments unchanged. It returns the raw int. Nothing is cached between calls, so a module that
// failed to load is only noticed when an entry is first needed.
class LoadedStorage final : public StorageLibrary {
public:
  // The module stays mapped after the driver lets go of it at close: the library keeps state for
  // the life of the process (its table of named mutexes), which must not vanish under it. A later
  // open binds the same module again.
  LoadedStorage() : module_(dll::loadLibrary("Kestrom")) {}

  // decltype of the header's declaration fixes the cast type, so a change to an entry's signature
  // in the header changes the call here at compile time.
  int checkDrive(DriveHandleTable* table) override { return entry<decltype(&SPTICheckDrive)>("SPTICheckDrive")(table); }
  int getRio(DeviceHandle h, int* kind, uint32_t* size, uint8_t* buffer) override {
    return entry<decltype(&SPTIGetRIO)>("SPTIGetRIO")(h, kind, size, buffer);
  }
  int getZel(DeviceHandle h, uint32_t* size, uint8_t* buffer) override {
    return entry<decltype(&SPTIGetZEL)>("SPTIGetZEL")(h, size, buffer);
  }
  int setZel(DeviceHandle h, uint32_t size, const uint8_t* block) override {
    return entry<decltype(&SPTISetZEL)>("SPTISetZEL")(h, size, block);
  }
  int getCo(DeviceHandle h, uint32_t* size, uint8_t* buffer) override {
    return entry<decltype(&SPTIGetCO)>("SPTIGetCO")(h, size, buffer);
  }
  int setCo(DeviceHandle h, uint32_t size, const uint8_t* block) override {
    return entry<decltype(&SPTISetCO)>("SPTISetCO")(h, size, block);
  }
  int objectGet(const uint8_t* block, uint32_t tag, uint8_t* object) override {
    return entry<decltype(&ZelObjectGet)>("ZelObjectGet")(block, tag, object);
  }
  int restoreDefault(DeviceHandle h, uint32_t tag) override {
    return entry<decltype(&SPTIRestoreDefault)>("SPTIRestoreDefault")(h, tag);
  }
  int setAuthorId(DeviceHandle h, const char* text) override {
    return entry<decltype(&SPTISetAuthorID)>("SPTISetAuthorID")(h, text);
  }
  int getAuthorId(DeviceHandle h, char* buffer) override {
    return entry<decltype(&SPTIGetAuthorID)>("SPTIGetAuthorID")(h, buffer);
  }
  int setSerialId(DeviceHandle h, const char* text, int length) override {
    return entry<decltype(&SPTISetSerialID)>("SPTISetSerialID")(h, text, length);
  }
  int setAdminSerialId(DeviceHandle h, const char* text, int length) override {
    return entry<decltype(&SPTISetAdminSerialID)>("SPTISetAdminSerialID")(h, text, length);
  }
  int getSerialId(DeviceHandle h, char* buffer, int* length) override {
    return entry<decltype(&SPTIGetSerialID)>("SPTIGetSerialID")(h, buffer, length);
  }
  int getAdminSerialId(DeviceHandle h, char* buffer, int* length) override {
    return entry<decltype(&SPTIGetAdminSerialID)>("SPTIGetAdminSerialID")(h, buffer, length);
  }
  int getFirmVersion(DeviceHandle h, int* major, int* minor, uint16_t* reserved) override {
    return entry<decltype(&SPTIGetFirmVersion)>("SPTIGetFirmVersion")(h, major, minor, reserved);
  }
  int setDateAndTime(DeviceHandle h) override { return entry<decltype(&SPTISetDateAndTime)>("SPTISetDateAndTime")(h); }
  int changeMode2(DeviceHandle h, int mode) override {
    return entry<decltype(&SPTIChangeMode2)>("SPTIChangeMode2")(h, mode);
  }
  int getButtonInfo(DeviceHandle h, ButtonInfo* info) override {
    return entry<decltype(&SPTIGetButtonInfo)>("SPTIGetButtonInfo")(h, info);
  }

private:
  // Returns the entry as the requested function-pointer type, or throws StorageEntryMissing
  // carrying the name. The name is a string literal at every call site, so it stays valid for as
  // long as the exception is held. guardedStorageCall catches it with catch (...).
  template <typename Fn> Fn entry(const char* name) const {
    void* address = module_ ? dll::findSymbol(module_, name) : nullptr;
    if (!address) throw StorageEntryMissing{name};
    return reinterpret_cast<Fn>(address);
  }

  // Module handle from loading the library; it may be null. entry() checks it before every symbol
  // lookup.
  void* module_;
};

} // namespace

std::shared_ptr<StorageLibrary> loadStorageLibrary() {
  return std::make_shared<LoadedStorage>();
}

// Keeps 0 as 0 and translates each listed library code into its driver code; any value not listed
// becomes MCIERR_SPTI_COMMAND. A raw 255 gives MCIERR_SPTI_EXCEPTION_ERROR, the same code
// storageCall returns when the call threw.
uint32_t mapStorageResult(int result) {
  switch (result) {
  case 0: return 0;
  case SPTIERR_NO_DEVICE: return MCIERR_SPTI_NO_DEVICE;
  case SPTIERR_NO_RESPONSE: return MCIERR_SPTI_NO_RESPONSE;
  case SPTIERR_TRANS_ERROR: return MCIERR_SPTI_TRANS_ERROR;
  case SPTIERR_SERVICE_ERROR: return MCIERR_SPTI_SERVICE_ERROR;
  case 255: return MCIERR_SPTI_EXCEPTION_ERROR;
  case SPTIERR_BAD_ID: return MCIERR_SPTI_BAD_ID;
  case SPTIERR_BAD_LENGTH: return MCIERR_SPTI_BAD_LENGTH;
  // 514 falls through, so it reports the same driver code as SPTIERR_DEVICE_NOT_SUPPORTED.
  case 514:
  case SPTIERR_DEVICE_NOT_SUPPORTED: return MCIERR_SPTI_DEVICE_NOT_SUPPORTED;
  case SPTIERR_INSUFFICIENT_BUFFER: return MCIERR_SPTI_INSUFFICIENT_BUFFER;
  case SPTIERR_DATAFORMAT_ERROR: return MCIERR_SPTI_DATAFORMAT_ERROR;
  case SPTIERR_ZEL_NO_OBJECT: return MCIERR_ZEL_NO_OBJECT;
  case SPTIERR_ZEL_NO_HEADER: return MCIERR_ZEL_NO_HEADER;
  case SPTIERR_OTHER_WIN32_ERROR: return MCIERR_SPTI_OTHER_WIN32_ERROR;
  default: return MCIERR_SPTI_COMMAND;
  }
}

// At most two calls are made: a first answer other than the two retryable codes is returned as is.
// The second answer is returned whatever it is, even if it is retryable again. A throw from either
// call, or from restore, ends in nullopt. Example: SPTIERR_SERVICE_ERROR followed by 0 returns 0.
std::optional<int> guardedStorageCall(const std::function<int()>& call, const std::function<void()>& restore) {
  try {
    int result = call();
    if (result == SPTIERR_SERVICE_ERROR || result == SPTIERR_NO_RESPONSE) {
      // The first call may have rewritten in/out size words; modeChangeSequence, for instance,
      // zeroes the serial and sets length back to 15 here. An empty restore is skipped.
      if (restore) restore();
      result = call();
    }
    return result;
  } catch (...) {
    return std::nullopt;
  }
}

// Folds both outcomes into one driver code: a throw gives the exception code, anything else goes
// through mapStorageResult.
uint32_t storageCall(const std::function<int()>& call, const std::function<void()>& restore) {
  auto result = guardedStorageCall(call, restore);
  return result ? mapStorageResult(*result) : MCIERR_SPTI_EXCEPTION_ERROR;
}

} // namespace quenbar::zel
