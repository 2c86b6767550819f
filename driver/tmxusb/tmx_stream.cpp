// The recording stream: START_STREAM gives the device a recording request of its own, which reads
// 512-byte blocks from the data pipe into the ring until a stop, a port close, a cleanup, a cancel
// or an error ends it; the block fetches take the blocks out of the ring.
#include <algorithm>
#include <mutex>
#include <new>

#include "driver/tmxusb/tmx.h"
#include "platform/base/little_endian.h"
#include "platform/kernel/nt_status.h"

namespace quenbar::tmxusb {

using namespace kernel;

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
    rec = allocateIrp_ ? allocateIrp_() : std::shared_ptr<Irp>(new (std::nothrow) Irp);
    if (!rec) {
      eventLog_.write("TMX:CTmx:: Allocate Recording irp failed");
      removeLock_.release();
      irp->information = 0;
      irp->complete(kStatusInsufficientResources);
      return;
    }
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

bool CTmx::waitStreamEnd() {
  std::unique_lock lock(streamMutex_);
  streamChanged_.wait(lock, [this] { return !streamActive_; });
  return true;
}

std::uint32_t CTmx::fetchBlocks(const IrpPtr& irp, std::uint32_t reads) {
  std::uint8_t* out = irp->systemBuffer.data();
  std::lock_guard lock(lock_);
  // Blocks left in the ring by a stream that ended on an error are still delivered.
  const bool ended = streamEnded_.load() != 0 && !(endedOnError_.load() && ring_.stored() != 0);
  std::uint32_t word = kBlockStreamEnded;
  if (!ended) {
    for (std::uint32_t i = 0; i < reads; ++i) {
      RINGMEMORY_STATUS ringStatus;
      const bool got = ring_.Read(out + kBlockHeaderSize + i * kRingBlockSize, &ringStatus, 1) != 0;
      word = got ? kBlockFollows : kBlockNotReady;
    }
  }
  base::writeLe32(out, word);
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
  abortIfRemoved(kDataPipe);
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
    RINGMEMORY_STATUS ringStatus;
    ring_.Write(receive_.data(), &ringStatus);
  }
  if (recording_.load() == 0) return endStream(kStatusSuccess, false);
  const std::uint32_t s = submitStreamRead();
  if (s != 0) endStream(s, true);
}

void CTmx::endStream(std::uint32_t status, bool onError) {
  recording_ = 0;
  endedOnError_ = onError;
  streamEnded_ = kStreamEnded;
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

} // namespace quenbar::tmxusb
