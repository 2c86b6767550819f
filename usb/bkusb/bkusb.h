// The exports of BKUSB, the WAV recorder family's access library. Every call is serialised
// within the process and returns a RECUSB_* code (recusb_result.h) unless noted.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "proto/bkusb_records.h"
#include "proto/recusb_result.h"

// The caller passes the buffer sizes for the input and output alongside the buffers themselves.
QUENBAR_EXPORT int DebugUSBIOctrl(int n, void* in, void* out, std::uint32_t inSize, std::uint32_t outSize);
QUENBAR_EXPORT int DebugUSBInterruptIN(int n, void* out);
QUENBAR_EXPORT int TMXBusReset(void);
QUENBAR_EXPORT int TMXCloseUSBPort(int index);
QUENBAR_EXPORT int TMXConectConfirm(void);
QUENBAR_EXPORT int TMXDeleteFile(int folder, int number);
QUENBAR_EXPORT int TMXGetDeviceFreeSpace(std::uint32_t* out);
// Returns through `array` a pointer to DeviceInfo records and their number in `count`; the
// benchmark and the fuzz target call it before TMXInitUSBPort, and the benchmark expects count 1
// for its single device.
QUENBAR_EXPORT int TMXGetDeviceInfo(std::uint32_t* count, DeviceInfo** array);
QUENBAR_EXPORT int TMXGetFileNum(int folder, std::uint32_t* count);
QUENBAR_EXPORT int TMXGetPictureData(std::uint8_t* block, PictureBlockInfo* info);
QUENBAR_EXPORT int TMXGetPictureFileInfoFirst(PictureFileInfo* record);
QUENBAR_EXPORT int TMXGetPictureFileInfoNext(PictureFileInfo* record);
QUENBAR_EXPORT int TMXGetPlaybackData(std::uint8_t* block);
QUENBAR_EXPORT int TMXGetRecMonitorData(std::uint8_t* audio, std::uint8_t* picture, PictureBlockInfo* info);
QUENBAR_EXPORT int TMXGetRecordingData(std::uint8_t* block);
// Callers fill `record` with First, then repeat Next on the same folder while it returns
// RECUSB_OK.
QUENBAR_EXPORT int TMXGetVoiceFileInfoFirst(int folder, VoiceFileInfo* record);
QUENBAR_EXPORT int TMXGetVoiceFileInfoNext(int folder, VoiceFileInfo* record);
// The benchmark and the fuzz target open index 0 after the device scan and close it again with
// TMXCloseUSBPort(0).
QUENBAR_EXPORT int TMXInitUSBPort(std::uintptr_t window, int index);
// Fills `info` for a read in `chunk`-byte pieces; TMXReadFile then takes `info` on each call until
// info.endFlag is set.
QUENBAR_EXPORT int TMXOpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info);
// Upload works the same way: TMXWriteFile is called with the same `info` until info.endFlag is
// set.
QUENBAR_EXPORT int TMXOpenUploadFile(int folder, std::uint32_t chunk, TransferInfo* info,
                                     const UploadFileHeader* header);
QUENBAR_EXPORT int TMXReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);
QUENBAR_EXPORT int TMXSetCMOSSensorIC(const std::uint8_t* data);
QUENBAR_EXPORT int TMXSetJPEGEncordIC(const std::uint8_t* data);
QUENBAR_EXPORT int TMXSetLinkData(int number, const LinkData* link);
QUENBAR_EXPORT int TMXSetPCTime(const RecorderSystemTime* time);
QUENBAR_EXPORT int TMXStartMonitor(void);
// Once this succeeds, TMXGetPlaybackData is polled while it returns RECUSB_DATA_READY.
QUENBAR_EXPORT int TMXStartPlayback(int folder, int number, int mode);
QUENBAR_EXPORT int TMXStartRecording(int flag, int mode, int extra);
QUENBAR_EXPORT int TMXStop(void);
QUENBAR_EXPORT int TMXWriteFile(const std::uint8_t* buffer, TransferInfo* info);
