// Dispatch of a TMX device's requests: the parameter check of each I/O control code, the device
// queue, the stop that waits for the stream, cleanup of one handle, and PnP removal.
#include <mutex>

#include "driver/tmxusb/tmx.h"
#include "platform/base/little_endian.h"
#include "platform/kernel/nt_status.h"
#include "proto/ecc.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::tmxusb {

using namespace kernel;
using namespace proto; // the data units and their ECC

namespace {

bool folderOk(unsigned folder) {
  return folder >= kFirstFolder && folder <= kLastFolder;
}

bool recordingModeOk(std::uint8_t mode) {
  return mode <= kLastRecordingMode || (mode >= kFirstExtendedMode && mode <= kLastExtendedMode);
}

} // namespace

bool CTmx::busy() const {
  if (recording_.load() != 0) return true;
  std::lock_guard lock(streamMutex_);
  return streamActive_;
}

bool CTmx::streamOwnedByOther(FileId file) const {
  std::lock_guard lock(streamMutex_);
  return streamActive_ && recIrp_ && recIrp_->file != file;
}

std::uint32_t CTmx::checkRequest(const Irp& irp) {
  const std::uint32_t in = irp.inputLength;
  const std::uint32_t out = irp.outputLength;
  const std::uint8_t* b = irp.systemBuffer.data();
  auto busyOr = [&](bool ok) { return busy() ? kStatusDeviceBusy : ok ? kStatusPending : kStatusInvalidParameter; };
  auto exactOutput = [&](std::uint32_t size) { return out == size ? kStatusPending : kStatusInvalidParameter; };
  switch (irp.ioControlCode) {
  case IOCTL_TMX_CONECT_CONFIRM:
  case IOCTL_TMX_GET_DEVICE_INFO:
  case IOCTL_TMX_CONNECT:
  case IOCTL_TMX_PIC_FILE_INFO_FIRST:
  case IOCTL_TMX_PIC_FILE_INFO_NEXT:
  case IOCTL_TMX_READ_FILE:
  case IOCTL_TMX_START_MONITOR:
  case IOCTL_TMX_GET_PLAYBACK_DATA:
  case IOCTL_TMX_GET_DEVICE_FREE_SPACE:
  case IOCTL_TMX_SET_CMOS_SENSOR_IC:
  case IOCTL_TMX_SET_JPEG_ENCORD_IC: return busyOr(true);
  case IOCTL_TMX_CLOSE_USB_PORT:
  case IOCTL_TMX_STOP:
  case IOCTL_TMX_BUS_RESET: return kStatusPending;
  case IOCTL_TMX_GET_FILE_NUM:
  case IOCTL_TMX_VOICE_FILE_INFO_FIRST:
  case IOCTL_TMX_VOICE_FILE_INFO_NEXT: return busyOr(in == kFolderInputSize && folderOk(base::readLe32(b)));
  case IOCTL_TMX_SET_TARGET_FILE: return busyOr(in == kTargetFileInputSize && folderOk(b[0]));
  case IOCTL_TMX_START_RECORDING:
    return busyOr(in == kRecordingInputSize && recordingModeOk(b[0]) && b[1] <= 1 && b[2] <= 1);
  case IOCTL_TMX_GET_RECORDING_DATA: return exactOutput(kRecordingBlockSize);
  case IOCTL_TMX_GET_PICTURE_DATA: return exactOutput(kPictureBlockSize);
  case IOCTL_TMX_GET_REC_MONITOR_DATA: return exactOutput(kMonitorBlockSize);
  case IOCTL_TMX_DELETE_FILE: return busyOr(in == kDeleteInputSize && folderOk(b[0]));
  case IOCTL_TMX_START_PLAYBACK: return busyOr(in == kPlaybackInputSize);
  case IOCTL_TMX_OPEN_UPLOAD_FILE: return busyOr(in == kUploadHeaderSize && folderOk(b[0]));
  case IOCTL_TMX_WRITE_FILE:
    // The block is sent from the 4,096-byte command buffer: a longer input cannot be copied there.
    return busyOr(in >= 1 && in <= kCommandBufferSize);
  case IOCTL_TMX_SET_LINK_DATA: return busyOr(in == kLinkDataSize);
  case IOCTL_TMX_SET_PC_TIME: return busyOr(in == kPcTimeSize);
  case IOCTL_TMX_GET_LAST_STATUS: return exactOutput(proto::kStatusRecordBytes);
  case IOCTL_TMX_GET_DEV_DATA: return busyOr(out >= 1 && out <= kMaxDataRead);
  case IOCTL_TMX_GET_DRIVER_STATUS: return exactOutput(kDriverStatusSize);
  case IOCTL_TMX_GET_FILE_DATA: return busyOr(out >= 1 && out <= kMaxDataRead && out % kUnitDataSize == 0);
  default: return kStatusNotImplemented;
  }
}

void CTmx::TmxDriverDispatch(const IrpPtr& irp) {
  if (removed_.load()) {
    irp->information = 0;
    irp->complete(kStatusDeviceNotConnected);
    return;
  }
  if (irp->major != MajorFunction::DeviceControl) {
    irp->complete(kStatusSuccess);
    return;
  }
  if (irp->ioControlCode == IOCTL_TMX_START_STREAM) {
    startStream(irp);
    return;
  }
  if (irp->ioControlCode == IOCTL_TMX_STOP && busy()) {
    // The stream belongs to the handle that started it: a stop from another (a second program's
    // scan of a recorder that answers nothing else) would cut that program's recording. The
    // owner's own stop, port close or cleanup ends it.
    if (streamOwnedByOther(irp->file)) {
      irp->information = 0;
      irp->complete(kStatusDeviceBusy);
      return;
    }
    recording_ = 0;
    retry_ = 0;
    waitStreamEnd();
    recQueue_.flush(irp->file);
  }
  const std::uint32_t status = checkRequest(*irp);
  if (status == kStatusPending) {
    queue_.startPacket(irp);
    return;
  }
  irp->information = 0;
  irp->complete(status);
}

void CTmx::TmxCleanup(FileId file) {
  if (auto current = queue_.current(); current && current->file == file) current->cancel();
  queue_.flush(file);
  bool ownsStream = false;
  {
    std::lock_guard lock(streamMutex_);
    ownsStream = streamActive_ && recIrp_ && recIrp_->file == file;
  }
  if (ownsStream) {
    recording_ = 0;
    retry_ = 0;
    waitStreamEnd();
  }
  recQueue_.flush(file);
}

void CTmx::remove() {
  removed_ = true;
  removeLock_.beginRemoval();
  recording_ = 0;
  queue_.flushAll(kStatusDeviceNotConnected);
  recQueue_.flushAll(kStatusDeviceNotConnected);
  // An orderly removal aborts what is down the stack; on an unplug the bus has failed it already.
  for (unsigned pipe = kDataPipe; pipe <= kStatusPipe; ++pipe) usb_->abortPipe(pipe);
  usb_->cancelVendor();
  removeLock_.waitDrained();
  waitStreamEnd();
  stopPipeAbortThread();
  executor_.drain();
}

} // namespace quenbar::tmxusb
