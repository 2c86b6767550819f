// The vocabulary the command layer, the recorder driver and their clients share: message ids,
// flags, the client window messages, error codes and the parameter blocks. Includable from C.
#pragma once

#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stddef.h>
#include <stdint.h>
#endif

// Messages of the driver model.
#define DRV_LOAD 0x0001
#define DRV_OPEN 0x0003
#define DRV_FREE 0x0006
#define MCI_OPEN_DRIVER 0x0801
#define MCI_CLOSE_DRIVER 0x0802
#define MCI_OPEN 0x0803
#define MCI_CLOSE 0x0804

// The recorder commands.
#define MCI_DVR_CONNECTED 0x0C01
#define MCI_DVR_BUTTONENABLE 0x0C02
#define MCI_DVR_BUTTONDISABLE 0x0C03
#define MCI_DVR_CHANGEMODE 0x0C04
#define MCI_DVR_FLUSH 0x0C05
#define MCI_DVR_GETRIO 0x0C06
#define MCI_DVR_GETZEL 0x0C07
#define MCI_DVR_SETZEL 0x0C08
#define MCI_DVR_GETCO 0x0C09
#define MCI_DVR_SETCO 0x0C0A
#define MCI_DVR_GETAUTHORID 0x0C0B
#define MCI_DVR_SETAUTHORID 0x0C0C
#define MCI_DVR_GETSERIALID 0x0C0D
#define MCI_DVR_SETSERIALID 0x0C0E
#define MCI_DVR_SETDATEANDTIME 0x0C0F
#define MCI_DVR_GETZELOBJECT 0x0C10
#define MCI_DVR_SETZELOBJECT 0x0C11
#define MCI_DVR_GETCOOBJECT 0x0C12
#define MCI_DVR_SETCOOBJECT 0x0C13
#define MCI_DVR_RESTOREDEFAULT 0x0C14
#define MCI_DVR_GETFOLDERNAME 0x0C15
#define MCI_DVR_SETFOLDERNAME 0x0C16
#define MCI_DVR_GETADMINSERIALID 0x0C17
#define MCI_DVR_SETADMINSERIALID 0x0C18
#define MCI_DVR_GETZELOBJECT1 0x0C19
#define MCI_DVR_GETCOOBJECT1 0x0C1A
#define MCI_DVR_REFRESH 0x0C1B
#define MCI_DVR_GETFIRMVERSION 0x0C1C

// Flags every command knows, and those of open.
#define MCI_NOTIFY 0x00000001
#define MCI_WAIT 0x00000002
#define MCI_OPEN_SHAREABLE 0x00000100
#define MCI_OPEN_ELEMENT 0x00000200
#define MCI_OPEN_ALIAS 0x00000400
#define MCI_OPEN_TYPE 0x00002000
#define MCI_DVR_OPEN_DEVICECHANGE 0x00010000

// Item flags of the recorder commands (the same bit means different items per command).
#define MCI_DVR_CONNECTED_MODE1 0x00040000 // count and list the storage-mode drives
#define MCI_DVR_CONNECTED_MODE2 0x00080000 // count and list the recorders in HID mode
#define MCI_DVR_BUTTONENABLE_RECENDDELAY 0x00020000

// Messages posted to the client's windows (WM_USER + n).
#define UM_DVR_BUTTON_FIRST 0x05F8 // + button number 0..18; wParam 1 press, 2 release; lParam 1 poll, 2 HID
#define UM_DVR_BUTTON_LAST 0x060A
#define UM_DVR_COMMAND_DONE 0x0658 // wParam message id; lParam 0, or code | 0x20000
#define UM_DVR_DRIVE_LIST 0x0659   // wParam count; lParam address of a DriveHandleTable (this process)
#define UM_DVR_HID_LIST 0x065A     // wParam count; lParam address of 27 HID handles (this process)
#define UM_DVR_ERROR 0x065B        // wParam 0; lParam the driver code

