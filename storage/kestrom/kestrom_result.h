// The result codes of Kestrom's exports and the storage kinds of a recorder drive, shared by the
// library, its callers and the simulated recorder. Includable from C.
#pragma once

#define SPTIERR_NO_DEVICE 1
#define SPTIERR_NO_RESPONSE 2
#define SPTIERR_TRANS_ERROR 3
#define SPTIERR_BUSY 4
#define SPTIERR_SERVICE_ERROR 0x11
#define SPTIERR_BAD_ID 0x200
#define SPTIERR_BAD_LENGTH 0x201
#define SPTIERR_INSUFFICIENT_BUFFER 0x203
#define SPTIERR_DATAFORMAT_ERROR 0x204
#define SPTIERR_DEVICE_NOT_SUPPORTED 0x205
#define SPTIERR_ZEL_NO_OBJECT 0x301
#define SPTIERR_ZEL_NO_HEADER 0x302
#define SPTIERR_OTHER_WIN32_ERROR 0x10FF

#define DVRKIND_GENERIC 0
#define DVRKIND_RT5 1
#define DVRKIND_RTSERIES 2
#define DVRKIND_LOXA 3
#define DVRKIND_FOLDER 4
