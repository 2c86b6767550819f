// The C exports of Kestrom over one process-wide library instance, created at the first call and
// closed when the library is unloaded. No exception crosses the boundary: an allocation failure
// is SPTIERR_OTHER_WIN32_ERROR, as a system without memory was.
#include <new>

#include "storage/kestrom/kestrom.h"
#include "storage/kestrom/library.h"
#include "storage/kestrom/records.h"

namespace quenbar::kestrom {
namespace {

// Built on the first call, and only once even when first calls race. If the constructor throws,
// nothing is kept and the next call tries again.
Library& library() {
  static Library instance(processEnvironment());
  return instance;
}

// library() is called inside the try, so a failing construction is caught as well and reported as
// the catch-all code, like any exception from the export's own work.
template <typename Fn> int guarded(Fn&& fn) noexcept {
  try {
    // fn receives the shared instance, and its int result is passed straight back.
    return fn(library());
  } catch (...) {
    return SPTIERR_OTHER_WIN32_ERROR;
  }
}

} // namespace
} // namespace quenbar::kestrom

using quenbar::kestrom::guarded;
using quenbar::kestrom::Library;

// Each export forwards to one Library member. The lambda captures the arguments by reference,
// which is enough because it runs before the export returns.
QUENBAR_EXPORT int RT5USBOpenDevice(const char* drive) {
  return guarded([&](Library& l) { return l.rt5OpenDevice(drive); });
}
QUENBAR_EXPORT int RT5USBOpenVenderClass(void) {
  return guarded([&](Library& l) { return l.rt5OpenVendorClass(); });
}
QUENBAR_EXPORT int RT5GetDeviceStatus(int* state, int* mode, int* flag) {
  return guarded([&](Library& l) { return l.rt5GetDeviceStatus(state, mode, flag); });
}
QUENBAR_EXPORT int RT5USBClose(void) {
  return guarded([&](Library& l) { return l.rt5Close(); });
}
QUENBAR_EXPORT int RT5SetSystemMode(void) {
  return guarded([&](Library& l) { return l.rt5SetSystemMode(); });
}
// Both images, the value and the progress callback go to rt5UploadFirmware unchanged.
QUENBAR_EXPORT int RT5UploadFirmware(const uint8_t* image1, uint32_t length1, const uint8_t* image2, uint32_t length2,
                                     uint32_t value, RT5ProgressCallback progress) {
  return guarded([&](Library& l) { return l.rt5UploadFirmware(image1, length1, image2, length2, value, progress); });
}
// The physical read passes true with a 528-byte buffer; the logical read below passes false with a
// 512-byte one.
QUENBAR_EXPORT int RT5PhysicalSectorRead(uint32_t sector, uint8_t* buffer528) {
  return guarded([&](Library& l) { return l.rt5SectorRead(true, sector, buffer528); });
}
QUENBAR_EXPORT int RT5LogicalSectorRead(uint32_t sector, uint8_t* buffer512) {
  return guarded([&](Library& l) { return l.rt5SectorRead(false, sector, buffer512); });
}
QUENBAR_EXPORT int RT5DeviceReset(void) {
  return guarded([&](Library& l) { return l.rt5DeviceReset(); });
}
QUENBAR_EXPORT int RT5GetVersionInfo(RT5VersionInfo* version, uint16_t* extra) {
  return guarded([&](Library& l) { return l.rt5GetVersionInfo(version, extra); });
}
QUENBAR_EXPORT int RT5CheckDrive(const char* drive) {
  return guarded([&](Library& l) { return l.rt5CheckDrive(drive); });
}
// kind is handed straight through; apart from SPTIGetRIO, the exports add no handling beyond
// guarded.
QUENBAR_EXPORT int RTSeriesCheckDrive(const char* drive, int* kind) {
  return guarded([&](Library& l) { return l.rtSeriesCheckDrive(drive, kind); });
}
QUENBAR_EXPORT int RT6SetDateAndTime(const char* drive) {
  return guarded([&](Library& l) { return l.rt6SetDateAndTime(drive); });
}
QUENBAR_EXPORT int SPTICheckDrive(DriveHandleTable* table) {
  return guarded([&](Library& l) { return l.checkDrive(table); });
}
QUENBAR_EXPORT int SPTIGetRIO(DeviceHandle handle, int* kind, uint32_t* size, uint8_t* buffer) {
  // Any nonzero result, including an exception caught by guarded, sets *kind to -1 when kind is
  // not null; on success kind is left as getRio set it.
  const int result = guarded([&](Library& l) { return l.getRio(handle, kind, size, buffer); });
  if (result != 0 && kind != nullptr) *kind = -1;
  return result;
}
QUENBAR_EXPORT int SPTIGetZEL(DeviceHandle handle, uint32_t* size, uint8_t* buffer) {
  return guarded([&](Library& l) { return l.getZel(handle, size, buffer); });
}
QUENBAR_EXPORT int SPTISetZEL(DeviceHandle handle, uint32_t size, const uint8_t* block) {
  return guarded([&](Library& l) { return l.setZel(handle, size, block); });
}
QUENBAR_EXPORT int SPTIGetCO(DeviceHandle handle, uint32_t* size, uint8_t* buffer) {
  return guarded([&](Library& l) { return l.getCo(handle, size, buffer); });
}
QUENBAR_EXPORT int SPTISetCO(DeviceHandle handle, uint32_t size, const uint8_t* block) {
  return guarded([&](Library& l) { return l.setCo(handle, size, block); });
}
QUENBAR_EXPORT int SPTISetAuthorID(DeviceHandle handle, const char* text) {
  return guarded([&](Library& l) { return l.setAuthorId(handle, text); });
}
QUENBAR_EXPORT int SPTIGetAuthorID(DeviceHandle handle, char* id) {
  return guarded([&](Library& l) { return l.getAuthorId(handle, id); });
}
QUENBAR_EXPORT int SPTISetSerialID(DeviceHandle handle, const char* text, int length) {
  // The last argument 0 selects the ordinary serial id; the admin exports below pass 1 to the same
  // members.
  return guarded([&](Library& l) { return l.setSerialId(handle, text, length, 0); });
}
QUENBAR_EXPORT int SPTIGetSerialID(DeviceHandle handle, char* buffer, int* length) {
  return guarded([&](Library& l) { return l.getSerialId(handle, buffer, length, 0); });
}
QUENBAR_EXPORT int SPTISetDateAndTime(DeviceHandle handle) {
  return guarded([&](Library& l) { return l.setDateAndTime(handle); });
}
QUENBAR_EXPORT int SPTIGetButtonInfo(DeviceHandle handle, ButtonInfo* info) {
  return guarded([&](Library& l) { return l.getButtonInfo(handle, info); });
}
QUENBAR_EXPORT int SPTIChangeMode2(DeviceHandle handle, int mode) {
  return guarded([&](Library& l) { return l.changeMode2(handle, mode); });
}
QUENBAR_EXPORT int SPTIRestoreDefault(DeviceHandle handle, uint32_t tag) {
  return guarded([&](Library& l) { return l.restoreDefault(handle, tag); });
}
QUENBAR_EXPORT int SPTISetAdminSerialID(DeviceHandle handle, const char* text, int length) {
  // Same member as SPTISetSerialID, with 1 as the last argument.
  return guarded([&](Library& l) { return l.setSerialId(handle, text, length, 1); });
}
QUENBAR_EXPORT int SPTIGetAdminSerialID(DeviceHandle handle, char* buffer, int* length) {
  // Same member as SPTIGetSerialID, with 1 as the last argument.
  return guarded([&](Library& l) { return l.getSerialId(handle, buffer, length, 1); });
}
QUENBAR_EXPORT int SPTIGetFirmVersion(DeviceHandle handle, int* major, int* minor, uint16_t* extra) {
  return guarded([&](Library& l) { return l.getFirmVersion(handle, major, minor, extra); });
}

// A pure function of the caller's memory: no library state, no token.
QUENBAR_EXPORT int ZelObjectGet(const uint8_t* block, uint32_t tag, uint8_t* object) {
  // Bypasses guarded, so this call never creates the library instance.
  return quenbar::kestrom::zelObjectGetUnsized(block, tag, object);
}
