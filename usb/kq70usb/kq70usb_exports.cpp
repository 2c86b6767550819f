// The exports of KQ70USB over the shared frame: each is one dialogue with the DSS family's driver
// under the locks.
#include "usb/kq70usb/kq70usb.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/device/device_server.h"
#include "platform/device/server_watch.h"
#include "platform/win/messages.h"
#include "platform/win/post_message.h"
#include "proto/ph5_ioctl.h"
#include "proto/shared_names.h"
#include "usb/kq70usb/kq70usb_module.h"

using namespace quenbar::ph5;
using quenbar::recusb::Frame;

namespace quenbar::kq70usb {
namespace {

// The device path and the PH5 control codes that the shared frame uses for its common steps
// (connect, device info, status, data, driver status, file data).
constexpr recusb::FamilyCodes kPh5Codes{
    "\\\\.\\PH5",           IOCTL_PH5_CONNECT,           IOCTL_PH5_GET_DEVICE_INFO, IOCTL_PH5_GET_LAST_STATUS,
    IOCTL_PH5_GET_DEV_DATA, IOCTL_PH5_GET_DRIVER_STATUS, IOCTL_PH5_GET_FILE_DATA,   true};

// The wait after a successful SetCOMPower mode 9, taken through the frame's sleeper so tests can
// replace it.
constexpr unsigned kPowerWaitMs = 1000;
// DebugUSBBulkIN never asks the driver for more than this in one request.
constexpr std::uint32_t kDebugChunk = 4096;

// Module state of this family beside the frame's (guarded by the frame's locks).
struct DssState {
  // The number of answer bytes GetEncodeData copies to its caller. It is set by StartDSSRecording,
  // and zeroed by a scan, a bus reset or a failed start.
  std::uint32_t encodeLength = 0; // 64 while a recording runs
  // GetFolderInfo hands out this array itself, so it must stay at a fixed place for the life of
  // the process.
  FolderInfo folders[3] = {};
  std::uintptr_t watchWindow = 0; // the window registered for the open device's change notices
  std::shared_ptr<void> watch;    // the watch of that device while it is registered
};

// Built on first use and never destroyed before exit, so the pointers handed out of it stay valid.
DssState& dss() {
  static DssState state;
  return state;
}

// The registration of a port-open: `window` hears of the device's removal as the system tells a
// window that watches a device handle. The message carries no broadcast record (an address would
// not reach another process), so lParam is 0.
void registerForDevice(std::uintptr_t window, const std::string& deviceName) {
  DssState& s = dss();
  // The previous watch is dropped first, so at most one device is watched, and a window of 0 only
  // clears the registration.
  s.watch.reset();
  s.watchWindow = window;
  if (window == 0) return;
  // The window is captured by value, so the notice still reaches it after a later port-open has
  // replaced the registration.
  s.watch = device::watchDevice(device::canonicalDeviceName(deviceName), [window] {
    win::postMessage(static_cast<win::WindowHandle>(window), win::WM_DEVICECHANGE, win::DBT_DEVICEREMOVECOMPLETE, 0);
  });
}

#pragma pack(push, 1)
// These layouts are packed because they are sent byte for byte as request payloads; TargetFile is
// 1 + 2 + 4 = 7 bytes.
struct TargetFile {
  std::uint8_t folder;
  std::uint16_t number;
  std::uint32_t chunk;
};
struct UploadOpen {
  std::uint8_t folder;
  std::uint8_t zero[2];
  std::uint32_t chunk;
  std::uint8_t header[16];
};
struct FolderSet {
  std::uint8_t folder;
  std::uint8_t info[8];
};
#pragma pack(pop)
static_assert(sizeof(TargetFile) == 7);
static_assert(sizeof(UploadOpen) == kUploadOpenBytes && sizeof(FolderSet) == 9);

// A single dialogue under the frame's guard, for exports that need nothing else from the frame.
int lockedDialogue(std::uint32_t code, const void* in, std::uint32_t inSize, void* reply, std::uint32_t length) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.dialogue(code, in, inSize, reply, length);
}

// Database uploads: the request, its status, then the record by a write request.
int upload(std::uint32_t code, const void* record, std::uint32_t length) {
  // A null record fails before the lock is taken and before anything is sent.
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  // The upload request carries no payload, and the write is sent only once its status is OK;
  // otherwise the record never leaves the process.
  int r = f.dialogue(code, nullptr, 0, nullptr, 0);
  if (r != RECUSB_OK) return r;
  return f.command(IOCTL_PH5_WRITE_DATA, record, length);
}

} // namespace

