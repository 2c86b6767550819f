// The exports of Kestrom, the storage-recorder access library: drive detection, the recorder
// commands over the SCSI or service road, the vendor-class family's session and USB device, and
// picking an object out of a configuration block. Every export returns an SPTIERR_* code
// (kestrom_result.h) unless noted. Includable from C.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

#include "platform/base/export.h"
#include "storage/kestrom/kestrom_result.h"

#pragma pack(push, 1)
// One drive's recorder: bits 0-7 drive number (1 = A), 8-15 storage kind, 16-23 SCSI target,
// 24-31 SCSI adapter.
typedef uint32_t DeviceHandle;

// Entry n is drive n's handle (1..26 = A..Z), 0 when it holds no recorder; entry 0 is unused.
typedef struct DriveHandleTable {
  DeviceHandle entries[27];
} DriveHandleTable;

// The start of every tagged record; the payload follows.
typedef struct ZelObject {
  uint32_t tag;
  uint16_t length; // tag and length included
} ZelObject;

// The header object of a configuration block (QUEN or DEAL).
typedef struct ZelHeader {
  uint32_t tag;
  uint16_t length; // 12
  uint16_t total;  // every record of the block, header included
  uint16_t count;  // objects after the header
  uint16_t reserved;
} ZelHeader;

// The identity block: one RECO record.
typedef struct RioBlock {
  uint32_t tag;
  uint16_t length; // 376
  uint8_t payload[370];
} RioBlock;

// The recorder's buttons as it sends them; bytes 0-2 are the button bits.
typedef struct ButtonInfo {
  uint8_t bytes[8];
} ButtonInfo;

// A serial id on the recorder: its length (1..15), the characters, blanks.
typedef struct SerialIdRecord {
  uint8_t length;
  char text[15];
} SerialIdRecord;

// The vendor-class family's version words: two from the recorder, then 0.
typedef struct RT5VersionInfo {
  uint32_t words[3];
} RT5VersionInfo;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(DriveHandleTable) == 108);
static_assert(sizeof(ZelObject) == 6);
static_assert(offsetof(ZelObject, length) == 4);
static_assert(sizeof(ZelHeader) == 12);
static_assert(offsetof(ZelHeader, total) == 6);
static_assert(offsetof(ZelHeader, count) == 8);
static_assert(offsetof(ZelHeader, reserved) == 10);
static_assert(sizeof(RioBlock) == 376);
static_assert(offsetof(RioBlock, payload) == 6);
static_assert(sizeof(ButtonInfo) == 8);
static_assert(sizeof(SerialIdRecord) == 16);
static_assert(offsetof(SerialIdRecord, text) == 1);
static_assert(sizeof(RT5VersionInfo) == 12);
#endif

// Progress of a firmware upload, in percent.
typedef void (*RT5ProgressCallback)(int percent);

// The vendor-class family (results: 0, 1 not this family or wrong model, 4 busy or not open, codes).
QUENBAR_EXPORT int RT5USBOpenDevice(const char* drive);
QUENBAR_EXPORT int RT5USBOpenVenderClass(void);
QUENBAR_EXPORT int RT5GetDeviceStatus(int* state, int* mode, int* flag);
QUENBAR_EXPORT int RT5USBClose(void);
QUENBAR_EXPORT int RT5SetSystemMode(void);
QUENBAR_EXPORT int RT5UploadFirmware(const uint8_t* image1, uint32_t length1, const uint8_t* image2, uint32_t length2,
                                     uint32_t value, RT5ProgressCallback progress);
QUENBAR_EXPORT int RT5PhysicalSectorRead(uint32_t sector, uint8_t* buffer528);
QUENBAR_EXPORT int RT5LogicalSectorRead(uint32_t sector, uint8_t* buffer512);
QUENBAR_EXPORT int RT5DeviceReset(void);
QUENBAR_EXPORT int RT5GetVersionInfo(RT5VersionInfo* version, uint16_t* extra);
// 1 when the drive holds a recorder of the vendor-class family, else 0.
QUENBAR_EXPORT int RT5CheckDrive(const char* drive);
// 1 with *kind set when the drive holds an RT-family recorder (kinds 1..3), else 0.
QUENBAR_EXPORT int RTSeriesCheckDrive(const char* drive, int* kind);
QUENBAR_EXPORT int RT6SetDateAndTime(const char* drive);

// Storage recorders. The scan fills `table` (cleared first) with the handle of every drive C..Z
// that holds a recorder or a recorder's folder. A drive that cannot be asked (no node, or its
// exchanges keep failing after the retries) is no recorder but still gets its folder test. The
// result: 1 when any drive answered its identification or holds a recorder's folder, or there was
// no drive to ask; 0 only when every drive tried could not be asked and none holds the folder.
// Before any drive is asked: SPTIERR_OTHER_WIN32_ERROR for a null table or a failed wait for the
// library's token, SPTIERR_NO_RESPONSE when the token is not free in time.
QUENBAR_EXPORT int SPTICheckDrive(DriveHandleTable* table);
QUENBAR_EXPORT int SPTIGetRIO(DeviceHandle handle, int* kind, uint32_t* size, uint8_t* buffer);
QUENBAR_EXPORT int SPTIGetZEL(DeviceHandle handle, uint32_t* size, uint8_t* buffer);
QUENBAR_EXPORT int SPTISetZEL(DeviceHandle handle, uint32_t size, const uint8_t* block);
QUENBAR_EXPORT int SPTIGetCO(DeviceHandle handle, uint32_t* size, uint8_t* buffer);
QUENBAR_EXPORT int SPTISetCO(DeviceHandle handle, uint32_t size, const uint8_t* block);
QUENBAR_EXPORT int SPTISetAuthorID(DeviceHandle handle, const char* text);
// `id` receives 16 characters and a NUL.
QUENBAR_EXPORT int SPTIGetAuthorID(DeviceHandle handle, char* id);
QUENBAR_EXPORT int SPTISetSerialID(DeviceHandle handle, const char* text, int length);
// `buffer` must hold *length characters and a NUL; *length becomes the characters copied.
QUENBAR_EXPORT int SPTIGetSerialID(DeviceHandle handle, char* buffer, int* length);
QUENBAR_EXPORT int SPTISetDateAndTime(DeviceHandle handle);
QUENBAR_EXPORT int SPTIGetButtonInfo(DeviceHandle handle, ButtonInfo* info);
QUENBAR_EXPORT int SPTIChangeMode2(DeviceHandle handle, int mode);
QUENBAR_EXPORT int SPTIRestoreDefault(DeviceHandle handle, uint32_t tag);
// Copies the record `tag` of a host-order block to `object`, which must hold that tag's record.
QUENBAR_EXPORT int ZelObjectGet(const uint8_t* block, uint32_t tag, uint8_t* object);
QUENBAR_EXPORT int SPTISetAdminSerialID(DeviceHandle handle, const char* text, int length);
QUENBAR_EXPORT int SPTIGetAdminSerialID(DeviceHandle handle, char* buffer, int* length);
QUENBAR_EXPORT int SPTIGetFirmVersion(DeviceHandle handle, int* major, int* minor, uint16_t* extra);
