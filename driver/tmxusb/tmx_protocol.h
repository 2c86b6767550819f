// The WAV recorder's USB protocol as the driver speaks it: which pipe carries what (the command
// bytes and vendor requests are in proto/tmx_commands.h), the status words the driver writes, and the lengths of the
// records a request carries in and out. The file-data unit layout is with the ECC (ecc.h).
#pragma once

#include <cstdint>

#include "proto/recorder_status.h"
#include "proto/tmx_commands.h"

namespace quenbar::tmxusb {

// Pipes, by their index in the recorder interface's pipe list.
inline constexpr unsigned kDataPipe = 0;    // IN: replies, file data, the recording stream
inline constexpr unsigned kCommandPipe = 1; // OUT: command blocks and written data
inline constexpr unsigned kStatusPipe = 2;  // IN: one 8-byte status per read

// A command block goes out in whole multiples of this many bytes, zero past its meaningful bytes.
inline constexpr std::uint32_t kCommandBlockUnit = 64;

// The folder the picture file listings name.
inline constexpr std::uint8_t kPictureFolder = 3;
// Folders a request may name.
inline constexpr unsigned kFirstFolder = 1;
inline constexpr unsigned kLastFolder = 4;

// Sends in all of a command when the bus reports a failed transfer; reads in all of a status.
inline constexpr std::int32_t kCommandSends = 1;
inline constexpr std::int32_t kConnectSends = 3; // connect, device info and playback data
inline constexpr std::int32_t kStatusReads = 3;
inline constexpr std::int32_t kVendorSends = 1;

// The first 32-bit word the driver writes over the recorder's status record when none came.
inline constexpr std::uint32_t kStatusWordTransferFailed = 255;
inline constexpr std::uint32_t kStatusWordNoStatus = 3;

// Driver status byte, read by a 1-byte request: proto::kDriverMoreData, proto::kDriverEndOfData,
// or this when a unit's ECC could not be corrected.
inline constexpr std::uint32_t kDriverStatusSize = 1;
inline constexpr std::uint8_t kDriverStatusEccFailure = 0xFF;

// Block fetches: a 32-bit status word, then the blocks.
inline constexpr std::uint32_t kBlockStreamEnded = 4;
inline constexpr std::uint32_t kBlockNotReady = 13;
inline constexpr std::uint32_t kBlockFollows = 14;
inline constexpr std::uint32_t kBlockHeaderSize = 4;
inline constexpr std::uint32_t kRecordingBlockSize = 516; // RecordingBlock
inline constexpr std::uint32_t kPictureBlockSize = 519;   // bytes 516-518 are not written
inline constexpr std::uint32_t kMonitorBlockSize = 1031;  // MonitorBlock: two blocks, bytes 1028-1030 not written
inline constexpr std::uint32_t kRecordingBlockReads = 1;
inline constexpr std::uint32_t kMonitorBlockReads = 2;

// Input lengths of the requests that carry one.
inline constexpr std::uint32_t kFolderInputSize = 4; // u32 folder
inline constexpr std::uint32_t kTargetFileInputSize = 3;
inline constexpr std::uint32_t kRecordingInputSize = 3; // mode, flag, variant
inline constexpr std::uint32_t kDeleteInputSize = 5;    // folder, u16 file number, u16 time-out in ms
inline constexpr std::uint32_t kPlaybackInputSize = 4;
inline constexpr std::uint32_t kUploadHeaderSize = 20; // UploadFileHeader
inline constexpr std::uint32_t kLinkDataSize = 7;
inline constexpr std::uint32_t kPcTimeSize = 12;      // ASCII YYMMDDhhmmss
inline constexpr std::uint32_t kTimeoutInputSize = 4; // u32 time-out of a status read, in ms

// Where the parts of an input sit.
inline constexpr std::uint32_t kDeleteTimeoutOffset = 3;
inline constexpr std::uint32_t kUploadHeaderSentOffset = 7; // bytes 1-6 of the header are not sent
inline constexpr std::uint32_t kUploadHeaderSentSize = 13;

// Start-recording input: mode 0-2 or 8-10; flag and variant 0 or 1.
inline constexpr std::uint8_t kLastRecordingMode = 2;
inline constexpr std::uint8_t kFirstExtendedMode = 8;
inline constexpr std::uint8_t kLastExtendedMode = 10;

// The longest reply one data read takes.
inline constexpr std::uint32_t kMaxDataRead = 4096;

} // namespace quenbar::tmxusb
