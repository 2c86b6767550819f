// A recorder folder's recordings as the file list shows them: local name, record, size and
// length. Runs on the window thread while the caller holds the device busy flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "player/core/recorders.h"

namespace quenbar::player {

struct RecorderListing {
  int errorSource = 0; // 1 DSS, 2 WAV library; 0 with errorCode 2: listed
  int errorCode = 2;
  struct Row {
    std::string name;       // KQ_A0001.wav
    VoiceFileInfo record{}; // the DSS family's spread into this layout
    std::uint32_t sizeBytes = 0;
    std::uint32_t lengthMs = 0;
  };
  std::vector<Row> rows;
};

// Milliseconds of recording in one 512-byte block of a record's mode (0 for an unknown mode).
std::uint32_t msPerBlock(int kind, std::uint8_t mode);
// The length of a recording of `size` bytes in milliseconds (64-bit arithmetic, truncated).
std::uint32_t recordingLengthMs(int kind, std::uint8_t mode, std::uint32_t size);

// Opens the port, counts and lists the folder of `request`, and reads each recording's size by
// opening it (then the stop request). A failure keeps the rows read so far and its error.
RecorderListing listRecorderFolder(CDssDeviceCtrl& device, int kind, int request,
                                   quenbar::win::WindowHandle mainWindow);

} // namespace quenbar::player
