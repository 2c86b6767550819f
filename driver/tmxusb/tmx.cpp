// One TMX device: request checks, StartIo handlers of the command protocol, the recording stream,
// timers and pipe recovery.
#include "driver/tmxusb/tmx.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/nt_status.h"
#include "proto/ecc.h"
#include "proto/tmx_ioctl.h"

namespace quenbar::tmxusb {

using namespace kernel;

namespace {

constexpr unsigned kDataPipe = 0;
constexpr unsigned kCommandPipe = 1;
constexpr unsigned kStatusPipe = 2;

std::uint32_t readU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void writeU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

bool folderOk(unsigned folder) {
  return folder >= 1 && folder <= 4;
}

} // namespace

CTmx::CTmx(std::string name, std::shared_ptr<UsbTarget> usb, Clock& clock, EventLog log)
    : name_(std::move(name)), usb_(std::move(usb)), clock_(clock), eventLog_(std::move(log)),
      queue_(
          executor_, [this](const IrpPtr& irp) { TmxStartIo(irp); }, [this](const IrpPtr& irp) { cancelCurrent(irp); }),
      recQueue_(
          executor_, [this](const IrpPtr& irp) { TmxRecStartIo(irp); },
          [this](const IrpPtr& irp) { TmxRecIrpCancelCallback(irp); }),
      statusTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe2); }),
      bulkInTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe0); }),
      bulkOutTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe1); }),
      recTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe0); }), vendorTimer_(clock, executor_, [this] {
        // The request carrying the vendor request is cancelled; it completes from its completion.
        if (inHand_ && inFlight_ == kVendorInFlight) inHand_->cancel();
      }) {
  if (!ring_.CreateRingMemory()) {
    eventLog_.write("TMX:CTmx::CTmx CreateRingMemory failed");
    throw kStatusInsufficientResources;
  }
  pipeAbortThread_ = std::jthread([this] { TmxPipeAbort(); });
}

CTmx::~CTmx() {
  stopPipeAbortThread();
  executor_.post([this] {
    statusTimer_.cancel();
    bulkInTimer_.cancel();
    bulkOutTimer_.cancel();
    recTimer_.cancel();
    vendorTimer_.cancel();
  });
  executor_.drain();
}

// ---- Dispatch ------------------------------------------------------------------------------

bool CTmx::busy() const {
  if (recording_.load() != 0) return true;
  std::lock_guard lock(streamMutex_);
  return streamActive_;
}

