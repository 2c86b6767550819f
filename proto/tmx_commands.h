// The WAV family recorder's command bytes and vendor requests, as the driver sends them and the
// simulated recorder answers them.
#pragma once

#include <cstdint>

namespace quenbar::tmxusb {

// Command bytes (byte 0 of the command block).
namespace command {
inline constexpr std::uint8_t kConnect = 0xF0; // also the connection check; the block is 64 meaningful bytes
inline constexpr std::uint8_t kGetDeviceInfo = 0xB2;
inline constexpr std::uint8_t kGetFileNum = 0x47;
inline constexpr std::uint8_t kVoiceFileInfoFirst = 0x40;
inline constexpr std::uint8_t kVoiceFileInfoNext = 0x41;
inline constexpr std::uint8_t kPicFileInfoFirst = 0x44;
inline constexpr std::uint8_t kPicFileInfoNext = 0x45;
inline constexpr std::uint8_t kSetTargetFile = 0x18;
inline constexpr std::uint8_t kReadFile = 0x80;
inline constexpr std::uint8_t kStartRecording = 0xC0;
inline constexpr std::uint8_t kStartRecordingVariant = 0xC2; // the start-recording input's variant byte is 1
inline constexpr std::uint8_t kStartMonitor = 0xC1;
inline constexpr std::uint8_t kDeleteFile = 0xA0;
inline constexpr std::uint8_t kStartPlayback = 0x51;
inline constexpr std::uint8_t kGetPlaybackData = 0x52;
inline constexpr std::uint8_t kOpenUploadFile = 0xE1;
inline constexpr std::uint8_t kGetDeviceFreeSpace = 0xD1;
inline constexpr std::uint8_t kSetLinkData = 0x4A;
inline constexpr std::uint8_t kSetPcTime = 0x90;
inline constexpr std::uint8_t kSetChipTable = 0x7A; // the camera chips' table follows as written data
} // namespace command

// Vendor requests (control transfers on the default pipe, value 0, index 0, no data stage).
inline constexpr std::uint8_t kVendorStop = 0x60;
inline constexpr std::uint8_t kVendorBusReset = 0xF7;

} // namespace quenbar::tmxusb
