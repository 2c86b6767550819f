// The recorder folder listing of the file list.
#include "player/core/recorder_listing.h"

#include "player/core/recorder_calls.h"

namespace quenbar::player {

std::uint32_t MsPerBlock(int kind, std::uint8_t mode) {
  switch (ResampleType(kind, mode)) {
  case 0: return 130;
  case 1: return 346;
  case 2: return 86;
  case 3: return 232;
  default: return 0;
  }
}

std::uint32_t RecordingLengthMs(int kind, std::uint8_t mode, std::uint32_t size) {
  const std::uint64_t blocks = (static_cast<std::uint64_t>(size) + 511) / 512;
  const std::uint64_t ms = blocks * MsPerBlock(kind, mode);
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(ms);
}

RecorderListing ListRecorderFolder(CDssDeviceCtrl& device, int kind, int request, quenbar::win::WindowHandle window) {
  RecorderListing out;
  auto fail = [&](int code) {
    out.errorSource = ErrorSourceOf(kind);
    out.errorCode = code;
    return out;
  };
  const int folder = LibraryFolderNumber(kind, request);
  if (folder == 0) return out;
  if (int r = OpenRecorderPort(device, kind, window); r != RECUSB_OK) return fail(r);
  std::uint32_t count = 0;
  if (int r = RecorderFileCount(device, kind, folder, &count); r != RECUSB_OK) return fail(r);
  if (count == 0) return out;

  VoiceFileInfo record{};
  int r = RecorderFileRecord(device, kind, folder, true, &record);
  while (r == RECUSB_OK && out.rows.size() < count) {
    RecorderListing::Row row;
    row.name = LocalFileName(request, record.fileNumber);
    row.record = record;
    out.rows.push_back(row);
    r = RecorderFileRecord(device, kind, folder, false, &record);
  }
  if (out.rows.size() < count) return fail(r);

  for (auto& row : out.rows) {
    TransferInfo info{};
    int opened = RecorderOpenFile(device, kind, folder, row.record.fileNumber, &info);
    if (opened != RECUSB_OK) return fail(opened);
    StopRecorder(device, kind);
    row.sizeBytes = info.size;
    row.lengthMs = RecordingLengthMs(kind, row.record.RecordingMode, info.size);
  }
  if (DEVICESTATE* state = StateOf(&device, kind)) state->session = 0;
  return out;
}

} // namespace quenbar::player