#define UM_DVR_BUTTON_SOURCE_POLL 1
#define UM_DVR_BUTTON_SOURCE_HID 2
#define UM_DVR_BUTTON_PRESS 1
#define UM_DVR_BUTTON_RELEASE 2
#define UM_DVR_DONE_ERROR_BIT 0x00020000

// The driver's notification of a command's end (our stand-in for the platform's): wParam the
// status, lParam the device id.
#define MM_MCINOTIFY 0x03B9
#define MCI_NOTIFY_SUCCESSFUL 0x0001
#define MCI_NOTIFY_SUPERSEDED 0x0002
#define MCI_NOTIFY_ABORTED 0x0004
#define MCI_NOTIFY_FAILURE 0x0008

// The command layer adds this to a driver's nonzero result.
#define ZEL_DRIVER_ERROR_BIT 0x00010000

// Error codes of the command layer.
#define MCIERR_NO_ERROR 0
#define MCIERR_BASE 256
#define MCIERR_INVALID_DEVICE_ID 257
#define MCIERR_UNRECOGNIZED_KEYWORD 259
#define MCIERR_UNRECOGNIZED_COMMAND 261
#define MCIERR_HARDWARE 262
#define MCIERR_INVALID_DEVICE_NAME 263
#define MCIERR_OUT_OF_MEMORY 264
#define MCIERR_DEVICE_OPEN 265
#define MCIERR_CANNOT_LOAD_DRIVER 266
#define MCIERR_MISSING_COMMAND_STRING 267
#define MCIERR_PARAM_OVERFLOW 268
#define MCIERR_MISSING_STRING_ARGUMENT 269
#define MCIERR_BAD_INTEGER 270
#define MCIERR_PARSER_INTERNAL 271
#define MCIERR_DRIVER_INTERNAL 272
#define MCIERR_MISSING_PARAMETER 273
#define MCIERR_UNSUPPORTED_FUNCTION 274
#define MCIERR_FILE_NOT_FOUND 275
#define MCIERR_DEVICE_NOT_READY 276
#define MCIERR_INTERNAL 277
#define MCIERR_DRIVER 278
#define MCIERR_CANNOT_USE_ALL 279
#define MCIERR_MULTIPLE 280
#define MCIERR_EXTENSION_NOT_FOUND 281
#define MCIERR_OUTOFRANGE 282
#define MCIERR_FLAGS_NOT_COMPATIBLE 284
#define MCIERR_FILE_NOT_SAVED 286
#define MCIERR_DEVICE_TYPE_REQUIRED 287
#define MCIERR_DEVICE_LOCKED 288
#define MCIERR_DUPLICATE_ALIAS 289
#define MCIERR_BAD_CONSTANT 290
#define MCIERR_MUST_USE_SHAREABLE 291
#define MCIERR_MISSING_DEVICE_NAME 292
#define MCIERR_BAD_TIME_FORMAT 293
#define MCIERR_NO_CLOSING_QUOTE 294
#define MCIERR_DUPLICATE_FLAGS 295
#define MCIERR_INVALID_FILE 296
#define MCIERR_NULL_PARAMETER_BLOCK 297
#define MCIERR_UNNAMED_RESOURCE 298
#define MCIERR_NEW_REQUIRES_ALIAS 299
#define MCIERR_NOTIFY_ON_AUTO_OPEN 300
#define MCIERR_NO_ELEMENT_ALLOWED 301
#define MCIERR_NONAPPLICABLE_FUNCTION 302
#define MCIERR_ILLEGAL_FOR_AUTO_OPEN 303
#define MCIERR_FILENAME_REQUIRED 304
#define MCIERR_EXTRA_CHARACTERS 305
#define MCIERR_DEVICE_NOT_INSTALLED 306
#define MCIERR_GET_CD 307
#define MCIERR_SET_CD 308
#define MCIERR_SET_DRIVE 309
#define MCIERR_DEVICE_LENGTH 310
#define MCIERR_DEVICE_ORD_LENGTH 311
#define MCIERR_NO_INTEGER 312
#define MCIERR_WAVE_OUTPUTSINUSE 320
#define MCIERR_WAVE_SETOUTPUTINUSE 321
#define MCIERR_WAVE_INPUTSINUSE 322
#define MCIERR_WAVE_SETINPUTINUSE 323
#define MCIERR_WAVE_OUTPUTUNSPECIFIED 324
#define MCIERR_WAVE_INPUTUNSPECIFIED 325
#define MCIERR_WAVE_OUTPUTSUNSUITABLE 326
#define MCIERR_WAVE_SETOUTPUTUNSUITABLE 327
#define MCIERR_WAVE_INPUTSUNSUITABLE 328
#define MCIERR_WAVE_SETINPUTUNSUITABLE 329
#define MCIERR_SEQ_DIV_INCOMPATIBLE 336
#define MCIERR_SEQ_PORT_INUSE 337
#define MCIERR_SEQ_PORT_NONEXISTENT 338
#define MCIERR_SEQ_PORT_MAPNODEVICE 339
#define MCIERR_SEQ_PORT_MISCERROR 340
#define MCIERR_SEQ_TIMER 341
#define MCIERR_SEQ_PORTUNSPECIFIED 342
#define MCIERR_SEQ_NOMIDIPRESENT 343
#define MCIERR_NO_WINDOW 346
#define MCIERR_CREATEWINDOW 347
#define MCIERR_FILE_READ 348
#define MCIERR_FILE_WRITE 349
#define MCIERR_NO_IDENTITY 350

