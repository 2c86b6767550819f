// One TMX device's life: its queues, timers, ring and pipe-abort thread are made with it, and the
// thread and timers are stopped before it goes.
#include "driver/tmxusb/tmx.h"

#include "platform/kernel/nt_status.h"

namespace quenbar::tmxusb {

using namespace kernel;

// Each transfer timer asks the pipe-abort thread to abort its pipe: status on pipe 2, bulk-in and
// recording on pipe 0, bulk-out on pipe 1. The vendor timer has its own routine. Both queues run
// StartIo and cancellation through the executor.
CTmx::CTmx(std::string name, std::shared_ptr<UsbTarget> usb, Clock& clock, EventLog log,
           std::function<IrpPtr()> allocateIrp)
    : name_(std::move(name)), usb_(std::move(usb)), clock_(clock), eventLog_(std::move(log)),
      allocateIrp_(std::move(allocateIrp)),
      queue_(
          executor_, [this](const IrpPtr& irp) { TmxStartIo(irp); }, [this](const IrpPtr& irp) { cancelCurrent(irp); }),
      recQueue_(
          executor_, [this](const IrpPtr& irp) { TmxRecStartIo(irp); },
          [this](const IrpPtr& irp) { TmxRecIrpCancelCallback(irp); }),
      statusTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe2); }),
      bulkInTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe0); }),
      bulkOutTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe1); }),
      recTimer_(clock, executor_, [this] { requestPipeWork(kAbortPipe0); }),
      vendorTimer_(clock, executor_, [this] { vendorTimedOut(); }) {
  if (!ring_.CreateRingMemory()) {
    eventLog_.write("TMX:CTmx::CTmx CreateRingMemory failed");
    throw kStatusInsufficientResources;
  }
  // The thread is started last, so a constructor that throws on the ring leaves no thread running.
  pipeAbortThread_ = std::jthread([this] { TmxPipeAbort(); });
}

// The abort thread is stopped first. The timers are then cancelled on the executor, in line with
// the timer routines that run there, and drain waits for that and for earlier tasks before the
// members go.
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

} // namespace quenbar::tmxusb
