// C exports of the decoder library tlv_dec: the recorders' 3-bit block ADPCM and MERLIX2 speech
// frames to 16-bit PCM. All state is module-wide: one decoding stream per process at a time.
#pragma once

#include <stdint.h>

#include "platform/base/export.h"

enum {
  DECODE_ADPCM_BLOCK = 0,       // 512-byte block -> 1349 samples
  DECODE_ADPCM_BLOCK_SHORT = 1, // 512-byte block -> 1328 samples (bytes 504-511 unused)
  DECODE_SPEECH_FRAME = 2,      // 9-byte frame -> 2 x subframe length samples (at most 128), or 0
};

// Decodes one block (types 0 and 1) or one speech frame (type 2) into out, which must hold
// TLV_DEC_MAX_SAMPLES (1349) elements. bits 16 gives full-scale samples, bits 8 values -128..127.
// Returns the number of samples written, or -1 for an unknown type or, for ADPCM, bits other
// than 8 and 16 (nothing is written then).
#define TLV_DEC_MAX_SAMPLES 1349
QUENBAR_EXPORT int32_t tlv_dec(const void* data, int16_t* out, int32_t type, int32_t bits);

// The ADPCM decoder needs no set-up: returns 0.
QUENBAR_EXPORT int32_t tlv_dec_adpcm_init(void);

// Resets the speech decoder and sets its sampling rate (which selects the pitch range) and its
// subframe length. Returns 0, or -1 when the length is not a multiple of 4 within 24..64 (the
// reset and the rate still take effect, the length stays 36).
QUENBAR_EXPORT int32_t tlv_dec_merlix2_init(int32_t rate, int32_t subframe_length);