std::uint32_t CTmx::checkRequest(const Irp& irp) {
  const std::uint32_t in = irp.inputLength;
  const std::uint32_t out = irp.outputLength;
  const std::uint8_t* b = irp.systemBuffer.data();
  auto busyOr = [&](bool ok) { return busy() ? kStatusDeviceBusy : ok ? kStatusPending : kStatusInvalidParameter; };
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
  case IOCTL_TMX_VOICE_FILE_INFO_NEXT: return busyOr(in == 4 && folderOk(readU32(b)));
  case IOCTL_TMX_SET_TARGET_FILE: return busyOr(in == 3 && folderOk(b[0]));
  case IOCTL_TMX_START_RECORDING: {
    const bool modeOk = b[0] <= 2 || (b[0] >= 8 && b[0] <= 10);
    return busyOr(in == 3 && modeOk && b[1] <= 1 && b[2] <= 1);
  }
  case IOCTL_TMX_GET_RECORDING_DATA: return out == 516 ? kStatusPending : kStatusInvalidParameter;
  case IOCTL_TMX_GET_PICTURE_DATA: return out == 519 ? kStatusPending : kStatusInvalidParameter;
  case IOCTL_TMX_GET_REC_MONITOR_DATA: return out == 1031 ? kStatusPending : kStatusInvalidParameter;
  case IOCTL_TMX_DELETE_FILE: return busyOr(in == 5 && folderOk(b[0]));
  case IOCTL_TMX_START_PLAYBACK: return busyOr(in == 4);
  case IOCTL_TMX_OPEN_UPLOAD_FILE: return busyOr(in == 20 && folderOk(b[0]));
  case IOCTL_TMX_WRITE_FILE:
    // The block is sent from the 4,096-byte command buffer: a longer input cannot be copied there.
    return busyOr(in >= 1 && in <= kCommandBufferSize);
  case IOCTL_TMX_SET_LINK_DATA: return busyOr(in == 7);
  case IOCTL_TMX_SET_PC_TIME: return busyOr(in == 12);
  case IOCTL_TMX_GET_LAST_STATUS: return out == 8 ? kStatusPending : kStatusInvalidParameter;
  case IOCTL_TMX_GET_DEV_DATA: return busyOr(out >= 1 && out <= 4096);
  case IOCTL_TMX_GET_DRIVER_STATUS: return out == 1 ? kStatusPending : kStatusInvalidParameter;
  case IOCTL_TMX_GET_FILE_DATA: return busyOr(out >= 1 && out <= 4096 && out % 512 == 0);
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

bool CTmx::waitStreamEnd() {
  std::unique_lock lock(streamMutex_);
  streamChanged_.wait(lock, [this] { return !streamActive_; });
  return true;
}

void CTmx::startStream(const IrpPtr& irp) {
  IrpPtr rec;
  {
    std::lock_guard lock(streamMutex_);
    // A second start while a stream runs (or has not yet ended) would free the request in flight.
    if (streamActive_ || recording_.load() != 0) {
      irp->information = 0;
      irp->complete(kStatusDeviceBusy);
      return;
    }
    if (!removeLock_.acquire()) {
      irp->complete(kStatusDeviceNotConnected);
      return;
    }
    recIrp_.reset(); // the left-over request of an ended stream
    rec = std::make_shared<Irp>();
    rec->major = MajorFunction::Internal;
    rec->file = irp->file;
    recIrp_ = rec;
    streamActive_ = true;
    streamEnded_ = 0;
    // Set here, not when the stream's first read goes out, so that a stop, port close or cleanup
    // that comes in between is not undone and the stream cannot run on with nobody to end it.
    recording_ = 1;
  }
  recQueue_.startPacket(rec);
  irp->information = 0;
  irp->complete(kStatusSuccess);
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
  for (unsigned pipe = 0; pipe < 3; ++pipe) usb_->abortPipe(pipe);
  usb_->cancelVendor();
  removeLock_.waitDrained();
  waitStreamEnd();
  stopPipeAbortThread();
  executor_.drain();
}

// ---- StartIo and the command protocol ---------------------------------------------------------

kernel::UsbCallback CTmx::onExecutor(std::function<void(const UsbCompletion&)> fn) {
  return [this, fn = std::move(fn)](const UsbCompletion& c) { executor_.post([fn, c] { fn(c); }); };
}

void CTmx::finish(const IrpPtr& irp, std::uint32_t status) {
  if (inHand_ == irp) {
    inHand_.reset();
    inFlight_ = -1;
  }
  irp->complete(status);
  queue_.startNextPacket();
}

void CTmx::cancelCurrent(const IrpPtr& irp) {
  if (inHand_ != irp) return; // not started yet: StartIo sees the cancel; or already completed
  if (inFlight_ == kVendorInFlight) {
    usb_->cancelVendor();
  } else if (inFlight_ >= 0) {
    requestPipeWork(1u << inFlight_);
  }
}

void CTmx::TmxStartIo(const IrpPtr& irp) {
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
  inHand_ = irp;
  inFlight_ = -1;
  std::uint32_t status;
  switch (irp->ioControlCode) {
  case IOCTL_TMX_CLOSE_USB_PORT:
    if (recording_.load() != 0) {
      recording_ = 0;
      retry_ = 0;
    }
    status = kStatusSuccess;
    break;
  case IOCTL_TMX_GET_DRIVER_STATUS:
    irp->systemBuffer[0] = driverStatus_.load();
    irp->information = 1;
    status = kStatusSuccess;
    break;
  case IOCTL_TMX_STOP: status = TmxReqVenderCommand(irp, kDefaultTimeoutMs, 1, 0x60); break;
  case IOCTL_TMX_BUS_RESET: status = TmxReqVenderCommand(irp, kDefaultTimeoutMs, 1, 0xF7); break;
  case IOCTL_TMX_GET_LAST_STATUS: status = TmxIoctlGetLastStatus(irp); break;
  case IOCTL_TMX_GET_DEV_DATA: status = TmxIoctlGetDevData(irp); break;
  case IOCTL_TMX_GET_FILE_DATA: status = TmxIoctlGetTMXFileData(irp); break;
  case IOCTL_TMX_GET_RECORDING_DATA:
  case IOCTL_TMX_GET_PICTURE_DATA: status = fetchBlocks(irp, 1); break;
  case IOCTL_TMX_GET_REC_MONITOR_DATA: status = fetchBlocks(irp, 2); break;
  default: status = command(irp); break;
  }
  if (status != kStatusPending) {
    if (!ntSuccess(status)) irp->information = 0;
    finish(irp, status);
  }
}

std::uint32_t CTmx::command(const IrpPtr& irp) {
  std::uint8_t* c = commandBuffer_.data();
  const std::uint8_t* in = irp->systemBuffer.data();
  std::fill(commandBuffer_.begin(), commandBuffer_.end(), 0);
  std::uint32_t timeout = kDefaultTimeoutMs;
  std::int32_t retries = 1;
  std::uint32_t length = 1;
  switch (irp->ioControlCode) {
  case IOCTL_TMX_CONECT_CONFIRM:
  case IOCTL_TMX_CONNECT: c[0] = 0xF0, length = 64, retries = 3; break;
  case IOCTL_TMX_GET_DEVICE_INFO: c[0] = 0xB2, retries = 3; break;
  case IOCTL_TMX_GET_FILE_NUM: c[0] = 0x47, c[1] = in[0], length = 2; break;
  case IOCTL_TMX_VOICE_FILE_INFO_FIRST: c[0] = 0x40, c[1] = in[0], length = 2; break;
  case IOCTL_TMX_VOICE_FILE_INFO_NEXT: c[0] = 0x41, c[1] = in[0], length = 2; break;
  case IOCTL_TMX_PIC_FILE_INFO_FIRST: c[0] = 0x44, c[1] = 3, length = 2; break;
  case IOCTL_TMX_PIC_FILE_INFO_NEXT: c[0] = 0x45, c[1] = 3, length = 2; break;
  case IOCTL_TMX_SET_TARGET_FILE: c[0] = 0x18, std::memcpy(c + 1, in, 3), length = 4; break;
  case IOCTL_TMX_READ_FILE: c[0] = 0x80; break;
  case IOCTL_TMX_START_RECORDING: c[0] = in[2] == 0 ? 0xC0 : 0xC2, c[1] = in[0], c[2] = in[1], length = 3; break;
  case IOCTL_TMX_START_MONITOR: c[0] = 0xC1; break;
  case IOCTL_TMX_DELETE_FILE:
    c[0] = 0xA0, std::memcpy(c + 1, in, 3), length = 4;
    timeout = static_cast<std::uint32_t>(in[3]) | (static_cast<std::uint32_t>(in[4]) << 8);
    break;
  case IOCTL_TMX_START_PLAYBACK: c[0] = 0x51, std::memcpy(c + 1, in, 4), length = 5; break;
  case IOCTL_TMX_GET_PLAYBACK_DATA: c[0] = 0x52, retries = 3; break;
  case IOCTL_TMX_OPEN_UPLOAD_FILE: c[0] = 0xE1, c[1] = in[0], std::memcpy(c + 2, in + 7, 13), length = 15; break;
  case IOCTL_TMX_WRITE_FILE: std::memcpy(c, in, irp->inputLength), length = irp->inputLength; break;
  case IOCTL_TMX_GET_DEVICE_FREE_SPACE: c[0] = 0xD1; break;
  case IOCTL_TMX_SET_LINK_DATA: c[0] = 0x4A, std::memcpy(c + 1, in, 7), length = 8; break;
  case IOCTL_TMX_SET_PC_TIME: c[0] = 0x90, std::memcpy(c + 1, in, 12), length = 13; break;
  case IOCTL_TMX_SET_CMOS_SENSOR_IC:
  case IOCTL_TMX_SET_JPEG_ENCORD_IC: c[0] = 0x7A; break;
  default: return kStatusNotImplemented;
  }
  if (irp->ioControlCode == IOCTL_TMX_START_PLAYBACK || irp->ioControlCode == IOCTL_TMX_GET_PLAYBACK_DATA) {
    driverStatus_ = 0;
  }
  commandLength_ = length;
  return TmxReqDeviceCommand(irp, timeout, retries);
}

std::uint32_t CTmx::TmxReqDeviceCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries) {
  commandLength_ = (commandLength_ + 63) / 64 * 64;
  commandTimeout_ = timeoutMs;
  retry_ = retries;
  return submitCommand(irp);
}