// Error codes of the recorder driver.
#define MCIERR_CUSTOM_DRIVER_BASE 512
#define MCIERR_SET_DRIVERSDATA 513
#define MCIERR_NO_DEVICE 514
#define MCIERR_INSUFFICIENT_BUFFER 515
#define MCIERR_DEVICE_BUSY 516
#define MCIERR_INVALID_HANDLE 517
#define MCIERR_DEVICE_NOT_OPEN 518
#define MCIERR_ACCESS_DENIED 519
#define MCIERR_MISSING_PARAM 520
#define MCIERR_LOADDLL_SPTI 529
#define MCIERR_DATAFORMAT_ERROR 530
#define MCIERR_ZEL_NO_OBJECT 531
#define MCIERR_ZEL_NO_HEADER 532
#define MCIERR_DEVICE_NOT_SUPPORTED 533
#define MCIERR_LOADDLL_EJECT 545
#define MCIERR_LOADDLL_WTSAPI32 546
#define MCIERR_BACKGROUND 547
#define MCIERR_EXCEPTION_ERROR 574
#define MCIERR_OTHER_WIN32_ERROR 575
#define MCIERR_SPTI_COMMAND 576
#define MCIERR_SPTI_TRANS_ERROR 577
#define MCIERR_SPTI_INSUFFICIENT_BUFFER 578
#define MCIERR_SPTI_BAD_ID 579
#define MCIERR_SPTI_BAD_LENGTH 580
#define MCIERR_SPTI_DEVICE_NOT_SUPPORTED 581
#define MCIERR_SPTI_NO_RESPONSE 593
#define MCIERR_SPTI_SERVICE_ERROR 594
#define MCIERR_SPTI_NO_DEVICE 595
#define MCIERR_SPTI_DATAFORMAT_ERROR 596
#define MCIERR_FOLDER_OTHER_ERROR 608
#define MCIERR_FOLDER_INVALID_PARAM 609
#define MCIERR_FOLDER_FILE_NOT_FOUND 610
#define MCIERR_FOLDER_PATH_NOT_FOUND 611
#define MCIERR_SPTI_EXCEPTION_ERROR 766
#define MCIERR_SPTI_OTHER_WIN32_ERROR 767

