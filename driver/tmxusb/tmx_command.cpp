// StartIo and the recorder's command protocol: the command block of each request on the command
// pipe with its retry budget, the vendor requests, the 8-byte status read and the reply read on the
// data pipe. One request is in hand at a time; everything here runs on the device's executor.
#include <algorithm>
#include <cstring>

#include "driver/tmxusb/tmx.h"
#include "platform/base/little_endian.h"
#include "platform/kernel/nt_status.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::tmxusb {

using namespace kernel;

// USB completions arrive on other threads. Each one is copied into a task posted to the executor,
// so completion routines run one at a time with StartIo and the timers.
kernel::UsbCallback CTmx::onExecutor(std::function<void(const UsbCompletion&)> fn) {
  return [this, fn = std::move(fn)](const UsbCompletion& c) { executor_.post([fn, c] { fn(c); }); };
}

// inHand_ is cleared only when it is this request, so finishing a request that was never taken in
// hand leaves the current state alone. Every path must call finish exactly once, or the queue
// never starts its next packet.
void CTmx::finish(const IrpPtr& irp, std::uint32_t status) {
  if (inHand_ == irp) {
    inHand_.reset();
    inFlight_ = -1;
  }
  irp->complete(status);
  queue_.startNextPacket();
}

// A pipe transfer is ended by asking for an abort of bit 1 << pipe; the command pipe, 1, gives
// 0x02, which is kAbortPipe1. The completion that follows then sees the cancel and finishes the
// request.
void CTmx::cancelCurrent(const IrpPtr& irp) {
  if (inHand_ != irp) return; // not started yet: StartIo sees the cancel; or already completed
  if (inFlight_ == kVendorInFlight) {
    usb_->cancelVendor();
  } else if (inFlight_ >= 0) {
    requestPipeWork(1u << inFlight_);
  }
}

void CTmx::TmxStartIo(const IrpPtr& irp) {
  // Cancellation wins over removal when choosing the status.
  if (irp->cancelled() || removed_.load()) {
    irp->information = 0;
    finish(irp, irp->cancelled() ? kStatusCancelled : kStatusDeviceNotConnected);
    return;
  }
  irp->information = 0;
  // A stream started by another handle after this request passed its check: the recorder is
  // streaming now, and a command or read would interleave with the stream on its pipes.
  if (const std::uint32_t check = checkRequest(*irp); check != kStatusPending) {
    finish(irp, check);
    return;
  }
  // The request is in hand before anything is submitted, so cancelCurrent can reach a transfer
  // submitted below.
  inHand_ = irp;
  inFlight_ = -1;
  std::uint32_t status;
  switch (irp->ioControlCode) {
  // Nothing goes to the device here: only the recording flag and the retry budget are cleared.
  case IOCTL_TMX_CLOSE_USB_PORT:
    if (recording_.load() != 0) {
      recording_ = 0;
      retry_ = 0;
    }
    status = kStatusSuccess;
    break;
  case IOCTL_TMX_GET_DRIVER_STATUS:
    irp->systemBuffer[0] = driverStatus_.load();
    irp->information = kDriverStatusSize;
    status = kStatusSuccess;
    break;
  case IOCTL_TMX_STOP: status = TmxReqVenderCommand(irp, kDefaultTimeoutMs, kVendorSends, kVendorStop); break;
  case IOCTL_TMX_BUS_RESET: status = TmxReqVenderCommand(irp, kDefaultTimeoutMs, kVendorSends, kVendorBusReset); break;
  case IOCTL_TMX_GET_LAST_STATUS: status = TmxIoctlGetLastStatus(irp); break;
  case IOCTL_TMX_GET_DEV_DATA: status = TmxIoctlGetDevData(irp); break;
  case IOCTL_TMX_GET_FILE_DATA: status = TmxIoctlGetTMXFileData(irp); break;
  case IOCTL_TMX_GET_RECORDING_DATA:
  case IOCTL_TMX_GET_PICTURE_DATA: status = fetchBlocks(irp, kRecordingBlockReads); break;
  case IOCTL_TMX_GET_REC_MONITOR_DATA: status = fetchBlocks(irp, kMonitorBlockReads); break;
  default: status = command(irp); break;
  }
  // Pending means a completion routine will finish the request later. Any other status finishes it
  // here, and a failure reports no bytes.
  if (status != kStatusPending) {
    if (!ntSuccess(status)) irp->information = 0;
    finish(irp, status);
  }
}

// ---- Command blocks ----------------------------------------------------------------------------

