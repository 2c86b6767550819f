// The recorders' status record and the bytes around it, as both families' drivers (and their
// simulators) answer them: the 8-byte status read after every command, the result codes its
// second byte carries, the driver-status byte of a data read, and the 512-byte data block.
#pragma once

#include <cstdint>

namespace quenbar::proto {

// Status record: byte 0 validity, byte 1 the device result, bytes 2-3 the state word (LE).
inline constexpr std::uint32_t kStatusRecordBytes = 8;
inline constexpr std::uint8_t kStatusValid = 6;
inline constexpr std::uint8_t kStatusValidAlternate = 0xFF; // some recorders mark a valid status so
inline constexpr std::uint8_t kStatusNotYetValid = 5;       // (any other value is not valid either)

// Device results.
inline constexpr std::uint8_t kDeviceResultOk = 0;
inline constexpr std::uint8_t kDeviceResultNoFile = 1;
inline constexpr std::uint8_t kDeviceResultNoCard = 241;
inline constexpr std::uint8_t kDeviceResultCardInvalid = 242;
inline constexpr std::uint8_t kDeviceResultWriteProtected = 243;
inline constexpr std::uint8_t kDeviceResultCardFull = 244;
inline constexpr std::uint8_t kDeviceResultError261 = 245; // reported as RECUSB_DEVICE_ERROR_261
inline constexpr std::uint8_t kDeviceResultError259 = 248; // reported as RECUSB_DEVICE_ERROR_259

// Driver status of a data read: more data follows, or this was the file's last.
inline constexpr std::uint8_t kDriverMoreData = 0x00;
inline constexpr std::uint8_t kDriverEndOfData = 0x80;

// The unit of file data and recording streams.
inline constexpr std::uint32_t kDataBlockBytes = 512;

} // namespace quenbar::proto