std::uint32_t CTmx::submitCommand(const IrpPtr& irp) {
  const std::uint32_t s =
      usb_->submitPipe(kCommandPipe, commandBuffer_.data(), commandLength_,
                       onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionReqDeviceCommand(irp, c); }));
  if (s != 0) return s;
  inFlight_ = kCommandPipe;
  bulkOutTimer_.set(commandTimeout_);
  return kStatusPending;
}

void CTmx::TmxCompletionReqDeviceCommand(const IrpPtr& irp, const UsbCompletion& c) {
  bulkOutTimer_.cancel();
  inFlight_ = -1;
  irp->information = 0;
  if (irp->cancelled()) return finish(irp, kStatusCancelled);
  if (c.requestStatus != 0) {
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe1);
    return finish(irp, c.requestStatus);
  }
  if (c.transferStatus != 0) {
    if (retry_ > 0) --retry_;
    if (retry_ > 0) {
      const std::uint32_t s = submitCommand(irp);
      if (s != kStatusPending) finish(irp, s);
      return;
    }
    return finish(irp, kStatusCancelled);
  }
  finish(irp, kStatusSuccess);
}

std::uint32_t CTmx::TmxReqVenderCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries,
                                        std::uint8_t request) {
  vendorBuffer_.fill(0);
  commandTimeout_ = timeoutMs;
  retry_ = retries;
  vendorCode_ = request;
  const std::uint32_t s = usb_->submitVendor(
      request, 0, 0, onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionReqVenderCommand(irp, c); }));
  if (s != 0) return s;
  inFlight_ = kVendorInFlight;
  vendorTimer_.set(timeoutMs);
  return kStatusPending;
}