std::uint32_t CTmx::command(const IrpPtr& irp) {
  std::uint8_t* c = commandBuffer_.data();
  const std::uint8_t* in = irp->systemBuffer.data();
  // The buffer is zeroed so that the padding up to the block unit is zeros on the wire.
  std::fill(commandBuffer_.begin(), commandBuffer_.end(), 0);
  std::uint32_t timeout = kDefaultTimeoutMs;
  std::int32_t sends = kCommandSends;
  // A lone command byte still goes out as one whole block, for example 64 bytes in the tests.
  std::uint32_t length = 1;
  // A command byte, then its parameters as the caller's input holds them.
  auto withInput = [&](std::uint8_t op, std::uint32_t size) {
    c[0] = op;
    std::memcpy(c + 1, in, size);
    length = 1 + size;
  };
  switch (irp->ioControlCode) {
  case IOCTL_TMX_CONECT_CONFIRM:
  // Connect sets the length to one block unit directly, which is what rounding up 1 gives anyway;
  // it uses the connect send budget.
  case IOCTL_TMX_CONNECT: c[0] = command::kConnect, length = kCommandBlockUnit, sends = kConnectSends; break;
  case IOCTL_TMX_GET_DEVICE_INFO: c[0] = command::kGetDeviceInfo, sends = kConnectSends; break;
  case IOCTL_TMX_GET_FILE_NUM: withInput(command::kGetFileNum, 1); break;
  case IOCTL_TMX_VOICE_FILE_INFO_FIRST: withInput(command::kVoiceFileInfoFirst, 1); break;
  case IOCTL_TMX_VOICE_FILE_INFO_NEXT: withInput(command::kVoiceFileInfoNext, 1); break;
  // The folder byte is fixed here, and the caller's input is not used.
  case IOCTL_TMX_PIC_FILE_INFO_FIRST: c[0] = command::kPicFileInfoFirst, c[1] = kPictureFolder, length = 2; break;
  case IOCTL_TMX_PIC_FILE_INFO_NEXT: c[0] = command::kPicFileInfoNext, c[1] = kPictureFolder, length = 2; break;
  case IOCTL_TMX_SET_TARGET_FILE: withInput(command::kSetTargetFile, kTargetFileInputSize); break;
  case IOCTL_TMX_READ_FILE: c[0] = command::kReadFile; break;
  case IOCTL_TMX_START_RECORDING:
    // Input: mode, flag, variant; the variant picks the command byte, mode and flag follow it.
    c[0] = in[2] == 0 ? command::kStartRecording : command::kStartRecordingVariant;
    // For example, input 9,1,0 puts the plain start byte first and then 9 and 1.
    c[1] = in[0], c[2] = in[1], length = 3;
    break;
  case IOCTL_TMX_START_MONITOR: c[0] = command::kStartMonitor; break;
  case IOCTL_TMX_DELETE_FILE:
    // Only the bytes before the offset are sent. The 16-bit little-endian value at the offset
    // becomes the time-out in milliseconds: in the test, 0x40,0x9C gives 40000.
    withInput(command::kDeleteFile, kDeleteTimeoutOffset);
    timeout = base::readLe16(in + kDeleteTimeoutOffset);
    break;
  case IOCTL_TMX_START_PLAYBACK: withInput(command::kStartPlayback, kPlaybackInputSize); break;
  case IOCTL_TMX_GET_PLAYBACK_DATA: c[0] = command::kGetPlaybackData, sends = kConnectSends; break;
  case IOCTL_TMX_OPEN_UPLOAD_FILE:
    // The first input byte follows the command byte, then a slice of the input from
    // kUploadHeaderSentOffset; the bytes in between are not sent.
    c[0] = command::kOpenUploadFile, c[1] = in[0];
    std::memcpy(c + 2, in + kUploadHeaderSentOffset, kUploadHeaderSentSize);
    length = 2 + kUploadHeaderSentSize;
    break;
  // The caller's input is sent as it is, with no command byte added; 100 bytes are padded to 128.
  case IOCTL_TMX_WRITE_FILE: std::memcpy(c, in, irp->inputLength), length = irp->inputLength; break;
  case IOCTL_TMX_GET_DEVICE_FREE_SPACE: c[0] = command::kGetDeviceFreeSpace; break;
  case IOCTL_TMX_SET_LINK_DATA: withInput(command::kSetLinkData, kLinkDataSize); break;
  case IOCTL_TMX_SET_PC_TIME: withInput(command::kSetPcTime, kPcTimeSize); break;
  case IOCTL_TMX_SET_CMOS_SENSOR_IC:
  case IOCTL_TMX_SET_JPEG_ENCORD_IC: c[0] = command::kSetChipTable; break;
  // An unknown code sends nothing and is finished by StartIo with this status.
  default: return kStatusNotImplemented;
  }
  // Starting playback or fetching its data sets the driver status back to more-data before the
  // send.
  if (irp->ioControlCode == IOCTL_TMX_START_PLAYBACK || irp->ioControlCode == IOCTL_TMX_GET_PLAYBACK_DATA) {
    driverStatus_ = proto::kDriverMoreData;
  }
  commandLength_ = length;
  return TmxReqDeviceCommand(irp, timeout, sends);
}

