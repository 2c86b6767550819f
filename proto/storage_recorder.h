// The vendor SCSI commands a storage recorder answers: 6-byte CDBs, their operation codes and
// sub-codes, and the fixed transfer lengths. Shared by the storage library and the recorder's
// simulator.
#pragma once

#include <cstdint>

namespace quenbar::proto {

inline constexpr std::uint8_t kCdbInquiry = 0x12;
inline constexpr std::uint8_t kCdbStartStopUnit = 0x1B; // the host's eject of the volume: no data
inline constexpr std::uint8_t kCdbRead = 0xE0;    // E0 sub LL LL x 00: data in
inline constexpr std::uint8_t kCdbWrite = 0xE1;   // E1 sub LL LL x 00: data out
inline constexpr std::uint8_t kCdbMode = 0xE2;    // E2 mode 00 00 00 00: no data
inline constexpr std::uint8_t kCdbRestore = 0xE3; // E3 00 T0 T1 T2 T3: no data

// Sub-codes of E0 / E1 (CDB byte 1).
inline constexpr std::uint8_t kSubDeviceStatus = 0x01; // E0 01 08 00: 34 bytes in
inline constexpr std::uint8_t kSubVersion = 0x02;      // E0 02 08 00: 34 bytes; E0 02 00 0A: firmware text
inline constexpr std::uint8_t kSubClock = 0x04;        // E1 04 00 06: 6 bytes out
inline constexpr std::uint8_t kSubAuthorId = 0x05;     // 16 bytes
inline constexpr std::uint8_t kSubSerialId = 0x06;     // 16 bytes, CDB byte 4 = 0 user, 1 administrator
inline constexpr std::uint8_t kSubRio = 0x07;
inline constexpr std::uint8_t kSubZel = 0x08;
inline constexpr std::uint8_t kSubCo = 0x09;
inline constexpr std::uint8_t kSubButtons = 0x0A; // E0 0A 00 08: 8 bytes

inline constexpr std::uint32_t kInquiryLength = 34;
inline constexpr std::uint32_t kStatusReplyLength = 34; // E0 01 08 and E0 02 08 move 34 bytes
inline constexpr std::uint32_t kIdentificationOffset = 8;
inline constexpr std::uint32_t kIdentificationLength = 24;
inline constexpr std::uint32_t kRioSize = 376;
inline constexpr std::uint32_t kIdSize = 16;
inline constexpr std::uint32_t kButtonInfoSize = 8;
inline constexpr std::uint32_t kFirmwareTextScsi = 10;
inline constexpr std::uint32_t kFirmwareTextService = 12;
inline constexpr std::uint8_t kModeHid = 12; // the recorder leaves the bus to come back as a HID

} // namespace quenbar::proto
