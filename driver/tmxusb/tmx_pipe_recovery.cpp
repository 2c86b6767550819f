// Time-outs and pipe recovery: an expired transfer timer asks for its pipe to be aborted (the
// vendor timer cancels the request instead), a stalled completion asks for a reset, and the
// pipe-abort thread, the only place pipes are aborted or reset, does the work in a fixed order.
#include <string>

#include "driver/tmxusb/tmx.h"

namespace quenbar::tmxusb {

using namespace kernel;

void CTmx::vendorTimedOut() {
  // The request carrying the vendor request is cancelled; it completes from its completion.
  if (inHand_ && inFlight_ == kVendorInFlight) inHand_->cancel();
}

void CTmx::requestPipeWork(std::uint32_t bits) {
  abortFlags_.fetch_or(bits);
  abortRequest_.release();
}

// Called after a transfer went down: a removal that began just before may have aborted the pipe
// before this transfer was on it, and would wait for it as long as the device sends nothing.
void CTmx::abortIfRemoved(unsigned pipe) {
  if (removed_.load()) requestPipeWork(1u << pipe);
}

void CTmx::TmxPipeAbort() {
  static constexpr struct {
    std::uint32_t bit;
    unsigned pipe;
    bool reset;
  } kOrder[] = {{kAbortPipe0, kDataPipe, false}, {kAbortPipe1, kCommandPipe, false}, {kAbortPipe2, kStatusPipe, false},
                {kResetPipe0, kDataPipe, true},  {kResetPipe1, kCommandPipe, true},  {kResetPipe2, kStatusPipe, true}};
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