// The frame and its hooks are each set up exactly once, in a thread-safe way, on the first call.
// The lambda-initialised static installs the handle watcher and the peer lock before any export
// can use the frame.
recusb::Frame& frame() {
  static recusb::Frame instance(kPh5Codes);
  static bool watching = [] {
    // The port-open registers the window for the device's change notices; a scan removes it.
    instance.setHandleWatcher(registerForDevice);
    instance.setPeerLock(proto::kLibraryLockKq70usb);
    return true;
  }();
  (void)watching;
  return instance;
}

// The field is not cleared by CloseUSBPort; only a scan or a new port-open changes it.
std::uintptr_t notificationWindow() {
  return dss().watchWindow;
}

} // namespace quenbar::kq70usb

using quenbar::kq70usb::dss;
using quenbar::kq70usb::frame;
namespace k = quenbar::kq70usb;

int BusResetPH5(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  f.endTransfer();
  dss().encodeLength = 0;
  return f.repeatWhileBusy(IOCTL_PH5_BUS_RESET);
}

int CloseUSBPort(int index) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.portClose(index);
}

int DebugUSBBulkIN(int n, std::uint8_t* buffer, std::uint32_t length) {
  // A null buffer is accepted only with a length of 0, in which case no read is made.
  if (!buffer && length) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  auto device = f.openDevice(n);
  if (!device) return RECUSB_GENERAL_ERROR;
  // Each read lands after the previous one in the caller's buffer.
  for (std::uint32_t done = 0; done < length;) {
    // Reads are capped at kDebugChunk; for a length of 10000 they come as 4096, 4096 and 1808.
    std::uint32_t piece = std::min(k::kDebugChunk, length - done);
    // The request goes to the device handle opened for index n rather than to the frame's current
    // device.
    int r = f.request(IOCTL_PH5_GET_DEV_DATA, nullptr, 0, buffer + done, piece, nullptr, device.get());
    if (r != RECUSB_OK) return r;
    done += piece;
  }
  return RECUSB_OK;
}

int DebugUSBBulkOUT(int n, const std::uint8_t* buffer, std::uint32_t length) {
  if (!buffer && length) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  auto device = f.openDevice(n);
  if (!device) return RECUSB_GENERAL_ERROR;
  // Unlike the bulk-in call, the whole buffer goes out in one request.
  return f.request(IOCTL_PH5_WRITE_DATA, buffer, length, nullptr, 0, nullptr, device.get());
}

int DebugUSBInterruptIN(int n, void* out) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.debugInterruptIn(n, out);
}

int DeletePH5File(int folder, int number) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.deleteFile(IOCTL_PH5_DELETE_FILE, folder, number);
}

int DownloadDataBase(RecorderDatabase* buffer) {
  if (!buffer) return RECUSB_GENERAL_ERROR;
  return k::lockedDialogue(IOCTL_PH5_DOWNLOAD_DATABASE, nullptr, 0, buffer, sizeof *buffer);
}

int DownloadDataBase2(RecorderDatabase2* buffer) {
  if (!buffer) return RECUSB_GENERAL_ERROR;
  return k::lockedDialogue(IOCTL_PH5_DOWNLOAD_DATABASE2, nullptr, 0, buffer, sizeof *buffer);
}

int GetDSSFileInfoFirst(int folder, DssFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listFirst(IOCTL_PH5_DSS_FILE_INFO_FIRST, static_cast<std::uint32_t>(folder), record, sizeof *record);
}

int GetDSSFileInfoNext(int folder, DssFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listNext(IOCTL_PH5_DSS_FILE_INFO_NEXT, static_cast<std::uint32_t>(folder), record, sizeof *record);
}

