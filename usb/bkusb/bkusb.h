// The exports of BKUSB, the WAV recorder family's access library. Every call is serialised
// within the process and returns a RECUSB_* code (proto/recusb_result.h) unless noted.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "proto/bkusb_records.h"
#include "proto/recusb_result.h"

// Sends IOCTL_TMX_DEBUG with the caller's buffers to device n, opened directly (not through
// the table). RECUSB_OK, or the mapped system error: the driver does not implement the request.
QUENBAR_EXPORT int DebugUSBIOctrl(int n, void* in, void* out, std::uint32_t inSize, std::uint32_t outSize);

// Reads the status of device n, opened directly, and copies its first four bytes to out.
// RECUSB_GENERAL_ERROR when device n does not open.
QUENBAR_EXPORT int DebugUSBInterruptIN(int n, void* out);

// Resets the recorder's bus, repeating at once while the driver answers busy (at most 100 repeats,
// then RECUSB_NO_RESPONSE); clears the chunk size and the first-read and playback flags.
QUENBAR_EXPORT int TMXBusReset(void);

// Closes table entry index (0-15) and clears the current device if it is that one.
// RECUSB_CLOSE_FAILED when the entry holds no device.
QUENBAR_EXPORT int TMXCloseUSBPort(int index);

// Asks the current recorder whether it is still connected. RECUSB_NO_RESPONSE without a
// current device.
QUENBAR_EXPORT int TMXConectConfirm(void);

// Deletes file number of folder (1 A, 2 B, 3 C, 4 S); the status is awaited up to 40 s.
QUENBAR_EXPORT int TMXDeleteFile(int folder, int number);

// The recorder's free space, 4 bytes, into *out.
QUENBAR_EXPORT int TMXGetDeviceFreeSpace(std::uint32_t* out);

// Scans devices 0-15: closes every earlier handle, connects each device that opens and reads
// its 8-byte id. *count and *array (module-owned, valid until the next scan) list the recorders
// read; RECUSB_NOT_CONNECTED with count 0 and no array when no device opened, otherwise the result
// of the last device that opened.
QUENBAR_EXPORT int TMXGetDeviceInfo(std::uint32_t* count, DeviceInfo** array);

// The number of files in folder (16 bits) into *count, which is zeroed first.
QUENBAR_EXPORT int TMXGetFileNum(int folder, std::uint32_t* count);

// While monitoring: the next 512-byte picture block into block and its kind and end position
// into info, with the component-id fix-up applied. Returns the block's status: RECUSB_DATA_READY
// when a block was copied, RECUSB_NO_DATA (nothing copied) when none is ready yet.
QUENBAR_EXPORT int TMXGetPictureData(std::uint8_t* block, PictureBlockInfo* info);

// The first picture file's 19-byte record. RECUSB_NO_FILE when there is none.
QUENBAR_EXPORT int TMXGetPictureFileInfoFirst(PictureFileInfo* record);

// The next picture file's record. RECUSB_END_OF_LIST after the last one.
QUENBAR_EXPORT int TMXGetPictureFileInfoNext(PictureFileInfo* record);

// The next 512-byte playback block after TMXStartPlayback. RECUSB_DATA_READY for a block (also
// the last one, after which the playback flag is clear), RECUSB_NO_DATA when no playback runs,
// RECUSB_COMM_ERROR for a short block or an unknown driver status.
QUENBAR_EXPORT int TMXGetPlaybackData(std::uint8_t* block);

// While monitoring: 512 bytes of audio and 512 of picture data, and the picture block's kind
// and end position. Takes only the first lock; returns the block's status.
QUENBAR_EXPORT int TMXGetRecMonitorData(std::uint8_t* audio, std::uint8_t* picture, PictureBlockInfo* info);

// While recording: the next 512-byte audio block (copied whatever the status). Takes only the
// first lock, so it may run beside another call; returns RECUSB_DATA_READY for a block,
// RECUSB_NO_DATA when none is ready yet, else an error.
QUENBAR_EXPORT int TMXGetRecordingData(std::uint8_t* block);

