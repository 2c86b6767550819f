// C exports of the rate converter Ratefold: one 512-byte recorder block in, 16-bit PCM at a PC
// rate out. All state is module-wide: one conversion stream per process at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/base/export.h"

// Block types (ResampleParams.type).
enum {
  RESAMPLE_ADPCM_SP = 0,          // ADPCM, 83/78
  RESAMPLE_ADPCM_LP = 1,          // ADPCM, 43/21
  RESAMPLE_ADPCM_HQ = 2,          // ADPCM, 103/73
  RESAMPLE_ADPCM_LP2 = 3,         // ADPCM, 32/23
  RESAMPLE_NONE = 4,              // nothing decoded (as every type above 10)
  RESAMPLE_SPEECH_12K = 5,        // speech frames, 11/12
  RESAMPLE_SPEECH_8K = 6,         // speech frames, 8/7
  RESAMPLE_SPEECH_16K = 7,        // speech frames, 11/8
  RESAMPLE_ADPCM_SHORT_11_8 = 8,  // short ADPCM, 11/8
  RESAMPLE_ADPCM_SHORT_11_12 = 9, // short ADPCM, 11/12
  RESAMPLE_ADPCM_SHORT_COPY = 10, // short ADPCM, copied out unconverted
};

#pragma pack(push, 1)
// Owned by the caller and updated in place by every call.
typedef struct ResampleParams {
  int32_t init;     // nonzero: set up for type at the start of this call (cleared by the library)
  int32_t pending;  // set when buffered input allows another pass: call again with the same block
  int32_t finished; // set by the flush call
  int32_t measure;  // nonzero: measure the level of each decoded block
  double level;     // dB level of the last decoded block (written when measure is set)
  uint8_t type;     // RESAMPLE_*
  uint8_t reserved[3];
  int32_t out_count; // 16-bit samples written to out by this call
} ResampleParams;

typedef struct PcmResampleParams {
  int32_t init; // nonzero: set up for type (no conversion in that call)
  uint8_t type; // 0: 67/72, 1: half-band 2:1, 4: 3/4, other: 47/67
  uint8_t reserved[3];
  int32_t in_count;  // input samples of this call; set up to the number a call takes
  int32_t out_count; // output samples; set up to the number a full call yields
} PcmResampleParams;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(ResampleParams) == 32, "ResampleParams is 32 bytes");
static_assert(offsetof(ResampleParams, pending) == 4 && offsetof(ResampleParams, finished) == 8 &&
                  offsetof(ResampleParams, measure) == 12 && offsetof(ResampleParams, level) == 16 &&
                  offsetof(ResampleParams, type) == 24 && offsetof(ResampleParams, out_count) == 28,
              "ResampleParams layout");
static_assert(sizeof(PcmResampleParams) == 16, "PcmResampleParams is 16 bytes");
static_assert(offsetof(PcmResampleParams, type) == 4 && offsetof(PcmResampleParams, in_count) == 8 &&
                  offsetof(PcmResampleParams, out_count) == 12,
              "PcmResampleParams layout");
#endif

// Most samples one Resampling call writes (type 6; the player's types 0-3 write at most 2752).
#define RESAMPLING_MAX_OUTPUT 8192

// Converts one block (or flushes with block NULL). out must hold RESAMPLING_MAX_OUTPUT samples.
// Returns 0, or -1 when the work buffer cannot be allocated at set-up, or when there is no stream
// (no set-up, or after the flush; out_count and pending are then 0).
QUENBAR_EXPORT int32_t Resampling(const void* block, int16_t* out, ResampleParams* params);

// Converts plain 16-bit PCM by a fixed factor; dst must hold out_count (at most 670) samples.
// Returns 0, or -1 on allocation failure, with no set-up, or for more input than a call takes.
QUENBAR_EXPORT int32_t ResamplingPCM2PCM(const int16_t* src, int16_t* dst, PcmResampleParams* params);