// Parameter blocks. Every slot is pointer-sized: on this 64-bit platform the 32-bit words of the
// original layout are widened to uintptr_t, since many of them carry addresses of the caller's
// buffers. Slot 0 is always the callback window. With notify and without wait, the buffers named
// in a block must stay valid until UM_DVR_COMMAND_DONE arrives.
#pragma pack(push, 1)
typedef struct MCI_OPEN_PARMS {
  uintptr_t dwCallback;
  uintptr_t wDeviceID;         // out: 1
  const char* lpstrDeviceType; // "QuenDev"
  const char* lpstrElementName;
  const char* lpstrAlias;
} MCI_OPEN_PARMS;

typedef struct MCI_GENERIC_PARMS {
  uintptr_t dwCallback;
} MCI_GENERIC_PARMS;

typedef struct MCI_DVR_CONNECTED_PARMS {
  uintptr_t dwCallback;
  uint32_t* lpdwNumOfConnected; // in: capacity of the array; out: handles written
  uint32_t* lpdwDeviceHandle;   // out: DeviceHandle values
} MCI_DVR_CONNECTED_PARMS;

typedef struct MCI_DVR_HANDLE_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
} MCI_DVR_HANDLE_PARMS;
typedef MCI_DVR_HANDLE_PARMS MCI_DVR_BUTTONENABLE_PARMS;
typedef MCI_DVR_HANDLE_PARMS MCI_DVR_BUTTONDISABLE_PARMS;
typedef MCI_DVR_HANDLE_PARMS MCI_DVR_FLUSH_PARMS;
typedef MCI_DVR_HANDLE_PARMS MCI_DVR_SETDATEANDTIME_PARMS;

typedef struct MCI_DVR_CHANGEMODE_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uintptr_t dwMode; // 12: storage to HID; 2: HID back to storage
} MCI_DVR_CHANGEMODE_PARMS;

typedef MCI_GENERIC_PARMS MCI_DVR_REFRESH_PARMS;

typedef struct MCI_DVR_GETAUTHORID_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  char* lpstrAuthorID; // 16 characters and a NUL
} MCI_DVR_GETAUTHORID_PARMS;

typedef struct MCI_DVR_SETAUTHORID_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  const char* lpstrAuthorID; // up to 20 characters used
} MCI_DVR_SETAUTHORID_PARMS;

typedef struct MCI_DVR_GETSERIALID_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  char* lpstrSerialID; // out, NUL-terminated
  uint8_t* lpbLength;  // in: characters wanted; out: delivered
} MCI_DVR_GETSERIALID_PARMS;
typedef MCI_DVR_GETSERIALID_PARMS MCI_DVR_GETADMINSERIALID_PARMS;

typedef struct MCI_DVR_SETSERIALID_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  const char* lpstrSerialID; // up to 20 characters used
  uintptr_t dwLength;
} MCI_DVR_SETSERIALID_PARMS;
typedef MCI_DVR_SETSERIALID_PARMS MCI_DVR_SETADMINSERIALID_PARMS;

typedef struct MCI_DVR_GETFIRMVERSION_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uint16_t* lpwMajor;
  uint16_t* lpwMinor;
  uint16_t* lpwReserved;
} MCI_DVR_GETFIRMVERSION_PARMS;

typedef struct MCI_DVR_GETRIO_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uint32_t* lpdwDevType;        // out: DVRKIND_*
  uint32_t* lpdwBufferByteSize; // in: capacity; out: bytes delivered or needed
  uint8_t* lpBuffer;
} MCI_DVR_GETRIO_PARMS;

typedef struct MCI_DVR_GETBLOCK_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uint32_t* lpdwBufferByteSize;
  uint8_t* lpBuffer;
} MCI_DVR_GETBLOCK_PARMS;
typedef MCI_DVR_GETBLOCK_PARMS MCI_DVR_GETZEL_PARMS;
typedef MCI_DVR_GETBLOCK_PARMS MCI_DVR_GETCO_PARMS;

typedef struct MCI_DVR_SETBLOCK_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uintptr_t dwBufferByteSize;
  const uint8_t* lpBuffer;
} MCI_DVR_SETBLOCK_PARMS;
typedef MCI_DVR_SETBLOCK_PARMS MCI_DVR_SETZEL_PARMS;
typedef MCI_DVR_SETBLOCK_PARMS MCI_DVR_SETCO_PARMS;

