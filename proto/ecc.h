// The ECC that protects the recorder's 576-byte file-data units: the SmartMedia Hamming code,
// 3 bytes per 256 data bytes, correcting any single flipped data bit. Pure functions, no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenbar::proto {

inline constexpr std::size_t kEccDataSize = 256; // bytes one ECC protects
inline constexpr std::size_t kEccSize = 3;

// Results of CorrectionECC.
inline constexpr std::uint16_t kEccNoError = 0;
inline constexpr std::uint16_t kEccCorrected = 1; // one data bit was wrong and has been flipped back
inline constexpr std::uint16_t kEccAreaError = 2; // data right, one stored ECC bit wrong: ECC rewritten
inline constexpr std::uint16_t kEccUncorrectable = 4;

// Layout of one file-data unit as the recorder sends it.
inline constexpr std::size_t kUnitSize = 576;
inline constexpr std::size_t kUnitLastFlag = 0; // 0: this is the file's last unit
inline constexpr std::size_t kUnitEccFlag = 1;  // non-zero: the data carries ECC
inline constexpr std::size_t kUnitData = 2;     // 512 data bytes, two halves of 256
inline constexpr std::size_t kUnitDataSize = 512;
inline constexpr std::size_t kUnitEccFirstHalf = 527;  // spare bytes 13-15: ECC of data bytes 0-255
inline constexpr std::size_t kUnitEccSecondHalf = 522; // spare bytes 8-10: ECC of data bytes 256-511

// Writes the 3 ECC bytes of 256 data bytes: line parity LP07..LP00, LP15..LP08, then CP5..CP0 in
// bits 7..2 with bits 1..0 set; every parity bit stored inverted (256 zero bytes give FF FF FF).
void CalculateECC(const std::uint8_t* data, std::uint8_t* ecc);

// Checks 256 data bytes against their stored ECC, correcting a single flipped data bit in place
// (kEccCorrected) or replacing a stored ECC that has one wrong bit (kEccAreaError).
std::uint16_t CorrectionECC(std::uint8_t* data, std::uint8_t* ecc);

} // namespace quenbar::proto
