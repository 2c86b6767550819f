// The exports of KQ70USB, the DSS recorder family's access library. Every call is serialised
// within the process and returns a RECUSB_* code (proto/recusb_result.h) unless noted.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "proto/kq70usb_records.h"
#include "proto/recusb_result.h"

// Resets the recorder's bus, repeating at once while the driver answers busy (at most 100 repeats,
// then RECUSB_NO_RESPONSE); clears the chunk size, the recording length and the first-read and
// playback flags.
QUENBAR_EXPORT int BusResetPH5(void);

// Closes table entry index (0-15) and clears the current device if it is that one.
// RECUSB_CLOSE_FAILED when the entry holds no device.
QUENBAR_EXPORT int CloseUSBPort(int index);

// Reads length bytes of device data from device n, opened directly, in pieces of 4096 bytes.
// RECUSB_OK or the mapped error of the first failed read.
QUENBAR_EXPORT int DebugUSBBulkIN(int n, std::uint8_t* buffer, std::uint32_t length);

// Sends length bytes to device n, opened directly, in one data write.
QUENBAR_EXPORT int DebugUSBBulkOUT(int n, const std::uint8_t* buffer, std::uint32_t length);

// Reads the status of device n, opened directly, and copies its first four bytes to out.
// RECUSB_GENERAL_ERROR when device n does not open.
QUENBAR_EXPORT int DebugUSBInterruptIN(int n, void* out);

// Deletes file number of folder (1 A, 2 B, 3 S); the status is awaited up to 40 s.
QUENBAR_EXPORT int DeletePH5File(int folder, int number);

// The recorder's 324-byte database record into buffer.
QUENBAR_EXPORT int DownloadDataBase(RecorderDatabase* buffer);

// The recorder's 28-byte second database record into buffer.
QUENBAR_EXPORT int DownloadDataBase2(RecorderDatabase2* buffer);

// The first file record (16 bytes) of folder. RECUSB_NO_FILE for an empty folder.
QUENBAR_EXPORT int GetDSSFileInfoFirst(int folder, DssFileInfo* record);

// The next file record of folder. RECUSB_END_OF_LIST after the last one.
QUENBAR_EXPORT int GetDSSFileInfoNext(int folder, DssFileInfo* record);

// The number of files in folder (16 bits) into *count, which is zeroed first.
QUENBAR_EXPORT int GetDSSFileNum(int folder, std::uint32_t* count);

// The recorder's free space, 4 bytes, into *out.
QUENBAR_EXPORT int GetDeviceFreeSpace(std::uint32_t* out);

// Scans devices 0-15: closes every earlier handle, connects each device that opens and reads
// its 8-byte id. *count and *array (module-owned, valid until the next scan) list the recorders
// read; RECUSB_NOT_CONNECTED with count 0 and no array when no device opened, otherwise the result
// of the last device that opened.
QUENBAR_EXPORT int GetDeviceInfo(std::uint32_t* count, DeviceInfo** array);

// As GetDeviceInfo, but the earlier handles stay usable until the new scan is done, and a
// device counts only when its connect status also succeeded.
QUENBAR_EXPORT int GetDeviceInfo2(std::uint32_t* count, DeviceInfo** array);

// While recording: the next 64 bytes of encoded audio into buffer (nothing is copied before a
// recording started). Takes only the first lock. Returns the block's status word
// (RECUSB_DATA_READY or RECUSB_NO_DATA) or an error.
QUENBAR_EXPORT int GetEncodeData(std::uint8_t* buffer);

// The next 512-byte playback block after PlayPH5Ex; results as TMXGetPlaybackData of BKUSB.
QUENBAR_EXPORT int GetEncodeDataEx(std::uint8_t* buffer);

// Reads the information of folders 1-3 in turn into a module-owned table of three 8-byte
// entries and points *table at it; a failed folder ends the loop and leaves the later entries as
// they were. Returns the last result.
QUENBAR_EXPORT int GetFolderInfo(FolderInfo** table);

// The recorder's 64-byte information record into buffer.
QUENBAR_EXPORT int GetRecoderInfo(RecorderInfo* buffer);

// Connects table entry index (0-15, filled by the scan); on success it becomes the current
// device and window the one that receives UM_RECORDER_STATE, otherwise both are cleared. The
// window is recorded for device-change notices, which reach programs as broadcasts from the device
// host. RECUSB_GENERAL_ERROR when the entry holds no device.
QUENBAR_EXPORT int InitUSBPortEx(std::uintptr_t window, int index);

// Selects file number of folder for reading; its size goes into info (position and end flag 0).
// The chunk is at least 512 bytes, a multiple of 512, and no larger than the file allows; on a
// failed reply info is zeroed and reads then fail with RECUSB_GENERAL_ERROR.
QUENBAR_EXPORT int OpenPH5File(int folder, int number, std::uint32_t chunk, TransferInfo* info);

// Opens a file of folder for writing (the caller sets info's size first); the 16-byte header goes
// to the recorder unchanged. Chunk rule and failure as OpenPH5File.
QUENBAR_EXPORT int OpenDSSFileUP(int folder, std::uint32_t chunk, TransferInfo* info, const DssUploadHeader* header);

// Starts playback of file number of folder on the recorder in mode; on success GetEncodeDataEx
// delivers its blocks.
QUENBAR_EXPORT int PlayPH5Ex(int folder, int number, int mode);

// Reads the next chunk of the open file into buffer (which holds at least one chunk); the first
// call starts the recorder's read. *bytesRead is what the call delivered; the last chunk sets
// info's end flag when the driver reports the end of data, else RECUSB_COMM_ERROR.
// RECUSB_GENERAL_ERROR with no open file or after the end.
QUENBAR_EXPORT int ReadPH5File(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);

// Sets the recorder's power mode; *out becomes 0x0C after a successful mode 10, else 0x0B. A
// successful mode 9 waits 1 s before returning.
QUENBAR_EXPORT int SetCOMPower(int mode, std::uint32_t* out);

// Sets the recorder's priority (low byte of priority).
QUENBAR_EXPORT int SetPH5Priority(int priority);

// Writes the 8 bytes of record as the information of folder.
QUENBAR_EXPORT int SetFolderInfo(int folder, const FolderInfo* record);

// Sets the recorder's clock from time (sent as the 12 digits YYMMDDhhmmss); a 2 s wait follows,
// also after a failure.
QUENBAR_EXPORT int SetPCTimeToPH5(const RecorderSystemTime* time);

// Writes the recorder's 64-byte information record.
QUENBAR_EXPORT int SetRecoderInfo(const RecorderInfo* record);

// Starts a recording in mode (0 standard, 1 long play, 2 high quality; the player passes flag 1)
// and its data stream. RECUSB_GENERAL_ERROR when the recorder refuses.
QUENBAR_EXPORT int StartDSSRecording(int mode, int flag);

// Stops whatever the recorder is doing, repeating at once while the driver answers busy (at most
// 100 repeats, then RECUSB_NO_RESPONSE); clears the chunk size and the first-read and playback
// flags first.
QUENBAR_EXPORT int StopPH5(void);

// Writes the recorder's 324-byte database record.
QUENBAR_EXPORT int UploadDataBase(const RecorderDatabase* record);

// Writes the recorder's 28-byte second database record.
QUENBAR_EXPORT int UploadDataBase2(const RecorderDatabase2* record);

// Writes the next chunk of an upload from buffer; the last chunk polls the status, sets info's end
// flag and returns the status result.
QUENBAR_EXPORT int WriteDSSFile(const std::uint8_t* buffer, TransferInfo* info);