typedef struct MCI_DVR_GETOBJECT_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uint32_t* lpdwBufferByteSize; // in: capacity; out: 0 on success, the object's length when too small
  uint8_t* lpBuffer;
  uintptr_t dwObjectID;
} MCI_DVR_GETOBJECT_PARMS;
typedef MCI_DVR_GETOBJECT_PARMS MCI_DVR_GETZELOBJECT_PARMS;
typedef MCI_DVR_GETOBJECT_PARMS MCI_DVR_GETCOOBJECT_PARMS;

typedef struct MCI_DVR_SETOBJECT_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uintptr_t dwBufferByteSize; // at least the object's own length
  const uint8_t* lpBuffer;    // a complete tagged record
  uintptr_t dwObjectID;
} MCI_DVR_SETOBJECT_PARMS;
typedef MCI_DVR_SETOBJECT_PARMS MCI_DVR_SETZELOBJECT_PARMS;
typedef MCI_DVR_SETOBJECT_PARMS MCI_DVR_SETCOOBJECT_PARMS;

typedef struct MCI_DVR_GETOBJECT1_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwObjectID;
  const uint8_t* lpBlock; // a block as getzel or getco delivered it
  uint32_t* lpdwBufferByteSize;
  uint8_t* lpBuffer;
} MCI_DVR_GETOBJECT1_PARMS;
typedef MCI_DVR_GETOBJECT1_PARMS MCI_DVR_GETZELOBJECT1_PARMS;
typedef MCI_DVR_GETOBJECT1_PARMS MCI_DVR_GETCOOBJECT1_PARMS;

typedef struct MCI_DVR_RESTOREDEFAULT_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  uintptr_t dwObjectID;
} MCI_DVR_RESTOREDEFAULT_PARMS;

typedef struct MCI_DVR_GETFOLDERNAME_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  char* lpstrFolderName; // 12 bytes
  uintptr_t dwFolder;    // 1..7
} MCI_DVR_GETFOLDERNAME_PARMS;

typedef struct MCI_DVR_SETFOLDERNAME_PARMS {
  uintptr_t dwCallback;
  uintptr_t dwDeviceHandle;
  const char* lpstrFolderName; // up to 16 characters used
  uintptr_t dwFolder;
} MCI_DVR_SETFOLDERNAME_PARMS;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(uintptr_t) == sizeof(void*));
static_assert(sizeof(MCI_OPEN_PARMS) == 5 * sizeof(uintptr_t));
static_assert(offsetof(MCI_OPEN_PARMS, lpstrAlias) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_CONNECTED_PARMS) == 3 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_HANDLE_PARMS) == 2 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_CHANGEMODE_PARMS) == 3 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETAUTHORID_PARMS) == 3 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_SETAUTHORID_PARMS) == 3 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETSERIALID_PARMS) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_SETSERIALID_PARMS) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETFIRMVERSION_PARMS) == 5 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETRIO_PARMS) == 5 * sizeof(uintptr_t));
static_assert(offsetof(MCI_DVR_GETRIO_PARMS, lpBuffer) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETBLOCK_PARMS) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_SETBLOCK_PARMS) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETOBJECT_PARMS) == 5 * sizeof(uintptr_t));
static_assert(offsetof(MCI_DVR_GETOBJECT_PARMS, dwObjectID) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_SETOBJECT_PARMS) == 5 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETOBJECT1_PARMS) == 5 * sizeof(uintptr_t));
static_assert(offsetof(MCI_DVR_GETOBJECT1_PARMS, lpBlock) == 2 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_RESTOREDEFAULT_PARMS) == 3 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_GETFOLDERNAME_PARMS) == 4 * sizeof(uintptr_t));
static_assert(sizeof(MCI_DVR_SETFOLDERNAME_PARMS) == 4 * sizeof(uintptr_t));
#endif