// The first voice file record (363 bytes) of folder. RECUSB_NO_FILE for an empty folder.
QUENBAR_EXPORT int TMXGetVoiceFileInfoFirst(int folder, VoiceFileInfo* record);

// The next voice file record of folder. RECUSB_END_OF_LIST after the last one.
QUENBAR_EXPORT int TMXGetVoiceFileInfoNext(int folder, VoiceFileInfo* record);

// Connects table entry index (0-15, filled by the scan); on success it becomes the current
// device and window the one that receives UM_RECORDER_STATE, otherwise both are cleared.
// RECUSB_GENERAL_ERROR when the entry holds no device.
QUENBAR_EXPORT int TMXInitUSBPort(std::uintptr_t window, int index);

// Selects file number of folder for reading; its size goes into info (position and end flag 0).
// The chunk is at least 512 bytes, a multiple of 512, and no larger than the file allows; on a
// failed reply info is zeroed and reads then fail with RECUSB_GENERAL_ERROR.
QUENBAR_EXPORT int TMXOpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info);

// Opens a file of folder for writing; info's size is taken from header's third value. Chunk
// rule and failure as TMXOpenFile.
QUENBAR_EXPORT int TMXOpenUploadFile(int folder, std::uint32_t chunk, TransferInfo* info,
                                     const UploadFileHeader* header);

// Reads the next chunk of the open file into buffer (which holds at least one chunk); the first
// call starts the recorder's read. *bytesRead is what the call delivered; the last chunk sets
// info's end flag when the driver reports the end of data, else RECUSB_COMM_ERROR. Picture files
// get their component ids fixed and the filler after the end-of-image marker zeroed and not
// counted. RECUSB_GENERAL_ERROR with no open file or after the end.
QUENBAR_EXPORT int TMXReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);

// Programs the recorder's camera sensor with 512 bytes of data (a 2 s wait follows the command).
QUENBAR_EXPORT int TMXSetCMOSSensorIC(const std::uint8_t* data);

// Programs the recorder's picture encoder with 512 bytes of data (a 2 s wait follows the command).
QUENBAR_EXPORT int TMXSetJPEGEncordIC(const std::uint8_t* data);

// Sets the link record of picture number (folder 3); a 2 s wait follows.
QUENBAR_EXPORT int TMXSetLinkData(int number, const LinkData* link);

// Sets the recorder's clock from time (year, month, day, hour, minute, second; sent as the 12
// digits YYMMDDhhmmss); a 2 s wait follows, also after a failure.
QUENBAR_EXPORT int TMXSetPCTime(const RecorderSystemTime* time);

// Starts monitoring and its data stream. RECUSB_GENERAL_ERROR when the recorder refuses.
QUENBAR_EXPORT int TMXStartMonitor(void);

// Starts playback of file number of folder on the recorder in mode; on success
// TMXGetPlaybackData delivers its blocks.
QUENBAR_EXPORT int TMXStartPlayback(int folder, int number, int mode);

// Starts a recording and its data stream; the request carries mode, flag and extra (low byte
// of each) in that order. The player passes flag 1, extra 0 and mode 0 standard, 1 long play, 2
// high quality. RECUSB_GENERAL_ERROR when the recorder refuses.
QUENBAR_EXPORT int TMXStartRecording(int flag, int mode, int extra);

// Stops whatever the recorder is doing (file read, recording, playback, monitoring), repeating at
// once while the driver answers busy (at most 100 repeats, then RECUSB_NO_RESPONSE); clears the
// chunk size and the first-read and playback flags first.
QUENBAR_EXPORT int TMXStop(void);

// Writes the next chunk of an upload from buffer; the last chunk polls the status, sets info's end
// flag and returns the status result.
QUENBAR_EXPORT int TMXWriteFile(const std::uint8_t* buffer, TransferInfo* info);
