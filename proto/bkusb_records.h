// Records of the WAV-family recorder library that cross its C exports, byte-packed as the
// recorder sends them. DeviceInfo and TransferInfo serve the DSS family too.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// One voice file of a recorder folder (363 bytes).
struct VoiceFileInfo {
  std::uint8_t year;  // recording start: year - 2000
  std::uint8_t month; // 1-12
  std::uint8_t day;
  std::uint8_t hour;
  std::uint8_t minute;
  std::uint8_t second;
  std::uint8_t scheduleMonth; // files of folder S: the date folder on the PC
  std::uint8_t scheduleDay;
  std::uint8_t RecordingMode; // 0 standard, 1 long play, 2 high quality
  std::uint8_t reserved9;
  std::uint16_t fileNumber;         // within the folder
  std::uint8_t indexCount;          // 0-10
  std::uint32_t indexPositions[10]; // in the recorder's units
  std::uint8_t reserved53[306];
  std::uint32_t closingValue; // copied into the WAV file's date chunk
};
#pragma pack(pop)

static_assert(sizeof(VoiceFileInfo) == 363);
static_assert(offsetof(VoiceFileInfo, scheduleMonth) == 6);
static_assert(offsetof(VoiceFileInfo, RecordingMode) == 8);
static_assert(offsetof(VoiceFileInfo, fileNumber) == 10);
static_assert(offsetof(VoiceFileInfo, indexCount) == 12);
static_assert(offsetof(VoiceFileInfo, indexPositions) == 13);
static_assert(offsetof(VoiceFileInfo, reserved53) == 53);
static_assert(offsetof(VoiceFileInfo, closingValue) == 359);

#pragma pack(push, 1)
// The recorder's identification text, NUL-terminated only when shorter than 8 bytes.
struct DeviceInfo {
  char id[8];
};

// The 8-byte answer of the status request.
struct DeviceStatus {
  std::uint8_t validity; // 6 or 0xFF: a valid status
  std::uint8_t result;   // device result
  std::uint16_t stateWord;
  std::uint8_t unused[4];
};

// The recorder's record of one picture file; passed through unread.
struct PictureFileInfo {
  std::uint8_t bytes[19];
};

// Owned by the caller, updated in place by the file calls.
struct TransferInfo {
  std::uint32_t size;
  std::uint32_t position; // bytes delivered so far
  std::uint32_t endFlag;  // 1 once the last chunk was read or written
};

// Answer of the recording-data request.
struct RecordingBlock {
  std::uint32_t status; // RECUSB_DATA_READY, RECUSB_NO_DATA or RECUSB_COMM_ERROR
  std::uint8_t audio[512];
};

// Answer of the monitor-data request.
struct MonitorBlock {
  std::uint32_t status;
  std::uint8_t audio[512];
  std::uint8_t picture[512];
  std::uint8_t unused[3];
};

struct PictureBlockInfo {
  std::uint8_t kind; // 0 the block begins a picture, 2 it holds a picture's end, 1 otherwise
  std::uint16_t position;
};

// The caller's record for a file upload; its 13 bytes go to the recorder unchanged.
struct UploadFileHeader {
  std::uint32_t value0;
  std::uint32_t value1;
  std::uint32_t size; // the file's size in bytes
  std::uint8_t last;
};

// The link record of TMXSetLinkData: three values passed to the recorder unchanged.
struct LinkData {
  std::uint32_t value0;
  std::uint16_t value1;
  std::uint8_t value2;
};

// The system-time record: eight 16-bit fields, in the platform's order.
struct RecorderSystemTime {
  std::uint16_t year;
  std::uint16_t month;
  std::uint16_t dayOfWeek;
  std::uint16_t day;
  std::uint16_t hour;
  std::uint16_t minute;
  std::uint16_t second;
  std::uint16_t milliseconds;
};
#pragma pack(pop)

static_assert(sizeof(DeviceInfo) == 8);
static_assert(sizeof(DeviceStatus) == 8);
static_assert(offsetof(DeviceStatus, stateWord) == 2);
static_assert(sizeof(PictureFileInfo) == 19);
static_assert(sizeof(TransferInfo) == 12);
static_assert(offsetof(TransferInfo, position) == 4);
static_assert(offsetof(TransferInfo, endFlag) == 8);
static_assert(sizeof(RecordingBlock) == 516);
static_assert(offsetof(RecordingBlock, audio) == 4);
static_assert(sizeof(MonitorBlock) == 1031);
static_assert(offsetof(MonitorBlock, picture) == 516);
static_assert(sizeof(PictureBlockInfo) == 3);
static_assert(offsetof(PictureBlockInfo, position) == 1);
static_assert(sizeof(UploadFileHeader) == 13);
static_assert(offsetof(UploadFileHeader, size) == 8);
static_assert(offsetof(UploadFileHeader, last) == 12);
static_assert(sizeof(LinkData) == 7);
static_assert(sizeof(RecorderSystemTime) == 16);
static_assert(offsetof(RecorderSystemTime, day) == 6);
static_assert(offsetof(RecorderSystemTime, milliseconds) == 14);
