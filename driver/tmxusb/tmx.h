// CTmx: the state of one plugged-in WAV-family recorder. Its members are defined by concern:
// tmx.cpp (construction and destruction), tmx_dispatch.cpp (request checks, dispatch, cleanup,
// removal), tmx_command.cpp (StartIo and the command protocol: command block, status read, reply),
// tmx_file_data.cpp (file data with ECC), tmx_stream.cpp (the recording stream and its ring),
// tmx_pipe_recovery.cpp (time-outs and the pipe-abort thread).
//
// Threading: dispatch(), cleanup() and remove() run on callers' threads and may wait (a stop waits
// for the stream to end). StartIo, every transfer completion and every timer routine run on the
// device's executor, one at a time. Pipes are aborted and reset only on the pipe-abort thread. The
// ring is touched only under the device spin lock; shared flags are atomics.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/tmxusb/ring_memory.h"
#include "driver/tmxusb/tmx_protocol.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device_queue.h"
#include "platform/kernel/event_log.h"
#include "platform/kernel/executor.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/remove_lock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/timer.h"
#include "platform/kernel/usb_target.h"

namespace quenbar::tmxusb {

using kernel::Irp;
using IrpPtr = std::shared_ptr<Irp>;

// The largest file-data read: eight 576-byte units. The stream reads its blocks into its start.
inline constexpr std::uint32_t kReceiveBufferSize = 4608;
inline constexpr std::uint32_t kCommandBufferSize = 4096;
inline constexpr std::uint32_t kDefaultTimeoutMs = 3000;
inline constexpr std::uint32_t kRingBlocks = 128;
inline constexpr std::uint32_t kRingBlockSize = proto::kDataBlockBytes;

// Abort flags: abort pipe 0..2, reset pipe 0..2.
inline constexpr std::uint32_t kAbortPipe0 = 0x01, kAbortPipe1 = 0x02, kAbortPipe2 = 0x04;
inline constexpr std::uint32_t kResetPipe0 = 0x10, kResetPipe1 = 0x20, kResetPipe2 = 0x40;

// The stream-ended flag once the recording request has been given back.
inline constexpr std::uint32_t kStreamEnded = 255;

class CTmx {
public:
  // Throws kernel status (as std::uint32_t) when the ring cannot be made.
  CTmx(std::string name, std::shared_ptr<kernel::UsbTarget> usb, kernel::Clock& clock, kernel::EventLog log,
       std::function<IrpPtr()> allocateIrp = {});
  ~CTmx();
  CTmx(const CTmx&) = delete;
  CTmx& operator=(const CTmx&) = delete;

  const std::string& name() const { return name_; }

  // TmxDriverDispatch: checks a device-control request and queues it, or completes it at once.
  void TmxDriverDispatch(const IrpPtr& irp);
  // TmxCleanup for one file: cancels that file's requests and stream only.
  void TmxCleanup(kernel::FileId file);
  // PnP removal: fails what is in flight and queued, refuses new requests, returns once idle.
  void remove();

  kernel::RemoveLock& removeLock() { return removeLock_; }
  bool removed() const { return removed_.load(); }

private:
  // Dispatch and request checks (tmx_dispatch.cpp).
  std::uint32_t checkRequest(const Irp& irp);
  bool busy() const;
  // A stream runs that another handle than `file` started.
  bool streamOwnedByOther(kernel::FileId file) const;

  // StartIo and the command protocol (tmx_command.cpp).
  void TmxStartIo(const IrpPtr& irp);
  void finish(const IrpPtr& irp, std::uint32_t status);
  void cancelCurrent(const IrpPtr& irp);
  kernel::UsbCallback onExecutor(std::function<void(const kernel::UsbCompletion&)> fn);
  std::uint32_t command(const IrpPtr& irp);
  std::uint32_t TmxReqDeviceCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries);
  std::uint32_t submitCommand(const IrpPtr& irp);
  void TmxCompletionReqDeviceCommand(const IrpPtr& irp, const kernel::UsbCompletion& c);
  std::uint32_t TmxReqVenderCommand(const IrpPtr& irp, std::uint32_t timeoutMs, std::int32_t retries,
                                    std::uint8_t request);
  void TmxCompletionReqVenderCommand(const IrpPtr& irp, const kernel::UsbCompletion& c);
  std::uint32_t TmxIoctlGetLastStatus(const IrpPtr& irp);
  std::uint32_t submitStatusRead(const IrpPtr& irp);
  void TmxCompletionGetDeviceStatus(const IrpPtr& irp, const kernel::UsbCompletion& c);
  std::uint32_t TmxIoctlGetDevData(const IrpPtr& irp);
  std::uint32_t submitDataPiece(const IrpPtr& irp, std::uint8_t* base);
  void completionDataPiece(const IrpPtr& irp, const kernel::UsbCompletion& c, bool fileData);

