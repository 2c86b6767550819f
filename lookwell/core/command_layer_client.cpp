// The command-layer client's commands and the handling of a storage drive list.
#include "lookwell/core/command_layer_client.h"

#include <cstring>

#include "lookwell/core/app_rows.h"

namespace quenbar::lookwell {

// The sizes are fixed per tag, and 0 for any other tag is what makes GetZelObject1 refuse it
// before sending. A new object kind needs a case here before it can be read.
std::uint32_t ZelObjectSize(std::uint32_t tag) {
  switch (tag) {
  case ZelTag("QUEN"): return 12;
  case ZelTag("RMEN"): return 48;
  case ZelTag("ALAM"): return 28;
  case ZelTag("JOBD"): return 332;
  case ZelTag("COMM"): return 212;
  case ZelTag("FOLD"): return 92;
  case ZelTag("PROF"): return 88;
  default: return 0;
  }
}

// The window is stored even without a sink, so later commands still carry it as their callback.
// The command layer fills parms.deviceId, and only its low 16 bits are kept: 0x10005 becomes 5.
void CommandLayerClient::Open(win::WindowHandle window) {
  m_window = window;
  if (!m_sink) return;
  OpenParms parms;
  parms.callback = window;
  parms.deviceType = kDeviceTypeName;
  m_sink->zelSendCommand(0, MCI_OPEN, kOpenFlags, &parms);
  m_deviceId = static_cast<std::uint16_t>(parms.deviceId);
}

void CommandLayerClient::Close() {
  // A zero id means never opened or already closed, so a second Close sends nothing.
  if (m_deviceId == 0) return;
  if (m_sink) m_sink->zelSendCommand(m_deviceId, MCI_CLOSE, kMciWait, nullptr);
  // The id is cleared even without a sink, so the client always reads as closed afterwards.
  m_deviceId = 0;
}

std::uint16_t CommandLayerClient::GetRio(std::uint32_t device, std::uint8_t* buffer, std::uint32_t flags) {
  if (!m_sink) return 0;
  // The size word is shared with GetZel and GetZelObject1 and may still hold their last size, so
  // it is reset before every call.
  m_bufferSize = kRioSize;
  // The device-type and size slots point into members, so whatever the command layer writes back
  // lands in m_deviceType and m_bufferSize.
  GetRioParms parms{m_window, device, &m_deviceType, &m_bufferSize, buffer};
  return static_cast<std::uint16_t>(m_sink->zelSendCommand(m_deviceId, MCI_DVR_GETRIO, flags, &parms));
}

std::uint16_t CommandLayerClient::GetZel(std::uint32_t device, std::uint8_t* buffer, std::uint32_t flags,
                                         std::uint32_t size) {
  if (!m_sink) return 0;
  // The size travels by pointer, so after the call BufferSize() holds what the command layer wrote
  // back, such as the needed size after kInsufficientBuffer.
  m_bufferSize = size;
  GetZelParms parms{m_window, device, &m_bufferSize, buffer};
  return static_cast<std::uint16_t>(m_sink->zelSendCommand(m_deviceId, MCI_DVR_GETZEL, flags, &parms));
}

std::uint16_t CommandLayerClient::GetZelObject1(std::uint32_t tag, std::uint8_t* out, const std::uint8_t* source,
                                                std::uint32_t flags) {
  // A tag of unknown size would leave the previous command's size over a smaller buffer.
  std::uint32_t size = ZelObjectSize(tag);
  // 0xFFFF is returned both without a sink and for an unknown tag.
  if (!m_sink || size == 0) return 0xFFFF;
  m_bufferSize = size;
  // source is the configuration block read by GetZel, and out must hold ZelObjectSize(tag) bytes,
  // for example 48 for RMEN.
  GetZelObjectParms parms{m_window, tag, source, &m_bufferSize, out};
  return static_cast<std::uint16_t>(m_sink->zelSendCommand(m_deviceId, MCI_DVR_GETZELOBJECT1, flags, &parms));
}

std::uint16_t CommandLayerClient::Refresh(std::uint32_t flags) {
  if (!m_sink) return 0;
  RefreshParms parms{m_window};
  return static_cast<std::uint16_t>(m_sink->zelSendCommand(m_deviceId, MCI_DVR_REFRESH, flags, &parms));
}

std::uint8_t CommandLayerClient::CallWithBuffer(std::uint32_t device, std::uint32_t message,
                                                std::vector<std::uint8_t>& out, std::uint32_t flags) {
  // Emptied first so that every early return leaves out empty.
  out.clear();
  if (!m_sink) return 0;
  std::uint32_t size = 0;
  // First pass: a null buffer with size 0 asks the command layer only for the size it needs.
  BufferParms parms{m_window, device, &size, nullptr};
  std::uint32_t result = m_sink->zelSendCommand(m_deviceId, message, flags, &parms);
  // No size reported means no data: the first pass's result is returned and out stays empty.
  if (size == 0) return static_cast<std::uint8_t>(result);
  // A reported size above kLaunchInfoLimit, such as 100000 against 65536, is refused with 0xFF
  // before anything is allocated.
  if (size > kLaunchInfoLimit) return 0xFF;
  out.assign(size, 0);
  parms.buffer = out.data();
  // asked keeps the allocated length, because the second pass writes through the same size
  // pointer.
  std::uint32_t asked = size;
  result = m_sink->zelSendCommand(m_deviceId, message, flags, &parms);
  // Only what was asked for is ours, whatever the size word says now.
  if (size > asked) size = asked;
  // out shrinks to a shorter answer but never grows past its allocation.
  out.resize(size);
  return static_cast<std::uint8_t>(result);
}

int HandOverCodeOfDevice(std::uint32_t deviceHandle) {
  // Only bits 8..15 decide the kind: 0x0106 is kind 1 and gives HANDOVER_RT5, while 0x0909 is kind
  // 9 and gives -1.
  switch ((deviceHandle >> 8) & 0xFF) {
  case 0: return HANDOVER_GENERIC;
  case 1: return HANDOVER_RT5;
  case 2: return HANDOVER_RTSERIES;
  case 3: return HANDOVER_LOXA;
  case 4: return HANDOVER_FOLDER;
  default: return -1;
  }
}

// Only references are kept, so the client, device manager and frame flags must outlive this
// object.
StorageDrives::StorageDrives(CommandLayerClient& client, DeviceManager& devices, FrameFlags& frame)
    : m_client(client), m_devices(devices), m_frame(frame) {}

// The count argument is not used; the table alone says which drives are present.
void StorageDrives::OnConnectedDevices(std::uint32_t, const DriveTable& table) {
  // The confirmation runs a nested loop; a list arriving meanwhile waits for this one to end.
  if (m_bHandling) {
    // A copy is queued, to be handled by the loop of the call already running.
    m_queued.push_back(table);
    return;
  }
  m_bHandling = true;
  HandleList(table);
  // Lists queued during any HandleList below are handled first-in first-out before the flag drops.
  while (!m_queued.empty()) {
    DriveTable next = m_queued.front();
    m_queued.erase(m_queued.begin());
    HandleList(next);
  }
  m_bHandling = false;
}

void StorageDrives::HandleList(const DriveTable& table) {
  // A dropped list leaves m_driveTable as it was, so its drives show up as arrivals in the next
  // list that is handled.
  if (m_frame.m_bConsoleDisconnected) return;
  if (m_devices.ScanRunningApps() & (RUNNING_DICTATION | RUNNING_TYPIST)) return;
  AppFields& app = m_devices.App();
  // Called for every list, before any drive is looked at, so the confirmation rule below sees
  // current values.
  ReadStartupConfirmSettings(app);
  // Entries 1..26 stand for drives A..Z; entry 0 is never read.
  for (int n = 1; n <= 26; ++n) {
    const std::uint32_t now = table[n];
    const std::uint32_t before = m_driveTable[n];
    DriveRecord& record = m_devices.m_drives[n - 1];
    // A drive that left has its record reset, which also clears its model name.
    if (now == 0 && before != 0) {
      record = DriveRecord{};
    } else if (now != 0 && before == 0) {
      int code = ReadRecorderIdentity(now, record);
      // A kind with no hand-over code (-1) is stored in the copy but starts nothing.
      if (code >= 0) {
        // On the first list, recorders already present can only start single-module dictation, and
        // only when their launch bit is 1.
        if (m_bInitialDriveList) {
          if (ReadStorageLaunchBit(now) == 1) m_devices.LaunchSingleModuleDictation();
        } else {
          if (code == static_cast<int>(HANDOVER_RT5)) {
            // Drive n is letter 'A' + n - 1, so drive 6 gives "F:\".
            m_devices.m_strDriveText = std::string(1, static_cast<char>('A' + n - 1)) + ":\\";
            m_devices.LaunchUtility();
          }
          if (!m_devices.IsDictationBusy()) {
            bool start = true;
            // Confirmation is asked only when startup confirm is 1, the kind is generic, byte 30
            // of RMEN is not 0xFA and byte 23 is 0. Without a confirmStart callback the start goes
            // ahead.
            if (app.m_nStartupConfirm == 1 && code == static_cast<int>(HANDOVER_GENERIC) && record.rmen[30] != 0xFA &&
                record.rmen[23] == 0)
              start = !confirmStart || confirmStart(app.m_nConfirmTime, record.modelName);
            if (start) m_devices.LaunchDictation();
          }
        }
      }
    }
    // Updated for every entry, skipped kinds included, so the next list is compared with this one.
    m_driveTable[n] = now;
  }
  // Cleared after the first handled list, even an empty one.
  m_bInitialDriveList = 0;
}

int StorageDrives::ReadRecorderIdentity(std::uint32_t device, DriveRecord& record) {
  int code = HandOverCodeOfDevice(device);
  if (code < 0) return -1;
  // Cleared first so that kinds other than generic end with an empty model name.
  std::memset(record.modelName, 0, sizeof record.modelName);
  // Every known kind becomes the pending hand-over, so with several arrivals in one list the last
  // one's values remain.
  m_devices.SetPendingHandOver(static_cast<std::uint32_t>(code), device);
  // Only the generic kind (0) is queried any further.
  if (((device >> 8) & 0xFF) != 0) return code;
  // Zeroed so that a query that writes nothing gives an empty model name.
  std::memset(record.rio, 0, sizeof record.rio);
  m_client.GetRio(device, record.rio, kMciWait);
  // RMEN is read only when startup confirm is on, the one case where HandleList looks at it.
  if (m_devices.App().m_nStartupConfirm == 1) ReadRecorderConfig(device, record);
  // Bytes 12..19 of the identity block are the model text, and byte 8 of modelName ends it.
  std::memcpy(record.modelName, record.rio + 12, 8);
  record.modelName[8] = '\0';
  return code;
}

void StorageDrives::ReadRecorderConfig(std::uint32_t device, DriveRecord& record) {
  std::vector<std::uint8_t> zel(kZelSize, 0);
  // Zeroed so that a failed read leaves every object byte at 0.
  std::memset(record.quen, 0, sizeof record.quen);
  std::memset(record.rmen, 0, sizeof record.rmen);
  std::uint16_t result = m_client.GetZel(device, zel.data(), kMciWait, static_cast<std::uint32_t>(zel.size()));
  const std::uint32_t needed = m_client.BufferSize();
  // A second read happens only after kInsufficientBuffer with a larger size within kZelSizeLimit.
  // Needed 900 asks again with 900; needed 0x10000 does not, and the objects then come from the
  // 861-byte block.
  if (result == kInsufficientBuffer && needed > zel.size() && needed <= kZelSizeLimit) {
    zel.assign(needed, 0);
    m_client.GetZel(device, zel.data(), kMciWait, needed);
  }
  // Both objects are cut from the same block: QUEN takes 12 bytes and RMEN 48.
  m_client.GetZelObject1(ZelTag("QUEN"), record.quen, zel.data(), kMciWait);
  m_client.GetZelObject1(ZelTag("RMEN"), record.rmen, zel.data(), kMciWait);
}

int StorageDrives::ReadStorageLaunchBit(std::uint32_t device) {
  // A kind other than generic returns 0 without sending anything.
  if (((device >> 8) & 0xFF) != 0) return 0;
  m_devices.SetPendingHandOver(HANDOVER_GENERIC, device);
  std::vector<std::uint8_t> answer;
  // A nonzero low byte in the result counts as no launch bit.
  if (m_client.CallWithBuffer(device, MCI_DVR_LAUNCH_INFO, answer, kMciWait) != 0) return 0;
  // Byte 66 only when the answer reaches that far.
  return answer.size() > 66 ? (answer[66] & 1) : 0;
}

} // namespace quenbar::lookwell