void CTmx::TmxCompletionReqVenderCommand(const IrpPtr& irp, const UsbCompletion& c) {
  vendorTimer_.cancel();
  inFlight_ = -1;
  irp->information = 0;
  if (irp->cancelled()) return finish(irp, kStatusCancelled);
  if (c.requestStatus != 0 || c.transferStatus == 0) return finish(irp, c.requestStatus);
  finish(irp, kStatusCancelled);
}

std::uint32_t CTmx::TmxIoctlGetLastStatus(const IrpPtr& irp) {
  retry_ = 3;
  // An input shorter than 4 bytes carries no time-out.
  statusTimeout_ = irp->inputLength >= 4 ? readU32(irp->systemBuffer.data()) : kDefaultTimeoutMs;
  return submitStatusRead(irp);
}

std::uint32_t CTmx::submitStatusRead(const IrpPtr& irp) {
  statusBuffer_.fill(0); // a short status must not show bytes of an older one
  const std::uint32_t s =
      usb_->submitPipe(kStatusPipe, statusBuffer_.data(), 8,
                       onExecutor([this, irp](const UsbCompletion& c) { TmxCompletionGetDeviceStatus(irp, c); }));
  if (s != 0) return s;
  inFlight_ = kStatusPipe;
  statusTimer_.set(statusTimeout_);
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
  if (c.requestStatus != 0) {
    writeU32(out, 255);
    irp->information = 8;
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe2);
    return finish(irp, c.requestStatus);
  }
  if (c.transferStatus == 0 && c.bytes != 0) {
    std::memcpy(out, statusBuffer_.data(), 8);
    irp->information = 8;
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
  writeU32(out, 3);
  irp->information = 8;
  finish(irp, kStatusSuccess);
}

