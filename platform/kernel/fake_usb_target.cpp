// The scripted USB device of the driver tests.
#include "platform/kernel/fake_usb_target.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/nt_status.h"

namespace quenbar::kernel {

// Builds the completion for one transfer from one reply. Any non-zero request or transfer status
// reports 0 bytes, even though IN data may already have been copied into the buffer.
UsbCompletion FakeUsbTarget::serve(unsigned pipe, const Pending& p, const Reply& reply) {
  UsbCompletion c{reply.requestStatus, reply.transferStatus, 0};
  if (pipe == kOutPipe) {
    // On the OUT pipe the reply's outBytes is reported as given, and -1 reports the whole
    // transfer. For example, a 64-byte transfer with outBytes 5 reports 5 bytes taken.
    c.bytes = reply.outBytes < 0 ? p.length : static_cast<std::uint32_t>(reply.outBytes);
  } else {
    // On IN pipes the reply's data is cut to the transfer's length: 100 scripted bytes into a
    // 64-byte transfer copy 64, and 10 bytes copy 10.
    c.bytes = static_cast<std::uint32_t>(std::min<std::size_t>(reply.data.size(), p.length));
    if (c.bytes) std::memcpy(p.buffer, reply.data.data(), c.bytes);
  }
  if (c.requestStatus != 0 || c.transferStatus != 0) c.bytes = 0;
  return c;
}

std::uint32_t FakeUsbTarget::submitPipe(unsigned pipe, std::uint8_t* buffer, std::uint32_t length, UsbCallback done) {
  std::unique_lock lock(mutex_);
  // A held pipe parks the submitter here until release() changes heldPipe_. heldWaiting_ is what
  // waitHeld() wakes on, so the notify must come before the wait.
  if (heldPipe_ == static_cast<int>(pipe)) {
    heldWaiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return heldPipe_ != static_cast<int>(pipe); });
    heldWaiting_ = false;
  }
  // This check comes after the hold, so a held submission still waits even when the device is
  // unplugged. A submission refused here gets no callback and is not counted.
  if (unplugged_) return kStatusDeviceNotConnected;
  ++submissions_[pipe];
  if (pipe == kOutPipe) sent_.push_back({pipe, {buffer, buffer + length}});
  Pending p{buffer, length, std::move(done)};
  auto& script = scripts_[pipe];
  // This is computed before a silent reply is popped, so a silent reply never counts as data.
  const bool haveReply = !script.empty() && !script.front().silent;
  // A silent reply is used up by exactly one transfer, which then stays pending until abortPipe()
  // or unplug() completes it.
  if (!script.empty() && script.front().silent) {
    script.pop_front();
    pending_[pipe].push_back(std::move(p));
    changed_.notify_all();
    return 0;
  }
  // An IN transfer with no scripted reply waits in pending_ until push() supplies one.
  if (!haveReply && pipe != kOutPipe) {
    pending_[pipe].push_back(std::move(p));
    changed_.notify_all();
    return 0;
  }
  // An OUT transfer with an empty script gets a default Reply, which means success with the whole
  // length taken.
  Reply reply = haveReply ? script.front() : Reply{};
  if (haveReply) script.pop_front();
  const UsbCompletion c = serve(pipe, p, reply);
  changed_.notify_all();
  // The lock is dropped before the callback, so the callback may submit again on this
  // non-recursive mutex without deadlocking.
  lock.unlock();
  p.done(c);
  return 0;
}

std::uint32_t FakeUsbTarget::submitVendor(std::uint8_t request, std::uint16_t, std::uint16_t, UsbCallback done) {
  std::unique_lock lock(mutex_);
  if (unplugged_) return kStatusDeviceNotConnected;
  vendor_.push_back(request);
  ++submissions_[kVendorPipe];
  // vendorReply_ is not consumed, so every vendor request gets the same outcome until
  // setVendorReply() changes it. A silent request parks with no buffer.
  if (vendorReply_.silent) {
    pending_[kVendorPipe].push_back({nullptr, 0, std::move(done)});
    changed_.notify_all();
    return 0;
  }
  const UsbCompletion c{vendorReply_.requestStatus, vendorReply_.transferStatus, 0};
  changed_.notify_all();
  lock.unlock();
  done(c);
  return 0;
}

