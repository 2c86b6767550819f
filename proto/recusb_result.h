// Result codes of the recorder USB access libraries (BKUSB, KQ70USB) and the state-change
// message they post. Callers of either library compare against these values.
#pragma once

#include <cstdint>

#define RECUSB_OK 2
#define RECUSB_NO_RESPONSE 3
#define RECUSB_COMM_ERROR 4
#define RECUSB_BATTERY_EMPTY 5
#define RECUSB_NO_FILE 6
#define RECUSB_NOT_CONNECTED 7
#define RECUSB_END_OF_LIST 8
#define RECUSB_NO_DATA 13
#define RECUSB_DATA_READY 14
#define RECUSB_CLOSE_FAILED 132
#define RECUSB_GENERAL_ERROR 255
#define RECUSB_NO_CARD 256
#define RECUSB_CARD_INVALID 257
#define RECUSB_WRITE_PROTECTED 258
#define RECUSB_DEVICE_ERROR_259 259
#define RECUSB_CARD_FULL 260
#define RECUSB_DEVICE_ERROR_261 261
#define RECUSB_WIN32_ERROR 0x10FF

// Posted to the notify window: wParam a state bit (1..256) that became set, or the bit | 0x8000
// when it became clear; lParam 0.
#define UM_RECORDER_STATE 0x5F5