int GetDSSFileNum(int folder, std::uint32_t* count) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.fileCount(IOCTL_PH5_GET_FILE_NUM, folder, count);
}

int GetDeviceFreeSpace(std::uint32_t* out) {
  if (!out) return RECUSB_GENERAL_ERROR;
  return k::lockedDialogue(IOCTL_PH5_GET_DEVICE_FREE_SPACE, nullptr, 0, out, 4);
}

int GetDeviceInfo(std::uint32_t* count, DeviceInfo** array) {
  Frame& f = frame();
  Frame::Guard lock(f);
  // Zeroing the frame length means a stale recording cannot make GetEncodeData copy bytes after a
  // rescan.
  dss().encodeLength = 0;
  return f.scan(count, reinterpret_cast<void**>(array), false, false);
}

int GetDeviceInfo2(std::uint32_t* count, DeviceInfo** array) {
  Frame& f = frame();
  Frame::Guard lock(f);
  dss().encodeLength = 0;
  return f.scan(count, reinterpret_cast<void**>(array), true, true);
}

int GetEncodeData(std::uint8_t* buffer) {
  if (!buffer) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  // This takes the frame's data guard rather than Guard, unlike the other exports.
  Frame::DataGuard lock(f);
  std::uint8_t answer[kEncodeDataBytes] = {};
  int r = f.readBlock(IOCTL_PH5_GET_ENCODE_DATA, answer, sizeof answer);
  if (r != RECUSB_OK) return r;
  std::uint32_t status;
  // The first four answer bytes are the status word, read through memcpy so that alignment does
  // not matter. Only encodeLength bytes after it are copied: 64 while a recording runs, and none
  // otherwise.
  std::memcpy(&status, answer, 4);
  std::memcpy(buffer, answer + 4, dss().encodeLength);
  return static_cast<int>(status);
}

int GetEncodeDataEx(std::uint8_t* buffer) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.playbackData(IOCTL_PH5_PLAY_DATA_REQUEST, buffer);
}

int GetFolderInfo(FolderInfo** table) {
  if (!table) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  // It needs an open port; without one, the table is not handed out at all.
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  int r = RECUSB_OK;
  // For each folder: a command, a status poll, then the reply, whose bytes 4 to 11 become that
  // folder's entry. On an error the loop stops, later entries keep their old bytes, and the table
  // is still handed out along with the failing code.
  for (std::uint32_t folder = 1; folder <= 3; ++folder) {
    r = f.command(IOCTL_PH5_GET_FOLDER_INFO, &folder, sizeof folder);
    if (r != RECUSB_OK) break;
    r = f.pollStatus();
    if (r != RECUSB_OK) break;
    std::uint8_t reply[kFolderInfoReplyBytes];
    r = f.readReply(reply, sizeof reply);
    if (r == RECUSB_OK) std::memcpy(dss().folders[folder - 1].bytes, reply + 4, 8);
  }
  *table = dss().folders;
  return r;
}

int GetRecoderInfo(RecorderInfo* buffer) {
  if (!buffer) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  // The reply is read only after the status poll, into the caller's record.
  int r = f.request(IOCTL_PH5_GET_RECORDER_INFO, nullptr, 0, buffer, sizeof *buffer);
  if (r != RECUSB_OK) return r;
  r = f.pollStatus();
  if (r != RECUSB_OK) return r;
  return f.readReply(buffer, sizeof *buffer);
}

int InitUSBPortEx(std::uintptr_t window, int index) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.portOpen(window, index);
}

int OpenPH5File(int folder, int number, std::uint32_t chunk, TransferInfo* info) {
  if (!info) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  // The folder is cut to 8 bits and the number to 16; a number of 70000 is sent as 4464.
  k::TargetFile in{static_cast<std::uint8_t>(folder), static_cast<std::uint16_t>(number), chunk};
  return f.openFile(IOCTL_PH5_SET_TARGET_FILE, &in, sizeof in, chunk, info);
}