std::uint32_t CTmx::TmxReqDeviceCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries) {
  // Rounds up to whole block units: with a 64-byte unit, 3 becomes 64, 100 becomes 128, and 512
  // stays 512.
  commandLength_ = (commandLength_ + kCommandBlockUnit - 1) / kCommandBlockUnit * kCommandBlockUnit;
  commandTimeout_ = timeoutMs;
  // retry_ holds the total number of sends, the first included.
  retry_ = retries;
  return submitCommand(irp);
}

std::uint32_t CTmx::submitCommand(const IrpPtr& irp) {
  const std::uint32_t s =
      usb_->submitPipe(kCommandPipe, commandBuffer_.data(), commandLength_,
                       onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionReqDeviceCommand(irp, c); }));
  // A failed submit arms no timer and marks nothing in flight; the caller finishes with this
  // status.
  if (s != 0) return s;
  inFlight_ = kCommandPipe;
  bulkOutTimer_.set(commandTimeout_);
  // This runs only after the transfer is down, since only then is there something on the pipe to
  // abort.
  abortIfRemoved(kCommandPipe);
  return kStatusPending;
}

void CTmx::TmxCompletionReqDeviceCommand(const IrpPtr& irp, const UsbCompletion& c) {
  bulkOutTimer_.cancel();
  inFlight_ = -1;
  irp->information = 0;
  // A cancel wins over whatever the transfer brought back.
  if (irp->cancelled()) return finish(irp, kStatusCancelled);
  if (c.requestStatus != 0) {
    // A stall asks the abort thread to reset the command pipe, while the request fails with the
    // request's own status.
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe1);
    return finish(irp, c.requestStatus);
  }
  if (c.transferStatus != 0) {
    // With a budget of 3, the first failure leaves 2 and resends, the second leaves 1 and resends,
    // and the third leaves 0 and ends the request. A budget of 1 ends at the first failure.
    if (retry_ > 0) --retry_;
    if (retry_ > 0) {
      const std::uint32_t s = submitCommand(irp);
      if (s != kStatusPending) finish(irp, s);
      return;
    }
    // Running out of sends is reported as cancelled, not as the transfer error.
    return finish(irp, kStatusCancelled);
  }
  finish(irp, kStatusSuccess);
}

// ---- Vendor requests ---------------------------------------------------------------------------

std::uint32_t CTmx::TmxReqVenderCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries,
                                        std::uint8_t request) {
  vendorBuffer_.fill(0);
  commandTimeout_ = timeoutMs;
  retry_ = retries;
  vendorCode_ = request;
  const std::uint32_t s = usb_->submitVendor(
      request, 0, 0, onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionReqVenderCommand(irp, c); }));
  if (s != 0) return s;
  // Marking the vendor request makes cancelCurrent use cancelVendor instead of a pipe abort.
  inFlight_ = kVendorInFlight;
  vendorTimer_.set(timeoutMs);
  return kStatusPending;
}

void CTmx::TmxCompletionReqVenderCommand(const IrpPtr& irp, const UsbCompletion& c) {
  vendorTimer_.cancel();
  inFlight_ = -1;
  irp->information = 0;
  if (irp->cancelled()) return finish(irp, kStatusCancelled);
  // A request error is passed on as it is. A clean transfer passes on a zero request status, which
  // the tests treat as success. Only a transfer error with the request intact becomes cancelled.
  if (c.requestStatus != 0 || c.transferStatus == 0) return finish(irp, c.requestStatus);
  finish(irp, kStatusCancelled);
}

// ---- Status read -------------------------------------------------------------------------------

std::uint32_t CTmx::TmxIoctlGetLastStatus(const IrpPtr& irp) {
  retry_ = kStatusReads;
  // An input shorter than 4 bytes carries no time-out.
  statusTimeout_ = irp->inputLength >= kTimeoutInputSize ? base::readLe32(irp->systemBuffer.data()) : kDefaultTimeoutMs;
  return submitStatusRead(irp);
}

std::uint32_t CTmx::submitStatusRead(const IrpPtr& irp) {
  statusBuffer_.fill(0); // a short status must not show bytes of an older one
  const std::uint32_t s =
      usb_->submitPipe(kStatusPipe, statusBuffer_.data(), proto::kStatusRecordBytes,
                       onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionGetDeviceStatus(irp, c); }));
  if (s != 0) return s;
  inFlight_ = kStatusPipe;
  statusTimer_.set(statusTimeout_);
  abortIfRemoved(kStatusPipe);
  return kStatusPending;
}

