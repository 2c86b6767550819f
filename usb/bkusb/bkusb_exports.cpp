// The exports of BKUSB over the shared frame: each is one dialogue with TMXUSB under the locks.
#include "usb/bkusb/bkusb.h"

#include <cstring>

#include "proto/shared_names.h"
#include "proto/tmx_ioctl.h"
#include "usb/bkusb/bkusb_module.h"
#include "usb/bkusb/picture_fixup.h"

using namespace quenbar::tmxusb;
using quenbar::recusb::Frame;

namespace quenbar::bkusb {
namespace {

// The TMXUSB device path and request codes the one shared Frame is built with; frame() hands them
// to that instance on first use.
constexpr recusb::FamilyCodes kTmxCodes{
    "\\\\.\\TMX",           IOCTL_TMX_CONNECT,           IOCTL_TMX_GET_DEVICE_INFO, IOCTL_TMX_GET_LAST_STATUS,
    IOCTL_TMX_GET_DEV_DATA, IOCTL_TMX_GET_DRIVER_STATUS, IOCTL_TMX_GET_FILE_DATA,   false,
    IOCTL_TMX_STOP};

// Slept after the chip-programming and link-data requests before their result is checked, so the
// wait happens even when the request failed.
constexpr unsigned kChipWaitMs = 2000;
// Fixed folder for the picture file lists and link data; the voice lists take the caller's folder
// instead.
constexpr std::uint32_t kPictureFolder = 3;

// One fixer for the whole process, so its carried bytes and pending marks persist between calls:
// TMXOpenFile and TMXStartMonitor reset parts of it, while TMXReadFile and TMXGetPictureData feed
// it chunk after chunk.
PictureFixer& picture() {
  static PictureFixer fixer;
  return fixer;
}

#pragma pack(push, 1)
// Packed 20-byte open-upload request: folder at byte 0, two zero bytes, chunk at 3..6, the three
// header values at 7..18, last at 19; the test finds size 1200 as 0xB0 at byte 15, low byte first.
struct UploadOpen {
  std::uint8_t folder;
  std::uint8_t zero[2];
  std::uint32_t chunk;
  std::uint32_t values[3];
  std::uint8_t last;
};
#pragma pack(pop)
// Without the packing, padding after folder and before last would change the size and the offsets
// the device reads.
static_assert(sizeof(UploadOpen) == 20);

// A chip-programming request: the request, the wait the recorder needs, its status, optionally a
// dropped 4-byte reply, then the 512 data bytes and their status.
int programChip(std::uint32_t code, bool reply, const std::uint8_t* data) {
  // Refused before the lock is taken, so a null buffer reaches no device.
  if (!data) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  int r = f.command(code);
  // The sleep sits between the request and the check of its result, so a failed request still
  // waits the full 2000 ms.
  f.sleep(kChipWaitMs);
  if (r != RECUSB_OK) return r;
  r = f.pollStatus();
  if (r != RECUSB_OK) return r;
  // Only the JPEG encoder path sets reply; its 4-byte answer is read so the next request starts
  // clean, then discarded.
  if (reply) {
    std::uint8_t dropped[4];
    r = f.readReply(dropped, sizeof dropped);
    if (r != RECUSB_OK) return r;
  }
  // The chip data always goes out as exactly 512 bytes, whatever the caller's buffer holds.
  r = f.command(IOCTL_TMX_WRITE_FILE, data, 512);
  if (r != RECUSB_OK) return r;
  return f.pollStatus();
}

} // namespace

// A function-local static: built once and thread-safely on first call; the lambda runs only then,
// so the peer lock is set exactly once.
recusb::Frame& frame() {
  static recusb::Frame instance(kTmxCodes);
  static bool peers = [] {
    instance.setPeerLock(proto::kLibraryLockBkusb);
    return true;
  }();
  (void)peers;
  return instance;
}

} // namespace quenbar::bkusb

using quenbar::bkusb::frame;
using quenbar::bkusb::picture;

// Works on device n opened for this call alone, not on the port TMXInitUSBPort opened; a failed
// open is a general error.
int DebugUSBIOctrl(int n, void* in, void* out, std::uint32_t inSize, std::uint32_t outSize) {
  Frame& f = frame();
  Frame::Guard lock(f);
  auto device = f.openDevice(n);
  if (!device) return RECUSB_GENERAL_ERROR;
  // The caller's sizes describe its own buffers; a missing buffer counts as empty.
  return f.request(IOCTL_TMX_DEBUG, in, in ? inSize : 0, out, out ? outSize : 0, nullptr, device.get());
}

int DebugUSBInterruptIN(int n, void* out) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.debugInterruptIn(n, out);
}

