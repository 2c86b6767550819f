// The exports of KQ70USB, the DSS recorder family's access library. Every call is serialised
// within the process and returns a RECUSB_* code (usb/bkusb/recusb_result.h) unless noted.
#pragma once

#include <cstdint>

#include "platform/base/export.h"
#include "proto/kq70usb_records.h"
#include "proto/recusb_result.h"

// Ends any transfer in progress and zeroes the recording frame length first, then repeats the bus
// reset for as long as the recorder answers busy.
QUENBAR_EXPORT int BusResetPH5(void);
QUENBAR_EXPORT int CloseUSBPort(int index);
QUENBAR_EXPORT int DebugUSBBulkIN(int n, std::uint8_t* buffer, std::uint32_t length);
QUENBAR_EXPORT int DebugUSBBulkOUT(int n, const std::uint8_t* buffer, std::uint32_t length);
QUENBAR_EXPORT int DebugUSBInterruptIN(int n, void* out);
// With number 0xFFFF the whole folder is emptied, and the other folders keep their files.
QUENBAR_EXPORT int DeletePH5File(int folder, int number);
QUENBAR_EXPORT int DownloadDataBase(RecorderDatabase* buffer);
QUENBAR_EXPORT int DownloadDataBase2(RecorderDatabase2* buffer);
// Call GetDSSFileInfoFirst once, then GetDSSFileInfoNext with the same folder until it stops
// returning RECUSB_OK; a full walk ends with RECUSB_END_OF_LIST, and an emptied folder answers
// RECUSB_NO_FILE on the first call.
QUENBAR_EXPORT int GetDSSFileInfoFirst(int folder, DssFileInfo* record);
QUENBAR_EXPORT int GetDSSFileInfoNext(int folder, DssFileInfo* record);
QUENBAR_EXPORT int GetDSSFileNum(int folder, std::uint32_t* count);
QUENBAR_EXPORT int GetDeviceFreeSpace(std::uint32_t* out);
// Both scans zero the recording frame length and drop the change-notice registration of the last
// port-open; they differ only in the two flags they hand to the frame's scan.
QUENBAR_EXPORT int GetDeviceInfo(std::uint32_t* count, DeviceInfo** array);
QUENBAR_EXPORT int GetDeviceInfo2(std::uint32_t* count, DeviceInfo** array);
// Returns the block's status word (RECUSB_DATA_READY or RECUSB_NO_DATA) or an error.
QUENBAR_EXPORT int GetEncodeData(std::uint8_t* buffer);
// Hands out the playback that PlayPH5Ex started, one block per call, answering RECUSB_DATA_READY
// until RECUSB_NO_DATA.
QUENBAR_EXPORT int GetEncodeDataEx(std::uint8_t* buffer);
// Fills a three-entry table held by the library (folder n at index n - 1) and returns a pointer to
// it; the pointer outlives the call, and the next call overwrites the table.
QUENBAR_EXPORT int GetFolderInfo(FolderInfo** table);
QUENBAR_EXPORT int GetRecoderInfo(RecorderInfo* buffer);
// A nonzero window is posted WM_DEVICECHANGE with DBT_DEVICEREMOVECOMPLETE when the opened device
// goes away; CloseUSBPort leaves this registration in place and the next scan removes it.
QUENBAR_EXPORT int InitUSBPortEx(std::uintptr_t window, int index);
QUENBAR_EXPORT int OpenPH5File(int folder, int number, std::uint32_t chunk, TransferInfo* info);
QUENBAR_EXPORT int OpenDSSFileUP(int folder, std::uint32_t chunk, TransferInfo* info, const DssUploadHeader* header);
QUENBAR_EXPORT int PlayPH5Ex(int folder, int number, int mode);
QUENBAR_EXPORT int ReadPH5File(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead);
// *out is 0x0B, or 0x0C when mode 10 succeeds; a successful mode 9 also waits one second.
QUENBAR_EXPORT int SetCOMPower(int mode, std::uint32_t* out);
QUENBAR_EXPORT int SetPH5Priority(int priority);
QUENBAR_EXPORT int SetFolderInfo(int folder, const FolderInfo* record);
QUENBAR_EXPORT int SetPCTimeToPH5(const RecorderSystemTime* time);
QUENBAR_EXPORT int SetRecoderInfo(const RecorderInfo* record);
QUENBAR_EXPORT int StartDSSRecording(int mode, int flag);
QUENBAR_EXPORT int StopPH5(void);
QUENBAR_EXPORT int UploadDataBase(const RecorderDatabase* record);
QUENBAR_EXPORT int UploadDataBase2(const RecorderDatabase2* record);
QUENBAR_EXPORT int WriteDSSFile(const std::uint8_t* buffer, TransferInfo* info);
