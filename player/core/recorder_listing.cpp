// The recorder folder listing of the file list.
#include "player/core/recorder_listing.h"

#include "player/core/recorder_calls.h"

namespace quenbar::player {

// Maps the record's resample type to the milliseconds in one 512-byte block. Any type outside 0 to
// 3 yields 0, which makes such a recording's length 0.
std::uint32_t msPerBlock(int kind, std::uint8_t mode) {
  switch (resampleType(kind, mode)) {
  case 0: return 130;
  case 1: return 346;
  case 2: return 86;
  case 3: return 232;
  default: return 0;
  }
}

std::uint32_t recordingLengthMs(int kind, std::uint8_t mode, std::uint32_t size) {
  // Rounds a partial block up, so a size of 1000 bytes counts as (1000 + 511) / 512 = 2 blocks,
  // which at 130 ms per block is 260 ms. Multiplying in 64 bits keeps the product exact before it
  // is clamped to UINT32_MAX.
  const std::uint64_t blocks = (static_cast<std::uint64_t>(size) + 511) / 512;
  const std::uint64_t ms = blocks * msPerBlock(kind, mode);
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

RecorderListing listRecorderFolder(CDssDeviceCtrl& device, int kind, int request, quenbar::win::WindowHandle window) {
  RecorderListing out;
  // Stores the family's error source and the code on `out` and returns it, so the caller still
  // gets the rows read so far.
  auto fail = [&](int code) {
    out.errorSource = errorSourceOf(kind);
    out.errorCode = code;
    return out;
  };
  const int folder = libraryFolderNumber(kind, request);
  // A request with no folder for this kind returns the default listing: source 0 and code 2, the
  // same as a listing that succeeded.
  if (folder == 0) return out;
  if (int r = openRecorderPort(device, kind, window); r != RECUSB_OK) return fail(r);
  std::uint32_t count = 0;
  if (int r = recorderFileCount(device, kind, folder, &count); r != RECUSB_OK) return fail(r);
  if (count == 0) return out;

  VoiceFileInfo record{};
  int r = recorderFileRecord(device, kind, folder, true, &record);
  // Stops once `count` rows are read, even if the recorder has more records. A non-OK read ends
  // the loop early, and the check below then reports that read's code.
  while (r == RECUSB_OK && out.rows.size() < count) {
    RecorderListing::Row row;
    row.name = localFileName(request, record.fileNumber);
    row.record = record;
    out.rows.push_back(row);
    r = recorderFileRecord(device, kind, folder, false, &record);
  }
  if (out.rows.size() < count) return fail(r);

  // Each file is opened only to learn its size from TransferInfo, and the stop call follows
  // whether or not it matters. A failed open returns at once, so the rows after it keep size and
  // length 0.
  for (auto& row : out.rows) {
    TransferInfo info{};
    int opened = recorderOpenFile(device, kind, folder, row.record.fileNumber, &info);
    if (opened != RECUSB_OK) return fail(opened);
    stopRecorder(device, kind);
    row.sizeBytes = info.size;
    row.lengthMs = recordingLengthMs(kind, row.record.RecordingMode, info.size);
  }
  // Clears the session only after every open has succeeded.
  if (DEVICESTATE* state = stateOf(&device, kind)) state->session = 0;
  return out;
}

} // namespace quenbar::player
