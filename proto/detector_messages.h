// The private window messages between the resident detector and the programs it hands recorders
// to: hand-over, ready and released for each program, and the detector's own commands.
#pragma once

#include <cstdint>

// Detector -> program: wParam the pending hand-over code, lParam the pending device value.
inline constexpr std::uint32_t UM_DETECTOR_HANDOVER_DICTATION = 0x1901;
inline constexpr std::uint32_t UM_DETECTOR_DICTATION_READY = 0x1902;
inline constexpr std::uint32_t UM_DETECTOR_DICTATION_RELEASED = 0x1903;
inline constexpr std::uint32_t UM_DETECTOR_TYPIST_READY = 0x1910;
inline constexpr std::uint32_t UM_DETECTOR_TYPIST_RELEASED = 0x1911;
inline constexpr std::uint32_t UM_DETECTOR_RESTART = 0x1930;
// The player: hand-over to it, its ready notice (wParam its main window) and its release.
inline constexpr std::uint32_t UM_DETECTOR_HANDOVER_PLAYER = 0x1A01;
inline constexpr std::uint32_t UM_DETECTOR_PLAYER_READY = 0x1A02;
inline constexpr std::uint32_t UM_DETECTOR_PLAYER_RELEASED = 0x1A03;
inline constexpr std::uint32_t UM_DETECTOR_HANDOVER_ALBUM = 0x1B01;
inline constexpr std::uint32_t UM_DETECTOR_ALBUM_READY = 0x1B02;
inline constexpr std::uint32_t UM_DETECTOR_ALBUM_RELEASED = 0x1B03;
inline constexpr std::uint32_t UM_DETECTOR_CLOSE = 0x2520;
// Within the detector's process only: lParam is an address.
inline constexpr std::uint32_t UM_DETECTOR_LAUNCH = 0x2900;
// From outside: handled as a device-tree change.
inline constexpr std::uint32_t UM_DETECTOR_RESCAN = 0x5F6;