// The running transfer is ended before the reset, which is repeated for as long as the recorder
// reports busy.
int TMXBusReset(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  f.endTransfer();
  return f.repeatWhileBusy(IOCTL_TMX_BUS_RESET);
}

int TMXCloseUSBPort(int index) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.portClose(index);
}

// Without a current port this answers no-response rather than the general error the other calls
// give, as the port-less test checks.
int TMXConectConfirm(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_NO_RESPONSE;
  return f.dialogue(IOCTL_TMX_CONECT_CONFIRM, nullptr, 0, nullptr, 0);
}

int TMXDeleteFile(int folder, int number) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.deleteFile(IOCTL_TMX_DELETE_FILE, folder, number);
}

// The free space comes back as the 4 bytes of the reply written straight into *out.
int TMXGetDeviceFreeSpace(std::uint32_t* out) {
  if (!out) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.dialogue(IOCTL_TMX_GET_DEVICE_FREE_SPACE, nullptr, 0, out, 4);
}

// The scan refuses null pointers with a general error before sending anything, as the bad-argument
// test shows.
int TMXGetDeviceInfo(std::uint32_t* count, DeviceInfo** array) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.scan(count, reinterpret_cast<void**>(array), false, false);
}

int TMXGetFileNum(int folder, std::uint32_t* count) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.fileCount(IOCTL_TMX_GET_FILE_NUM, folder, count);
}

// A no-data answer returns before the copy, leaving the caller's block untouched; otherwise the
// 512 audio bytes are copied and then classified and header-fixed in place by the shared fixer.
int TMXGetPictureData(std::uint8_t* block, PictureBlockInfo* info) {
  if (!block || !info) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  RecordingBlock answer{};
  int r = f.readBlock(IOCTL_TMX_GET_RECORDING_DATA, &answer, sizeof answer);
  if (r != RECUSB_OK) return r;
  if (answer.status == RECUSB_NO_DATA) return RECUSB_NO_DATA;
  std::memcpy(block, answer.audio, sizeof answer.audio);
  auto result = picture().pictureBlock(block);
  info->kind = result.kind;
  info->position = result.position;
  return static_cast<int>(answer.status);
}

int TMXGetPictureFileInfoFirst(PictureFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listFirst(IOCTL_TMX_PIC_FILE_INFO_FIRST, quenbar::bkusb::kPictureFolder, record, sizeof *record);
}

int TMXGetPictureFileInfoNext(PictureFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listNext(IOCTL_TMX_PIC_FILE_INFO_NEXT, quenbar::bkusb::kPictureFolder, record, sizeof *record);
}

int TMXGetPlaybackData(std::uint8_t* block) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.playbackData(IOCTL_TMX_GET_PLAYBACK_DATA, block);
}

// Unlike TMXGetPictureData, the picture part is classified by the static classifier, which keeps
// no state between calls.
int TMXGetRecMonitorData(std::uint8_t* audio, std::uint8_t* picture, PictureBlockInfo* info) {
  if (!audio || !picture || !info) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::DataGuard lock(f);
  MonitorBlock answer{};
  int r = f.readBlock(IOCTL_TMX_GET_REC_MONITOR_DATA, &answer, sizeof answer);
  if (r != RECUSB_OK) return r;
  std::memcpy(audio, answer.audio, sizeof answer.audio);
  std::memcpy(picture, answer.picture, sizeof answer.picture);
  auto result = quenbar::bkusb::PictureFixer::classifyMonitorBlock(answer.picture);
  info->kind = result.kind;
  info->position = result.position;
  return static_cast<int>(answer.status);
}

int TMXGetRecordingData(std::uint8_t* block) {
  if (!block) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::DataGuard lock(f);
  RecordingBlock answer{};
  int r = f.readBlock(IOCTL_TMX_GET_RECORDING_DATA, &answer, sizeof answer);
  if (r != RECUSB_OK) return r;
  std::memcpy(block, answer.audio, sizeof answer.audio);
  return static_cast<int>(answer.status);
}

// The folder goes out as four little-endian bytes, le32(2) for folder 2 in the test.
int TMXGetVoiceFileInfoFirst(int folder, VoiceFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listFirst(IOCTL_TMX_VOICE_FILE_INFO_FIRST, static_cast<std::uint32_t>(folder), record, sizeof *record);
}

int TMXGetVoiceFileInfoNext(int folder, VoiceFileInfo* record) {
  if (!record) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.listNext(IOCTL_TMX_VOICE_FILE_INFO_NEXT, static_cast<std::uint32_t>(folder), record, sizeof *record);
}

int TMXInitUSBPort(std::uintptr_t window, int index) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.portOpen(window, index);
}

