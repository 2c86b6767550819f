// The recorder calls the player's operations make, for either family through its wrapper, with
// the DSS family's records spread into the WAV family's layout.
#pragma once

#include "player/core/recorders.h"
#include "player/core/transfer_rules.h"

namespace quenbar::player {

inline int ErrorSourceOf(int kind) {
  return kind == RECORDER_KIND_DSS ? 1 : 2;
}

inline DEVICESTATE* StateOf(CDssDeviceCtrl* device, int kind) {
  if (!device) return nullptr;
  return kind == RECORDER_KIND_DSS ? &device->DssState() : &device->WavState();
}

inline int OpenRecorderPort(CDssDeviceCtrl& d, int kind, quenbar::win::WindowHandle window) {
  return kind == RECORDER_KIND_DSS ? d.Dss().InitUSBPort(window, 0) : d.Wav().InitUSBPort(window, 0);
}

inline int RecorderFileCount(CDssDeviceCtrl& d, int kind, int folder, std::uint32_t* count) {
  return kind == RECORDER_KIND_DSS ? d.Dss().GetFileNum(folder, count) : d.Wav().GetFileNum(folder, count);
}

inline int RecorderFileRecord(CDssDeviceCtrl& d, int kind, int folder, bool first, VoiceFileInfo* record) {
  if (kind == RECORDER_KIND_DSS) {
    DssFileInfo dss{};
    int r = first ? d.Dss().GetFileInfoFirst(folder, &dss) : d.Dss().GetFileInfoNext(folder, &dss);
    if (r == RECUSB_OK) *record = SpreadDssRecord(dss);
    return r;
  }
  return first ? d.Wav().GetFileInfoFirst(folder, record) : d.Wav().GetFileInfoNext(folder, record);
}

inline int RecorderOpenFile(CDssDeviceCtrl& d, int kind, int folder, int number, TransferInfo* info) {
  return kind == RECORDER_KIND_DSS ? d.Dss().OpenFile(folder, number, 512, info)
                                   : d.Wav().OpenFile(folder, number, 512, info);
}

inline int RecorderDeleteFile(CDssDeviceCtrl& d, int kind, int folder, int number) {
  return kind == RECORDER_KIND_DSS ? d.Dss().DeleteFile(folder, number) : d.Wav().DeleteFile(folder, number);
}

inline int StopRecorder(CDssDeviceCtrl& d, int kind) {
  return kind == RECORDER_KIND_DSS ? d.Dss().Stop() : d.Wav().Stop();
}

} // namespace quenbar::player
