// Records of the DSS-family recorder library that cross its C exports, byte-packed as the
// recorder's driver sends them. DeviceInfo and TransferInfo are BKUSB's (bkusb_records.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/bkusb_records.h"

#pragma pack(push, 1)
// One file of a DSS recorder folder (16 bytes).
struct DssFileInfo {
  std::uint8_t year; // recording start: year - 2000
  std::uint8_t month;
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t scheduleMonth; // folder S
  std::uint8_t scheduleDay;
  std::uint8_t RecordingMode; // 0 standard, 1 long play, 2 high quality
  std::uint16_t fileNumber;   // within the folder
  std::uint32_t closingValue; // copied into the WAV file's date chunk
  std::uint8_t reserved15;
};
#pragma pack(pop)

static_assert(sizeof(DssFileInfo) == 16);
static_assert(offsetof(DssFileInfo, RecordingMode) == 8);
static_assert(offsetof(DssFileInfo, fileNumber) == 9);
static_assert(offsetof(DssFileInfo, closingValue) == 11);
static_assert(offsetof(DssFileInfo, reserved15) == 15);

#pragma pack(push, 1)
// The recorder's folder information as GetFolderInfo keeps it (bytes 4-11 of each answer).
struct FolderInfo {
  std::uint8_t bytes[8];
};
// The recorder's settings and database records, passed through unchanged.
struct RecorderInfo {
  std::uint8_t bytes[64];
};
struct RecorderDatabase {
  std::uint8_t bytes[324];
};
struct RecorderDatabase2 {
  std::uint8_t bytes[28];
};
// The caller's record for an upload.
struct DssUploadHeader {
  std::uint8_t bytes[16];
};
#pragma pack(pop)

static_assert(sizeof(FolderInfo) == 8);
static_assert(sizeof(RecorderInfo) == 64);
static_assert(sizeof(RecorderDatabase) == 324);
static_assert(sizeof(RecorderDatabase2) == 28);
static_assert(sizeof(DssUploadHeader) == 16);
