// How much audio one 512-byte block of a recorder's live stream holds: its 1349 codes of 3-bit
// ADPCM at the sampling rate of the recording mode. A recorder delivers its stream at this pace,
// and the player's converter turns each block into exactly this much PC audio.
#pragma once

#include <chrono>
#include <cstdint>

#include "proto/adpcm3_block.h"

namespace quenbar::proto {

// A mode's sampling rate as the PC rate its audio is converted to and the converter's ratio:
// the recorder samples at pcRate x down / up.
struct RecordingRate {
  std::int64_t pcRate;
  std::int64_t up;
  std::int64_t down;
};

// By the mode the recorder was started with (0 standard, 1 long play, 2 high quality); the two
// families' long play differ. Unknown modes record as standard play.
constexpr RecordingRate recordingRate(bool wavFamily, int recorderMode) {
  switch (recorderMode) {
  case 1: return wavFamily ? RecordingRate{8000, 32, 23} : RecordingRate{8000, 43, 21};
  case 2: return {22050, 103, 73};
  default: return {11025, 83, 78};
  }
}

constexpr std::chrono::nanoseconds recordingBlockDuration(bool wavFamily, int recorderMode) {
  const RecordingRate r = recordingRate(wavFamily, recorderMode);
  return std::chrono::nanoseconds(std::int64_t{kAdpcmLongCodes} * 1'000'000'000 * r.up / (r.down * r.pcRate));
}

static_assert(recordingBlockDuration(false, 0) / std::chrono::microseconds(1) == 130201);
static_assert(recordingBlockDuration(true, 1) / std::chrono::microseconds(1) == 234608);

} // namespace quenbar::proto