std::uint32_t CTmx::TmxIoctlGetDevData(const IrpPtr& irp) {
  retry_ = 0;
  bulkInTimeout_ = kDefaultTimeoutMs;
  requested_ = remaining_ = irp->outputLength;
  pieceDeadline_ = clock_.now() + Clock::Duration(bulkInTimeout_);
  return submitDataPiece(irp, irp->systemBuffer.data());
}

std::uint32_t CTmx::TmxIoctlGetTMXFileData(const IrpPtr& irp) {
  retry_ = 0;
  bulkInTimeout_ = kDefaultTimeoutMs;
  requested_ = remaining_ = irp->outputLength / kUnitDataSize * kUnitSize;
  fileReadPos_ = 0;
  pieceDeadline_ = clock_.now() + Clock::Duration(bulkInTimeout_);
  return submitDataPiece(irp, receive_.data());
}

std::uint32_t CTmx::submitDataPiece(const IrpPtr& irp, std::uint8_t* base) {
  const bool fileData = base == receive_.data();
  const std::uint32_t s = usb_->submitPipe(
      kDataPipe, base + (requested_ - remaining_), remaining_,
      onExecutor([this, irp, fileData](const UsbCompletion& c) { completionDataPiece(irp, c, fileData); }));
  if (s != 0) return s;
  inFlight_ = kDataPipe;
  // The time-out runs from the last piece that brought data, so a device sending only empty
  // packets cannot hold the request (and the queue behind it) for ever.
  const auto now = clock_.now();
  const auto left = pieceDeadline_ > now ? (pieceDeadline_ - now).count() : 1;
  bulkInTimer_.set(static_cast<std::uint32_t>(std::max<std::int64_t>(left, 1)));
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
  if (c.bytes > remaining_) {
    remaining_ = 0;
    irp->information = 0;
  } else {
    remaining_ -= c.bytes;
    irp->information = fileData ? irp->outputLength : requested_;
  }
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

void CTmx::decodeFileUnits(Irp& irp) {
  const std::uint32_t units = irp.outputLength / kUnitDataSize;
  std::uint8_t* out = irp.systemBuffer.data();
  for (std::uint32_t u = 0; u < units; ++u) {
    std::uint8_t* unit = receive_.data() + static_cast<std::size_t>(u) * kUnitSize;
    std::uint8_t* data = unit + kUnitData;
    if (unit[kUnitEccFlag] != 0) {
      if (CorrectionECC(data, unit + kUnitEccFirstHalf) > kEccCorrected ||
          CorrectionECC(data + kEccDataSize, unit + kUnitEccSecondHalf) > kEccCorrected) {
        irp.information = 0;
        driverStatus_ = kDriverStatusEccFailure;
        return;
      }
    }
    std::memcpy(out + static_cast<std::size_t>(u) * kUnitDataSize, data, kUnitDataSize);
    if (unit[kUnitLastFlag] == 0) {
      driverStatus_ = kDriverStatusLastUnit;
      return;
    }
  }
}

// ---- The recording stream -----------------------------------------------------------------------

std::uint32_t CTmx::fetchBlocks(const IrpPtr& irp, std::uint32_t reads) {
  std::uint8_t* out = irp->systemBuffer.data();
  std::lock_guard lock(lock_);
  // Blocks left in the ring by a stream that ended on an error are still delivered.
  const bool ended = streamEnded_.load() != 0 && !(endedOnError_.load() && ring_.stored() != 0);
  std::uint32_t word = kBlockStreamEnded;
  if (!ended) {
    for (std::uint32_t i = 0; i < reads; ++i) {
      _RINGMEMORY_STATUS ringStatus;
      word = ring_.Read(out + 4 + i * kRingBlockSize, &ringStatus, 1) ? kBlockFollows : kBlockNotReady;
    }
  }
  writeU32(out, word);
  irp->information = irp->outputLength;
  return kStatusSuccess;
}

void CTmx::TmxRecStartIo(const IrpPtr& irp) {
  if (irp->cancelled() || removed_.load() || recording_.load() == 0) {
    endStream(kStatusCancelled, false);
    return;
  }
  const std::uint32_t status = TmxGetRecData(irp);
  if (status != kStatusPending) endStream(status, true);
}

std::uint32_t CTmx::TmxGetRecData(const IrpPtr& irp) {
  {
    std::lock_guard lock(lock_);
    ring_.Reset();
  }
  irp->information = 0;
  streamEnded_ = 0;
  endedOnError_ = false;
  const std::uint32_t s = submitStreamRead();
  if (s != 0) {
    recording_ = 0;
    return s;
  }
  return kStatusPending;
}

std::uint32_t CTmx::submitStreamRead() {
  std::fill(receive_.begin(), receive_.begin() + kRingBlockSize, 0); // a short block has a zero tail
  const std::uint32_t s = usb_->submitPipe(kDataPipe, receive_.data(), kRingBlockSize,
                                           onExecutor([this](const UsbCompletion& c) { TmxCompletionGetRecData(c); }));
  if (s != 0) return s;
  recTimer_.set(kDefaultTimeoutMs);
  return 0;
}

void CTmx::TmxCompletionGetRecData(const UsbCompletion& c) {
  recTimer_.cancel();
  IrpPtr rec;
  {
    std::lock_guard lock(streamMutex_);
    rec = recIrp_;
  }
  if (!rec || rec->cancelled()) return endStream(kStatusCancelled, false);
  if (c.requestStatus != 0) {
    if (isStall(c.requestStatus)) requestPipeWork(kResetPipe0);
    return endStream(c.requestStatus, true);
  }
  if (c.transferStatus != 0) return endStream(kStatusUnsuccessful, true);
  if (c.bytes != 0) {
    std::lock_guard lock(lock_);
    _RINGMEMORY_STATUS ringStatus;
    ring_.Write(receive_.data(), &ringStatus);
  }
  if (recording_.load() == 0) return endStream(kStatusSuccess, false);
  const std::uint32_t s = submitStreamRead();
  if (s != 0) endStream(s, true);
}

void CTmx::endStream(std::uint32_t status, bool onError) {
  recording_ = 0;
  endedOnError_ = onError;
  streamEnded_ = 255;
  IrpPtr rec;
  {
    std::lock_guard lock(streamMutex_);
    rec.swap(recIrp_);
  }
  if (rec) rec->complete(status);
  recQueue_.startNextPacket();
  {
    std::lock_guard lock(streamMutex_);
    streamActive_ = false;
  }
  streamChanged_.notify_all();
  removeLock_.release();
}

void CTmx::TmxRecIrpCancelCallback(const IrpPtr&) {
  // The read in flight is aborted; the stream then ends, once, from its completion.
  recording_ = 0;
  requestPipeWork(kAbortPipe0);
}

// ---- Pipe recovery ------------------------------------------------------------------------------

void CTmx::requestPipeWork(std::uint32_t bits) {
  abortFlags_.fetch_or(bits);
  abortRequest_.release();
}

void CTmx::TmxPipeAbort() {
  static constexpr struct {
    std::uint32_t bit;
    unsigned pipe;
    bool reset;
  } kOrder[] = {{kAbortPipe0, 0, false}, {kAbortPipe1, 1, false}, {kAbortPipe2, 2, false},
                {kResetPipe0, 0, true},  {kResetPipe1, 1, true},  {kResetPipe2, 2, true}};
  for (;;) {
    abortRequest_.acquire();
    if (stopFlag_.load() == 1) return;
    for (const auto& step : kOrder) {
      // Cleared before the action, so that a request made while it runs is not lost.
      if ((abortFlags_.fetch_and(~step.bit) & step.bit) == 0) continue;
      const std::uint32_t s = step.reset ? usb_->resetPipe(step.pipe) : usb_->abortPipe(step.pipe);
      if (s != 0 && !removed_.load()) {
        eventLog_.write("TMX:" + name_ + (step.reset ? " reset" : " abort") + " of pipe " + std::to_string(step.pipe) +
                        " failed");
      }
    }
  }
}

void CTmx::stopPipeAbortThread() {
  if (!pipeAbortThread_.joinable()) return;
  stopFlag_ = 1;
  abortRequest_.release();
  pipeAbortThread_.join();
}

} // namespace quenbar::tmxusb