void FakeUsbTarget::cancelVendor() {
  std::deque<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(pending_[kVendorPipe]);
  }
  // Cancelled requests are completed outside the lock, in the order they were submitted.
  for (auto& p : taken) p.done({kStatusCancelled, kUsbdStatusCanceled, 0});
}

std::uint32_t FakeUsbTarget::abortPipe(unsigned pipe) {
  std::deque<Pending> taken;
  {
    std::lock_guard lock(mutex_);
    ++aborts_[pipe];
    // Swapping the queue out under the lock means a transfer submitted during the callbacks is not
    // aborted by this call.
    taken.swap(pending_[pipe]);
    changed_.notify_all();
  }
  for (auto& p : taken) p.done({kStatusCancelled, kUsbdStatusCanceled, 0});
  return 0;
}

std::uint32_t FakeUsbTarget::resetPipe(unsigned pipe) {
  std::lock_guard lock(mutex_);
  ++resets_[pipe];
  changed_.notify_all();
  return 0;
}

void FakeUsbTarget::push(unsigned pipe, Reply reply) {
  std::unique_lock lock(mutex_);
  auto& waiting = pending_[pipe];
  // If nothing is waiting, the reply is queued for the next submission. A silent reply is always
  // queued, so it never completes a transfer that is already waiting.
  if (waiting.empty() || reply.silent) {
    scripts_[pipe].push_back(std::move(reply));
    return;
  }
  // Waiting transfers are served oldest first.
  Pending p = std::move(waiting.front());
  waiting.pop_front();
  const UsbCompletion c = serve(pipe, p, reply);
  changed_.notify_all();
  lock.unlock();
  p.done(c);
}

void FakeUsbTarget::setVendorReply(Reply reply) {
  std::lock_guard lock(mutex_);
  vendorReply_ = std::move(reply);
}

void FakeUsbTarget::unplug() {
  std::map<unsigned, std::deque<Pending>> taken;
  {
    std::lock_guard lock(mutex_);
    // From here on every submitPipe() and submitVendor() returns kStatusDeviceNotConnected.
    unplugged_ = true;
    taken.swap(pending_);
    changed_.notify_all();
  }
  // This covers every pipe, including kVendorPipe.
  for (auto& [pipe, list] : taken) {
    for (auto& p : list) p.done({kStatusDeviceRemoved, kUsbdStatusError, 0});
  }
}

std::vector<FakeUsbTarget::Sent> FakeUsbTarget::sent() {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::uint8_t> FakeUsbTarget::vendorRequests() {
  std::lock_guard lock(mutex_);
  return vendor_;
}

unsigned FakeUsbTarget::aborts(unsigned pipe) {
  std::lock_guard lock(mutex_);
  return aborts_[pipe];
}

unsigned FakeUsbTarget::resets(unsigned pipe) {
  std::lock_guard lock(mutex_);
  return resets_[pipe];
}

unsigned FakeUsbTarget::submissions(unsigned pipe) {
  std::lock_guard lock(mutex_);
  return submissions_[pipe];
}

bool FakeUsbTarget::pendingOn(unsigned pipe) {
  std::lock_guard lock(mutex_);
  return !pending_[pipe].empty();
}

bool FakeUsbTarget::waitPending(unsigned pipe, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Each path that queues a transfer on pending_ notifies changed_, which lets this predicate be
  // re-checked.
  return changed_.wait_for(lock, timeout, [&] { return !pending_[pipe].empty(); });
}

bool FakeUsbTarget::waitSubmissions(unsigned pipe, unsigned count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return submissions_[pipe] >= count; });
}

} // namespace quenbar::kernel

namespace quenbar::kernel {

bool FakeUsbTarget::waitResets(unsigned pipe, unsigned count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return resets_[pipe] >= count; });
}

} // namespace quenbar::kernel

namespace quenbar::kernel {

void FakeUsbTarget::hold(unsigned pipe) {
  std::lock_guard lock(mutex_);
  // Only one pipe can be held at a time; holding another pipe replaces it.
  heldPipe_ = static_cast<int>(pipe);
}

void FakeUsbTarget::release() {
  {
    std::lock_guard lock(mutex_);
    heldPipe_ = -1;
  }
  // This wakes the submitter that is waiting in submitPipe().
  changed_.notify_all();
}

bool FakeUsbTarget::waitHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return heldWaiting_; });
}

} // namespace quenbar::kernel