// The fixer's carried bytes are cleared first so that the tail of a previous file cannot affect
// the first chunk of this one.
int TMXOpenFile(int folder, int number, std::uint32_t chunk, TransferInfo* info) {
  if (!info) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  picture().clearCarry();
  auto in = quenbar::recusb::fileAddress(folder, number);
  return f.openFile(IOCTL_TMX_SET_TARGET_FILE, &in, sizeof in, chunk, info);
}

// The folder is truncated to one byte, and info->size is set from the header before the request,
// so it holds the size even if the open fails.
int TMXOpenUploadFile(int folder, std::uint32_t chunk, TransferInfo* info, const UploadFileHeader* header) {
  if (!info || !header) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  quenbar::bkusb::UploadOpen in{};
  in.folder = static_cast<std::uint8_t>(folder);
  in.chunk = chunk;
  in.values[0] = header->value0;
  in.values[1] = header->value1;
  in.values[2] = header->size;
  in.last = header->last;
  info->size = header->size;
  return f.openUpload(IOCTL_TMX_OPEN_UPLOAD_FILE, &in, sizeof in, chunk, info);
}

// The fixer goes along so picture chunks can be patched and their filler after the end marker
// zeroed and left uncounted.
int TMXReadFile(std::uint8_t* buffer, TransferInfo* info, std::uint32_t* bytesRead) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.readFile(IOCTL_TMX_READ_FILE, buffer, info, bytesRead, &picture());
}

int TMXSetCMOSSensorIC(const std::uint8_t* data) {
  return quenbar::bkusb::programChip(IOCTL_TMX_SET_CMOS_SENSOR_IC, false, data);
}

int TMXSetJPEGEncordIC(const std::uint8_t* data) {
  return quenbar::bkusb::programChip(IOCTL_TMX_SET_JPEG_ENCORD_IC, true, data);
}

// The picture file is first made the target, with its 4-byte answer discarded; then a local copy
// of the link record is sent, the fixed wait follows, and the status is polled.
int TMXSetLinkData(int number, const LinkData* link) {
  if (!link) return RECUSB_GENERAL_ERROR;
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  auto in = quenbar::recusb::fileAddress(static_cast<int>(quenbar::bkusb::kPictureFolder), number);
  std::uint8_t dropped[4];
  int r = f.dialogue(IOCTL_TMX_SET_TARGET_FILE, &in, sizeof in, dropped, sizeof dropped);
  if (r != RECUSB_OK) return r;
  LinkData copy = *link;
  r = f.command(IOCTL_TMX_SET_LINK_DATA, &copy, sizeof copy);
  f.sleep(quenbar::bkusb::kChipWaitMs);
  if (r != RECUSB_OK) return r;
  return f.pollStatus();
}

// No lock is taken here; the clock request is handed to setClock, and the test shows it sleeps
// 2000 ms per call, even on failure.
int TMXSetPCTime(const RecorderSystemTime* time) {
  if (!time) return RECUSB_GENERAL_ERROR;
  return frame().setClock(IOCTL_TMX_SET_PC_TIME, time->year, time->month, time->day, time->hour, time->minute,
                          time->second);
}

// Clears only the end-of-picture carry, then sends the monitor start followed by the stream
// request.
int TMXStartMonitor(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  if (!f.current()) return RECUSB_GENERAL_ERROR;
  picture().clearEndCarry();
  return f.startStream(IOCTL_TMX_START_MONITOR, nullptr, 0, IOCTL_TMX_START_STREAM);
}

int TMXStartPlayback(int folder, int number, int mode) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.startPlayback(IOCTL_TMX_SET_TARGET_FILE, folder, number, IOCTL_TMX_START_PLAYBACK, mode);
}

// The bytes go out as mode, flag, extra, not in parameter order: (1, 2, 0) is sent as {2, 1, 0}.
int TMXStartRecording(int flag, int mode, int extra) {
  Frame& f = frame();
  Frame::Guard lock(f);
  std::uint8_t in[3] = {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(flag),
                        static_cast<std::uint8_t>(extra)};
  return f.startStream(IOCTL_TMX_START_RECORDING, in, sizeof in, IOCTL_TMX_START_STREAM);
}

int TMXStop(void) {
  Frame& f = frame();
  Frame::Guard lock(f);
  f.endTransfer();
  return f.repeatWhileBusy(IOCTL_TMX_STOP);
}

// For the last chunk the test shows only the bytes left in the file are read from buffer; the rest
// of the final 512-byte block goes out as zeros.
int TMXWriteFile(const std::uint8_t* buffer, TransferInfo* info) {
  Frame& f = frame();
  Frame::Guard lock(f);
  return f.writeFile(IOCTL_TMX_WRITE_FILE, buffer, info);
}
