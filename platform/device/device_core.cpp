// File objects and pending requests of a served device, and the in-process directory of names.
#include "platform/device/device_core.h"

#include <chrono>

namespace quenbar::device {

// closeDrainMs bounds how long closeFile waits for the driver to answer the requests it was asked
// to cancel.
DeviceCore::DeviceCore(std::string name, std::shared_ptr<DeviceHandler> handler, std::uint32_t closeDrainMs)
    : name_(std::move(name)), handler_(std::move(handler)), closeDrainMs_(closeDrainMs) {}

// Called with mutex_ held. Each true return must be matched by exactly one leave(), because stop()
// waits for activeCalls_ to reach zero before it cleans up the remaining files.
bool DeviceCore::enterLocked() {
  if (stopped_) return false;
  ++activeCalls_;
  return true;
}

// The last call to leave wakes stop(), which waits on changed_ for activeCalls_ to reach zero.
void DeviceCore::leave() {
  std::lock_guard lock(mutex_);
  if (--activeCalls_ == 0) changed_.notify_all();
}

// The id is taken under the lock, but create runs unlocked so the driver may call back in. A
// refused create still uses up its id, and only a successful one enters files_.
NtStatus DeviceCore::openFile(FileId* file) {
  FileId id;
  {
    std::lock_guard lock(mutex_);
    if (!enterLocked()) return kStatusDeviceNotConnected;
    id = nextFile_++;
  }
  NtStatus status = handler_->create(id);
  {
    std::lock_guard lock(mutex_);
    if (status == kStatusSuccess) files_.emplace(id, FileState::Open);
  }
  if (status == kStatusSuccess) *file = id;
  leave();
  return status;
}

// Runs when the driver completes a request. Only the first completion for an id replies, and later
// ones find no entry. An error status clears the output, and the output is cut to outputSize: 300
// bytes for an outputSize of 256 are sent as 256.
void DeviceCore::finish(std::uint64_t id, NtStatus status, std::vector<std::uint8_t> output, std::uint32_t outputSize) {
  ReplyFn reply;
  {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return; // completed already, or failed by close or stop
    reply = std::move(it->second.reply);
    pending_.erase(it);
    changed_.notify_all();
  }
  if (ntError(status)) output.clear();
  if (output.size() > outputSize) output.resize(outputSize);
  reply(status, std::move(output));
}

void DeviceCore::submit(FileId file, std::uint32_t code, std::vector<std::uint8_t> input, std::uint32_t outputSize,
                        ReplyFn reply) {
  std::uint64_t id;
  {
    std::unique_lock lock(mutex_);
    auto f = files_.find(file);
    if (f == files_.end() || f->second != FileState::Open || !enterLocked()) {
      // An unknown or closing file answers cancelled, but once the core has stopped every refusal
      // answers not-connected.
      NtStatus status = stopped_ ? kStatusDeviceNotConnected : kStatusCancelled;
      lock.unlock();
      reply(status, {});
      return;
    }
    id = nextRequest_++;
    pending_.emplace(id, Pending{file, std::move(reply)});
  }
  IoControlRequest request{file, id, code, std::move(input), outputSize};
  // A weak pointer, so that a completion arriving after the core is gone is dropped rather than
  // touching it.
  std::weak_ptr<DeviceCore> weak = weak_from_this();
  handler_->ioControl(std::move(request), [weak, id, outputSize](NtStatus status, std::vector<std::uint8_t> output) {
    if (auto core = weak.lock()) core->finish(id, status, std::move(output), outputSize);
  });
  // leave comes only after ioControl has returned, so stop() cannot clean up a file while the
  // handler is still inside a call for it.
  leave();
}

void DeviceCore::closeFile(FileId file) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(mutex_);
    auto f = files_.find(file);
    if (f == files_.end() || f->second != FileState::Open || !enterLocked()) return;
    // Closing makes later submits answer cancelled and makes a second closeFile return at once.
    f->second = FileState::Closing;
    for (auto& [id, p] : pending_)
      if (p.file == file) ids.push_back(id);
  }
  for (auto id : ids) handler_->cancel(file, id);
  handler_->cleanup(file);

  // A driver that loses a cancelled request must not keep the handle's owner waiting for ever.
  std::vector<ReplyFn> lost;
  {
    std::unique_lock lock(mutex_);
    auto mine = [&] {
      for (auto& [id, p] : pending_)
        if (p.file == file) return true;
      return false;
    };
    // Each finish notifies changed_. The wait ends early once no entry of this file remains, or
    // gives up after closeDrainMs.
    changed_.wait_for(lock, std::chrono::milliseconds(closeDrainMs_), [&] { return !mine(); });
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.file == file) {
        lost.push_back(std::move(it->second.reply));
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& reply : lost) reply(kStatusCancelled, {});
  handler_->close(file);
  {
    std::lock_guard lock(mutex_);
    // The file is erased before leave(), so stop() never sees a file whose close is already under
    // way.
    files_.erase(file);
  }
  leave();
}

void DeviceCore::stop() {
  std::vector<ReplyFn> failed;
  std::vector<FileId> open;
  {
    std::unique_lock lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Replies are moved out and called after the lock is released, so a reply may call back into
    // the core.
    for (auto& [id, p] : pending_) failed.push_back(std::move(p.reply));
    pending_.clear();
    changed_.notify_all();
  }
  for (auto& reply : failed) reply(kStatusDeviceNotConnected, {});
  {
    std::unique_lock lock(mutex_);
    // Waits for every open, submit and close in progress to leave. Only files nobody is closing
    // remain in files_ at this point.
    changed_.wait(lock, [&] { return activeCalls_ == 0; });
    for (auto& [file, state] : files_) open.push_back(file);
    files_.clear();
  }
  // Every create gets its cleanup and close, so the driver can free what it keeps per file.
  for (auto file : open) {
    handler_->cleanup(file);
    handler_->close(file);
  }
}

std::size_t DeviceCore::openFiles() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

namespace {
std::mutex registryMutex;
std::map<std::string, std::weak_ptr<DeviceCore>>& registry() {
  static std::map<std::string, std::weak_ptr<DeviceCore>> r;
  return r;
}
} // namespace

// Refuses only when a live core holds the name. An expired entry is simply overwritten.
bool registerCore(const std::shared_ptr<DeviceCore>& core) {
  std::lock_guard lock(registryMutex);
  auto& r = registry();
  auto it = r.find(core->name());
  if (it != r.end() && !it->second.expired()) return false;
  r[core->name()] = core;
  return true;
}

void unregisterCore(const DeviceCore& core) {
  std::lock_guard lock(registryMutex);
  auto& r = registry();
  auto it = r.find(core.name());
  if (it == r.end()) return;
  auto held = it->second.lock();
  // Erases the entry only if it is dead or belongs to this very core, so a newer core serving the
  // same name keeps it.
  if (!held || held.get() == &core) r.erase(it);
}

std::shared_ptr<DeviceCore> findCore(const std::string& canonicalName) {
  std::lock_guard lock(registryMutex);
  auto& r = registry();
  auto it = r.find(canonicalName);
  // Returns null both for an unknown name and for a core that has already been destroyed.
  return it == r.end() ? nullptr : it->second.lock();
}

} // namespace quenbar::device