void CTmx::TmxCompletionGetDeviceStatus(const IrpPtr& irp, const UsbCompletion& c) {
  statusTimer_.cancel();
  inFlight_ = -1;
  if (irp->cancelled()) {
    irp->information = 0;
    return finish(irp, kStatusCancelled);
  }
  std::uint8_t* out = irp->systemBuffer.data();
  // Even a failed read gives the caller 8 bytes, led by the transfer-failed status word, and a
  // stall asks for a reset of the status pipe.
  if (c.requestStatus != 0) {
    base::writeLe32(out, kStatusWordTransferFailed);
    irp->information = proto::kStatusRecordBytes;
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe2);
    return finish(irp, c.requestStatus);
  }
  // Only a clean transfer that brought bytes counts as a status. Zero-length answers use up the
  // budget instead.
  if (c.transferStatus == 0 && c.bytes != 0) {
    std::memcpy(out, statusBuffer_.data(), proto::kStatusRecordBytes);
    irp->information = proto::kStatusRecordBytes;
    return finish(irp, kStatusSuccess);
  }
  if (retry_ > 0) --retry_;
  if (retry_ > 0) {
    const std::uint32_t s = submitStatusRead(irp);
    if (s != kStatusPending) {
      irp->information = 0;
      finish(irp, s);
    }
    return;
  }
  // An exhausted budget still succeeds: the caller gets the no-status word in an 8-byte record.
  base::writeLe32(out, kStatusWordNoStatus);
  irp->information = proto::kStatusRecordBytes;
  finish(irp, kStatusSuccess);
}

// ---- Reply read --------------------------------------------------------------------------------

std::uint32_t CTmx::TmxIoctlGetDevData(const IrpPtr& irp) {
  retry_ = 0;
  bulkInTimeout_ = kDefaultTimeoutMs;
  // Both counters start at the output length; each piece lowers remaining_ by what it brought.
  requested_ = remaining_ = irp->outputLength;
  pieceDeadline_ = clock_.now() + Clock::Duration(bulkInTimeout_);
  return submitDataPiece(irp, irp->systemBuffer.data());
}

// Both data reads come in pieces: the reply straight into the request's buffer, file data into the
// receive buffer for decoding.
std::uint32_t CTmx::submitDataPiece(const IrpPtr& irp, std::uint8_t* base) {
  // The buffer tells the two reads apart: the receive buffer means file data. The flag travels
  // with the completion so the next piece goes into the same buffer, and only file data is
  // decoded. Each piece lands at requested_ minus remaining_: after 40 of 100 bytes, the next 60
  // are asked for at offset 40.
  const bool fileData = base == receive_.data();
  const std::uint32_t s = usb_->submitPipe(
      kDataPipe, base + (requested_ - remaining_), remaining_,
      onExecutor([this, irp, fileData](const UsbCompletion& c) { completionDataPiece(irp, c, fileData); }));
  if (s != 0) return s;
  inFlight_ = kDataPipe;
  // The time-out runs from the last piece that brought data, so a device sending only empty
  // packets cannot hold the request (and the queue behind it) for ever.
  const auto now = clock_.now();
  // A deadline already passed still arms the timer for 1 ms, so it fires at once and does not get
  // a zero wait.
  const auto left = pieceDeadline_ > now ? (pieceDeadline_ - now).count() : 1;
  bulkInTimer_.set(static_cast<std::uint32_t>(std::max<std::int64_t>(left, 1)));
  abortIfRemoved(kDataPipe);
  return kStatusPending;
}

void CTmx::completionDataPiece(const IrpPtr& irp, const UsbCompletion& c, bool fileData) {
  bulkInTimer_.cancel();
  inFlight_ = -1;
  if (irp->cancelled()) {
    irp->information = 0;
    return finish(irp, kStatusCancelled);
  }
  if (c.requestStatus != 0) {
    irp->information = 0;
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe0);
    return finish(irp, c.requestStatus);
  }
  if (c.transferStatus != 0) {
    irp->information = 0;
    return finish(irp, kStatusCancelled);
  }
  // A piece larger than what was still asked for ends the read with success and zero bytes, so
  // nothing is decoded.
  if (c.bytes > remaining_) {
    remaining_ = 0;
    irp->information = 0;
  } else {
    remaining_ -= c.bytes;
    // A file-data read reports the caller's output length; a reply reports the bytes it asked for.
    irp->information = fileData ? irp->outputLength : requested_;
  }
  // Only a piece that brought data moves the deadline forward.
  if (c.bytes != 0) pieceDeadline_ = clock_.now() + Clock::Duration(bulkInTimeout_);
  if (remaining_ > 0) {
    const std::uint32_t s = submitDataPiece(irp, fileData ? receive_.data() : irp->systemBuffer.data());
    if (s != kStatusPending) {
      irp->information = 0;
      finish(irp, s);
    }
    return;
  }
  if (fileData && irp->information != 0) decodeFileUnits(*irp);
  finish(irp, kStatusSuccess);
}

} // namespace quenbar::tmxusb
