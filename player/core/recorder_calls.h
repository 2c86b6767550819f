// The recorder calls the player's operations make, for either family through its wrapper, with
// the DSS family's records spread into the WAV family's layout.
#pragma once

#include "player/core/recorders.h"
#include "player/core/transfer_rules.h"

namespace quenbar::player {

inline int errorSourceOf(int kind) {
  return kind == RECORDER_KIND_DSS ? 1 : 2;
}

inline DEVICESTATE* stateOf(CDssDeviceCtrl* device, int kind) {
  if (!device) return nullptr;
  return kind == RECORDER_KIND_DSS ? &device->DssState() : &device->WavState();
}

inline int openRecorderPort(CDssDeviceCtrl& d, int kind, quenbar::win::WindowHandle window) {
  return kind == RECORDER_KIND_DSS ? d.Dss().InitUSBPort(window, 0) : d.Wav().InitUSBPort(window, 0);
}

inline int recorderFileCount(CDssDeviceCtrl& d, int kind, int folder, std::uint32_t* count) {
  return kind == RECORDER_KIND_DSS ? d.Dss().GetFileNum(folder, count) : d.Wav().GetFileNum(folder, count);
}

inline int recorderFileRecord(CDssDeviceCtrl& d, int kind, int folder, bool first, VoiceFileInfo* record) {
  if (kind == RECORDER_KIND_DSS) {
    DssFileInfo dss{};
    int r = first ? d.Dss().GetFileInfoFirst(folder, &dss) : d.Dss().GetFileInfoNext(folder, &dss);
    if (r == RECUSB_OK) *record = spreadDssRecord(dss);
    return r;
  }
  return first ? d.Wav().GetFileInfoFirst(folder, record) : d.Wav().GetFileInfoNext(folder, record);
}

// chunk: the bytes one read delivers, a multiple of the 512-byte block (the last read of a file
// delivers what is left, in whole blocks).
inline int recorderOpenFile(CDssDeviceCtrl& d, int kind, int folder, int number, TransferInfo* info,
                            std::uint32_t chunk = 512) {
  return kind == RECORDER_KIND_DSS ? d.Dss().OpenFile(folder, number, chunk, info)
                                   : d.Wav().OpenFile(folder, number, chunk, info);
}

inline int recorderDeleteFile(CDssDeviceCtrl& d, int kind, int folder, int number) {
  return kind == RECORDER_KIND_DSS ? d.Dss().DeleteFile(folder, number) : d.Wav().DeleteFile(folder, number);
}

inline int stopRecorder(CDssDeviceCtrl& d, int kind) {
  return kind == RECORDER_KIND_DSS ? d.Dss().Stop() : d.Wav().Stop();
}

} // namespace quenbar::player