  // File data with ECC (tmx_file_data.cpp).
  std::uint32_t TmxIoctlGetTMXFileData(const IrpPtr& irp);
  void decodeFileUnits(Irp& irp);

  // The recording stream (tmx_stream.cpp).
  void startStream(const IrpPtr& irp);
  bool waitStreamEnd();
  std::uint32_t fetchBlocks(const IrpPtr& irp, std::uint32_t reads);
  void TmxRecStartIo(const IrpPtr& irp);
  std::uint32_t TmxGetRecData(const IrpPtr& irp);
  std::uint32_t submitStreamRead();
  void TmxCompletionGetRecData(const kernel::UsbCompletion& c);
  void endStream(std::uint32_t status, bool onError);
  void TmxRecIrpCancelCallback(const IrpPtr& irp);

  // Time-outs and pipe recovery (tmx_pipe_recovery.cpp).
  void vendorTimedOut();
  void requestPipeWork(std::uint32_t bits);
  void abortIfRemoved(unsigned pipe);
  void TmxPipeAbort();
  void stopPipeAbortThread();

  const std::string name_;
  std::shared_ptr<kernel::UsbTarget> usb_;
  kernel::Clock& clock_;
  kernel::EventLog eventLog_;
  std::function<IrpPtr()> allocateIrp_; // empty: a plain allocation
  kernel::Executor executor_;

  // The request in hand (executor only).
  std::array<std::uint8_t, kReceiveBufferSize> receive_{};
  std::array<std::uint8_t, kCommandBufferSize> commandBuffer_{};
  std::array<std::uint8_t, proto::kStatusRecordBytes> statusBuffer_{};
  std::array<std::uint8_t, 8> vendorBuffer_{};
  std::uint32_t fileReadPos_ = 0;
  std::uint8_t vendorCode_ = 0;
  std::atomic<std::int32_t> retry_{0}; // also cleared by a stop or cleanup on a caller thread
  std::uint32_t requested_ = 0;
  std::uint32_t remaining_ = 0;
  std::uint32_t commandLength_ = 0;
  std::uint32_t bulkInTimeout_ = 0;
  std::uint32_t commandTimeout_ = 0;
  std::uint32_t statusTimeout_ = 0;
  kernel::Clock::TimePoint pieceDeadline_{};

  kernel::DeviceQueue queue_;
  kernel::DeviceQueue recQueue_;
  IrpPtr recIrp_; // guarded by streamMutex_

  kernel::Timer statusTimer_;
  kernel::Timer bulkInTimer_;
  kernel::Timer bulkOutTimer_;
  kernel::Timer recTimer_;
  kernel::Timer vendorTimer_;

  kernel::SpinLock lock_; // the device spin lock: the ring
  CRingMemory ring_{kRingBlocks, kRingBlockSize};

  kernel::Semaphore abortRequest_{0};
  std::atomic<std::uint32_t> stopFlag_{0};
  std::atomic<std::uint32_t> abortFlags_{0};
  std::atomic<std::uint32_t> recording_{0};
  std::atomic<std::uint32_t> streamEnded_{0};
  std::atomic<bool> endedOnError_{false};
  std::atomic<std::uint8_t> driverStatus_{proto::kDriverMoreData};

  // The stream runs from START_STREAM until its end; stop and cleanup wait on this state.
  mutable std::mutex streamMutex_;
  std::condition_variable streamChanged_;
  bool streamActive_ = false;

  // What the request in hand has down the stack (executor only): a pipe index, kVendorInFlight or -1.
  static constexpr int kVendorInFlight = 0xFF;
  int inFlight_ = -1;
  IrpPtr inHand_;

  kernel::RemoveLock removeLock_;
  std::atomic<bool> removed_{false};
  std::jthread pipeAbortThread_;
};

} // namespace quenbar::tmxusb