int OpenDSSFileUP(int folder, std::uint32_t chunk, TransferInfo* info, const DssUploadHeader* header) {
  if (!info || !header) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  // Value-initialising zeroes the two spare bytes before the folder, the chunk and the header's
  // first 16 bytes are filled in.
  k::UploadOpen in{};
  in.folder = static_cast<std::uint8_t>(folder);
  in.chunk = chunk;
  std::memcpy(in.header, header->bytes, sizeof in.header);
  return f.openUpload(IOCTL_PH5_OPEN_UPLOAD_FILE, &in, sizeof in, chunk, info);
}

int PlayPH5Ex(int folder, int number, int mode) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.startPlayback(IOCTL_PH5_SELECT_PLAY_FILE, folder, number, IOCTL_PH5_START_PLAY, mode);
}

int ReadPH5File(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.readFile(IOCTL_PH5_READ_FILE, buffer, info, bytesRead, nullptr);
}

int SetCOMPower(int mode, std::uint32_t* out) {
  if (!out) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  *out = 0x0B;
  // Only the low byte is sent, but the checks below look at the full mode, so mode 266 sends 10
  // yet still reports 0x0B.
  std::uint32_t in = static_cast<std::uint32_t>(mode) & 0xFF;
  int r = f.dialogue(IOCTL_PH5_SET_COM_POWER, &in, sizeof in, nullptr, 0);
  if (r == RECUSB_OK && mode == 10) *out = 0x0C;
  if (r == RECUSB_OK && mode == 9) f.sleep(k::kPowerWaitMs);
  return r;
}

int SetPH5Priority(int priority) {
  std::uint32_t in = static_cast<std::uint32_t>(priority) & 0xFF;
  return k::lockedDialogue(IOCTL_PH5_SET_PRIORITY, &in, sizeof in, nullptr, 0);
}

int SetFolderInfo(int folder, const FolderInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  k::FolderSet in{static_cast<std::uint8_t>(folder), {}};
  std::memcpy(in.info, record->bytes, sizeof in.info);
  return k::lockedDialogue(IOCTL_PH5_SET_FOLDER_INFO, &in, sizeof in, nullptr, 0);
}

int SetPCTimeToPH5(const RecorderSystemTime* time) {
  if (!time) return RECUSB_GENERAL_ERROR;
  // Unlike its neighbours, this export takes no guard here and passes the clock fields one by one
  // to the frame.
  return frame().setClock(IOCTL_PH5_SET_PC_TIME, time->year, time->month, time->day, time->hour, time->minute,
                          time->second);
}

int SetRecoderInfo(const RecorderInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  return k::lockedDialogue(IOCTL_PH5_SET_RECORDER_INFO, record, sizeof *record, nullptr, 0);
}

int StartDSSRecording(int mode, int flag) {
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  // Both arguments are cut to a byte each.
  std::uint8_t in[2] = {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(flag)};
  int r = f.startStream(IOCTL_PH5_START_RECORDING, in, sizeof in, IOCTL_PH5_START_STREAM);
  // The copy length follows the start's result, so a failed start leaves GetEncodeData copying
  // nothing.
  dss().encodeLength = r == RECUSB_OK ? kEncodeFrameBytes : 0;
  return r;
}

int StopPH5(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  f.endTransfer();
  // The transfer is ended before the stop is sent, and the stop is repeated while the recorder
  // answers busy; the tests see 3 busy answers end in RECUSB_OK and endless busy in
  // RECUSB_NO_RESPONSE.
  return f.repeatWhileBusy(IOCTL_PH5_STOP);
}

int UploadDataBase(const RecorderDatabase* record) {
  // The length comes from the type, so a caller cannot send a short record.
  return k::upload(IOCTL_PH5_UPLOAD_DATABASE, record, sizeof(RecorderDatabase));
}

int UploadDataBase2(const RecorderDatabase2* record) {
  return k::upload(IOCTL_PH5_UPLOAD_DATABASE2, record, sizeof(RecorderDatabase2));
}

int WriteDSSFile(const std::uint8_t* buffer, TransferInfo* info) {
  Frame& f = frame();
  Frame::Guard lock(f);
  // Each call sends one chunk through the same write request code that the database uploads use.
  return f.writeFile(IOCTL_PH5_WRITE_DATA, buffer, info);
}
