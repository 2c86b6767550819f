// The transport-free rules of the library: vendor CDBs, the maps from service and system results
// to SPTIERR_* codes, recognising a recorder by its identification, building and checking ids,
// reading the firmware version text and the vendor device's length rules.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <span>
#include <string_view>

namespace quenbar::kestrom {

using Cdb = std::array<std::uint8_t, 6>;

namespace cdb {
Cdb inquiry();                                          // 12 00 00 00 22 00
Cdb deviceStatus();                                     // E0 01 08 00 00 00
Cdb version();                                          // E0 02 08 00 00 00
Cdb systemMode();                                       // E2 00 00 00 00 00
Cdb readBlock(std::uint8_t sub, std::uint16_t length);  // E0 sub LL LL 00 00
Cdb writeBlock(std::uint8_t sub, std::uint16_t length); // E1 sub LL LL 00 00
Cdb restoreDefault(std::uint32_t tag);                  // E3 00 T0 T1 T2 T3
Cdb setClock();                                         // E1 04 00 06 00 00
Cdb authorId(bool write);                               // E1/E0 05 00 10 00 00
Cdb serialId(bool write, std::uint8_t which);           // E1/E0 06 00 10 K 00
Cdb firmwareText();                                     // E0 02 00 0A 00 00
Cdb buttons();                                          // E0 0A 00 08 00 00
Cdb changeMode(std::uint8_t mode);                      // E2 MM 00 00 00 00
} // namespace cdb

// The six clock bytes: year modulo 100, month, day, hour, minute, second.
std::array<std::uint8_t, 6> clockBytes(const std::tm& local);

// Service reply status: 0 -> 0, 1 -> 0x11, 2 -> 3, any other -> 0x10FF.
int mapServiceReply(std::uint32_t status);
// A failed system call: CRC error 3, aborted 2, any other 0x10FF.
int mapWin32Error(std::uint32_t error);

inline constexpr std::uint32_t kErrorCrc = 23;
inline constexpr std::uint32_t kErrorOperationAborted = 995;

// The library's string table entries that name the recorders.
inline constexpr std::string_view kIdGeneric = "QUENBAR DVR";
inline constexpr std::string_view kIdRt5 = "QUENBAR DVR RT-5";
inline constexpr std::string_view kIdRtSeries = "QUENBAR DVR RT SERIES";
inline constexpr std::string_view kIdLoxa = "QUENBAR DVR LOXA";

using Identification = std::span<const std::uint8_t>; // the 24 vendor and product bytes

// The drive scan's kind from an identification: 0 for "QUENBAR DVR" and blanks, 1..3 by prefix;
// nullopt when the folder test must decide.
std::optional<int> scanKind(Identification id);
// The RT families' check: the first 16 characters equal to string 4, 5 or 7 give kind 1, 2 or 3.
std::optional<int> rtSeriesKind(Identification id);
// The vendor-class family's inquiry table (prefixes).
bool isRt5Family(Identification id);
// The vendor device's model id table (prefixes of the 8 bytes).
bool isRt5Model(std::span<const std::uint8_t> modelId);

// The 16-byte author id from a caller's text: letters, digits and "_" up to a NUL or a blank,
// padded with blanks. nullopt for any other character.
std::optional<std::array<std::uint8_t, 16>> buildAuthorId(const char* text);
// The 16-byte serial id record: SPTIERR_BAD_LENGTH unless the length's low byte is 1..15,
// SPTIERR_BAD_ID for a character that is not a letter or digit.
int buildSerialId(const char* text, int length, std::array<std::uint8_t, 16>* record);
// Copies a serial id record out: *length becomes min(*length, n), n the record's count (at most
// 15); that many characters and a NUL are written to `buffer`.
void copySerialId(std::span<const std::uint8_t, 16> record, char* buffer, int* length);

struct FirmwareVersion {
  int major = 0;
  int minor = 0;
  std::uint16_t extra = 0;
};
// The 12-byte version text: "V" and digits at 3-4 and 6-7, or "major.minor" within 8 characters;
// `extra` is the 16-bit value at bytes 8-9.
FirmwareVersion parseFirmwareVersion(std::span<const std::uint8_t, 12> text);

// Tags whose default the recorder can restore.
bool isRestorable(std::uint32_t tag);

// What the vendor device is asked for to read `length` bytes: a multiple of 64, at least 64.
std::uint32_t vendorReadLength(std::uint32_t length);
// A chunk's length on the wire: padded to a multiple of 64.
std::uint32_t paddedChunkLength(std::uint32_t length);
// Upload progress in percent, safe for any lengths.
int uploadPercent(std::uint64_t sent, std::uint64_t total);

} // namespace quenbar::kestrom
