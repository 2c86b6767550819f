// The player's private window messages and those it exchanges with the resident detector.
#pragma once

#include <cstdint>

#include "proto/detector_messages.h"

namespace quenbar::player {

inline constexpr std::uint32_t UM_TREE_DESELECT = 0x1408;
inline constexpr std::uint32_t UM_STATUS_TEXT = 0x1409;      // lParam: the status type
inline constexpr std::uint32_t UM_DEVICE_IDLE = 0x140A;      // wParam: the idle mode
inline constexpr std::uint32_t UM_SLIDER_KILLFOCUS = 0x140B; // to the play bar: wParam 1
inline constexpr std::uint32_t UM_BAR_ACTIVATE = 0x140C;
inline constexpr std::uint32_t UM_SLIDER_SETFOCUS = 0x140D; // to the play bar
inline constexpr std::uint32_t UM_FRAME_ACTIVATE = 0x140F;
inline constexpr std::uint32_t UM_REC_REDRAW = 0x1411;
inline constexpr std::uint32_t UM_RESTORE_WINDOW = 0x1418;

// With the detector: UM_DETECTOR_HANDOVER_PLAYER, UM_DETECTOR_PLAYER_READY (wParam the frame's
// window) and UM_DETECTOR_PLAYER_RELEASED, from proto.

// Status types of UM_STATUS_TEXT.
inline constexpr int kStatusCount = 0;
inline constexpr int kStatusPlaying = 1;
inline constexpr int kStatusRewinding = 2;
inline constexpr int kStatusFastForwarding = 3;
inline constexpr int kStatusTransferring = 4;
inline constexpr int kStatusDeleting = 5;

} // namespace quenbar::player
