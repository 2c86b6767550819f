// The in-process bus: each plugged device gets a port with an event thread that hands host
// transfers to the simulated device, delivers its answers to the host, and runs time-outs. A
// transfer submitted while the port is idle is handed over on the submitter's thread instead.
#include "platform/usb/sim_bus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>

namespace quenbar::usb {

// Host-side face of one simulated device. Submit and the pipe calls record pending transfers under
// mutex_, while device notifications and host callbacks run as queued jobs, outside the lock and
// in FIFO order, on whichever thread holds running_.
class SimPort final : public UsbDevice, public std::enable_shared_from_this<SimPort> {
public:
  // The descriptor and configuration are copied once. The id gives the location, such as "sim:3".
  SimPort(std::shared_ptr<SimulatedDevice> device, std::uint64_t id)
      : device_(std::move(device)), descriptor_(device_->descriptor()), configuration_(device_->configuration()),
        location_("sim:" + std::to_string(id)) {}

  void start() {
    // The thread starts before plugged() is queued, so plugged() may run before the bus announces
    // the port to its listener.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
    post([dev = device_] { dev->plugged(); });
  }

  const DeviceDescriptor& descriptor() const override { return descriptor_; }
  const Configuration& configuration() const override { return configuration_; }
  std::string location() const override { return location_; }
  bool connected() const override { return connected_.load(); }

  UsbError submit(TransferPtr t) override;
  UsbError cancel(const TransferPtr& t) override {
    std::unique_lock lock(mutex_);
    // Only transfers still pending are found. One that was already answered or timed out gives
    // NotFound, though its callback may still be queued.
    for (auto& [id, e] : pending_)
      if (e.host == t) {
        // Cancel does not wait: the device's transferWithdrawn and the host callback may run after
        // it returns.
        withdrawLocked(id, TransferStatus::Cancelled);
        return UsbError::Success;
      }
    return UsbError::NotFound;
  }
  UsbError abortPipe(std::size_t pipe) override;
  UsbError resetPipe(std::size_t pipe) override;

  // Unplug: withdraw everything (NoDevice), tell the device, wait for every callback, stop.
  void unplug();

  // Called by DeviceTransfer answers, from any thread.
  bool finish(std::uint64_t id, TransferStatus status, std::span<const std::uint8_t> data, std::uint32_t outMoved);

private:
  class Xfer;
  // A transfer between submit and its answer, withdrawal or time-out. It leaves pending_ at the
  // first of these, so only that one counts.
  struct Entry {
    TransferPtr host;
    std::shared_ptr<Xfer> device;
    std::chrono::steady_clock::time_point deadline; // max(): none
  };

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queueLocked(std::move(job));
  }
  // A thread running jobs takes every job queued before it stops; only an idle port needs its thread.
  void queueLocked(std::function<void()> job) {
    jobs_.push_back(std::move(job));
    if (!running_) wake_.notify_all();
  }
  // True on the thread running this port's jobs (its event thread, or a submitter that found it idle).
  bool onEventThread() const { return running_ && runner_ == std::this_thread::get_id(); }
  // With the lock held and the port idle: runs jobs on this thread until none is left.
  void runJobs(std::unique_lock<std::mutex>& lock);
  void withdrawLocked(std::uint64_t id, TransferStatus why);
  void deliverLocked(Entry e, TransferStatus status);
  void run(std::stop_token st);
  // Waits on idle_, which each finished callback notifies. An empty set returns at once.
  void waitDelivered(const std::set<std::uint64_t>& ids, std::unique_lock<std::mutex>& lock) {
    idle_.wait(lock, [&] {
      return std::none_of(ids.begin(), ids.end(), [&](auto id) { return undelivered_.count(id) != 0; });
    });
  }

  const std::shared_ptr<SimulatedDevice> device_;
  const DeviceDescriptor descriptor_;
  const Configuration configuration_;
  const std::string location_;
  // Atomic because connected() and submit's first check read it without the lock. Unplug clears it
  // under the lock, so submit's second check sees the change.
  std::atomic<bool> connected_{true};
  std::mutex mutex_;
  // condition_variable_any, so the event thread's waits also end on its stop token.
  std::condition_variable_any wake_;
  // Notified when a runner goes idle, when a callback has run and when a pipe reset is done.
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  std::map<std::uint64_t, Entry> pending_;
  std::set<std::uint64_t> undelivered_; // completed, callback not yet run
  std::uint64_t nextId_ = 1;
  bool running_ = false;     // some thread is running jobs
  bool newDeadline_ = false; // a transfer with a time-out came since the event thread last looked
  std::thread::id runner_;
  std::jthread thread_;
};

// What the simulated device sees of a host transfer: its own copy of the OUT data, and answer
// methods that reach the port through a weak pointer, so an answer after the port is gone returns
// false.
class SimPort::Xfer final : public DeviceTransfer {
public:
  Xfer(std::weak_ptr<SimPort> port, std::uint64_t id, std::size_t pipe, bool in, std::uint32_t length,
       std::vector<std::uint8_t> out)
      : port_(std::move(port)), id_(id), pipe_(pipe), in_(in), length_(length), out_(std::move(out)) {}
  std::uint64_t id() const override { return id_; }
  std::size_t pipe() const override { return pipe_; }
  bool isIn() const override { return in_; }
  std::uint32_t length() const override { return length_; }
  std::span<const std::uint8_t> outData() const override { return out_; }
  bool active() const override { return active_.load(); }
  bool completeIn(std::span<const std::uint8_t> data) override {
    // Example: a 64-byte IN transfer answered with 100 bytes gets Overflow, and finish copies 64
    // bytes.
    return answer(data.size() > length_ ? TransferStatus::Overflow : TransferStatus::Completed, data, 0);
  }
  bool completeOut(std::uint32_t accepted) override {
    // Clamped, so completeOut(100) on a 64-byte OUT transfer reports 64 bytes moved.
    return answer(TransferStatus::Completed, {}, std::min<std::uint32_t>(accepted, length_));
  }
  bool stall() override { return answer(TransferStatus::Stall, {}, 0); }
  bool fail(std::span<const std::uint8_t> data) override {
    // An IN failure may carry partial data. For OUT, only the size of data counts, as the bytes
    // the device took.
    return answer(TransferStatus::Error, in_ ? data : std::span<const std::uint8_t>{},
                  in_ ? 0 : static_cast<std::uint32_t>(data.size()));
  }
  // Cleared by deliverLocked once the transfer is answered or withdrawn.
  std::atomic<bool> active_{true};

private:
  bool answer(TransferStatus s, std::span<const std::uint8_t> data, std::uint32_t outMoved) {
    auto port = port_.lock();
    // finish returns false once the id is no longer pending, so a late or repeated answer changes
    // nothing.
    return port && port->finish(id_, s, data, outMoved);
  }
  std::weak_ptr<SimPort> port_;
  std::uint64_t id_;
  std::size_t pipe_;
  bool in_;
  std::uint32_t length_;
  std::vector<std::uint8_t> out_;
};

UsbError SimPort::submit(TransferPtr t) {
  if (!t || (t->length && !t->buffer)) return UsbError::InvalidParam;
  if (!connected_) return UsbError::NoDevice;
  bool in;
  // A control transfer takes its direction from bit 7 of the request type (set means
  // device-to-host). Other transfers take it from the pipe's endpoint.
  if (t->control) {
    in = (t->setup.requestType & 0x80) != 0;
  } else {
    if (t->pipe >= configuration_.pipes.size()) return UsbError::InvalidParam;
    auto type = configuration_.pipes[t->pipe].type;
    // Any endpoint type other than bulk or interrupt gives NotSupported.
    if (type != EndpointType::Bulk && type != EndpointType::Interrupt) return UsbError::NotSupported;
    in = configuration_.pipes[t->pipe].isIn();
  }
  std::vector<std::uint8_t> out;
  // The device reads this copy, not the caller's buffer.
  if (!in && t->length) out.assign(t->buffer, t->buffer + t->length);
  // Reset before queuing: once the lock drops, finish may overwrite these on another thread.
  t->actualLength = 0;
  t->status = TransferStatus::Completed;

  std::unique_lock lock(mutex_);
  // Checked again under the lock. An unplug in between has already withdrawn everything, and an
  // entry added now would never be withdrawn.
  if (!connected_) return UsbError::NoDevice;
  auto id = nextId_++;
  auto x = std::make_shared<Xfer>(weak_from_this(), id, t->control ? SIZE_MAX : t->pipe, in, t->length, std::move(out));
  // A zero or negative timeout means none: the deadline is time_point::max(), which the time-out
  // scan never reaches.
  auto deadline = t->timeout.count() > 0 ? std::chrono::steady_clock::now() + t->timeout
                                         : std::chrono::steady_clock::time_point::max();
  pending_.emplace(id, Entry{t, x, deadline});
  if (t->control) {
    jobs_.push_back([this, x, t] {
      // Control requests are answered synchronously. An IN request is offered the host length and
      // an OUT request none; an OUT answer counts the whole length as moved.
      auto answer = device_->controlRequest(t->setup, x->outData(), x->isIn() ? t->length : 0);
      finish(x->id(), answer.status, answer.data, x->isIn() ? 0 : x->length());
    });
  } else {
    jobs_.push_back([this, x] { device_->transferSubmitted(x); });
  }
  if (deadline != std::chrono::steady_clock::time_point::max()) {
    newDeadline_ = true; // the event thread watches time-outs, whoever runs the jobs
    wake_.notify_all();
  }
  // The running thread loops until jobs_ is empty, so it reaches these jobs.
  if (running_) return UsbError::Success;
  // An idle port: the device sees the transfer on this thread, without waking the port's own.
  running_ = true;
  runner_ = std::this_thread::get_id();
  // For a control transfer, the host callback may run on this thread before submit returns.
  runJobs(lock);
  return UsbError::Success;
}

void SimPort::runJobs(std::unique_lock<std::mutex>& lock) {
  while (!jobs_.empty()) {
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Jobs run unlocked, because submit, finish and post all take mutex_.
    lock.unlock();
    job();
    // Destroys the job's captures before retaking the lock, so a transfer released there is
    // dropped with no lock held.
    job = nullptr;
    lock.lock();
  }
  running_ = false;
  runner_ = std::thread::id();
  idle_.notify_all();
}

bool SimPort::finish(std::uint64_t id, TransferStatus status, std::span<const std::uint8_t> data,
                     std::uint32_t outMoved) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  // Already answered, withdrawn or timed out: the answer is ignored.
  if (it == pending_.end()) return false;
  Entry e = std::move(it->second);
  pending_.erase(it);
  // Data beyond the host length is cut. With no data, actualLength is the OUT count instead.
  // Example: completeOut(10) on a 64-byte OUT transfer gives n 0 and actualLength 10.
  auto n = static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), e.host->length));
  if (n) std::memcpy(e.host->buffer, data.data(), n);
  e.host->actualLength = n ? n : outMoved;
  deliverLocked(std::move(e), status);
  return true;
}

void SimPort::deliverLocked(Entry e, TransferStatus status) {
  e.device->active_ = false;
  e.host->status = status;
  auto id = e.device->id();
  // Kept until the callback has run, so abortPipe and unplug can wait for it.
  undelivered_.insert(id);
  queueLocked([this, host = e.host, id] {
    if (host->callback) host->callback(*host);
    std::lock_guard lock(mutex_);
    undelivered_.erase(id);
    idle_.notify_all();
  });
}

void SimPort::withdrawLocked(std::uint64_t id, TransferStatus why) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  Entry e = std::move(it->second);
  pending_.erase(it);
  auto dev = e.device;
  // Queued before the host callback, so the device hears of the withdrawal first.
  queueLocked([this, dev, why] { device_->transferWithdrawn(*dev, why); });
  deliverLocked(std::move(e), why);
}

UsbError SimPort::abortPipe(std::size_t pipe) {
  std::unique_lock lock(mutex_);
  std::set<std::uint64_t> ids;
  for (auto& [id, e] : pending_)
    if (!e.host->control && e.host->pipe == pipe) ids.insert(id);
  for (auto id : ids) withdrawLocked(id, TransferStatus::Cancelled);
  // On the job runner, waiting would block the thread that must run the queued callbacks. The
  // withdrawals stand, and Busy says they are not yet delivered.
  if (onEventThread()) return UsbError::Busy;
  waitDelivered(ids, lock);
  // An unplug during the wait turns the result into NoDevice.
  return connected_ ? UsbError::Success : UsbError::NoDevice;
}

UsbError SimPort::resetPipe(std::size_t pipe) {
  if (pipe >= configuration_.pipes.size()) return UsbError::InvalidParam;
  // Busy propagates too, so no reset is queued from the runner, where waiting for done would never
  // end.
  if (auto e = abortPipe(pipe); e != UsbError::Success) return e;
  std::unique_lock lock(mutex_);
  bool done = false;
  // done is a local taken by reference; the wait below keeps it alive until the job sets it.
  queueLocked([this, pipe, &done] {
    device_->pipeReset(pipe);
    std::lock_guard l(mutex_);
    done = true;
    idle_.notify_all();
  });
  idle_.wait(lock, [&] { return done; });
  return UsbError::Success;
}

void SimPort::unplug() {
  std::unique_lock lock(mutex_);
  // Set under the lock, so any submit that takes the lock afterward refuses with NoDevice.
  connected_ = false;
  std::set<std::uint64_t> ids;
  for (auto& [id, e] : pending_) ids.insert(id);
  for (auto id : ids) withdrawLocked(id, TransferStatus::NoDevice);
  // Queued after the withdrawal jobs, so the device sees every transferWithdrawn before unplugged.
  queueLocked([dev = device_] { dev->unplugged(); });
  // The runner cannot wait for its own jobs or join itself.
  if (onEventThread()) return;
  waitDelivered(ids, lock);
  lock.unlock();
  // The event thread checks for jobs before its stop token, so unplugged() and anything queued
  // still run before it exits.
  thread_.request_stop();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void SimPort::run(std::stop_token st) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Jobs come first, even after a stop request, so everything queued before an unplug still
    // runs.
    if (!jobs_.empty() && !running_) {
      running_ = true;
      runner_ = std::this_thread::get_id();
      runJobs(lock);
      continue;
    }
    if (st.stop_requested()) {
      // A submitter may still be running the last jobs: the port stops once it has.
      if (!running_) return;
      idle_.wait(lock, [&] { return !running_; });
      continue;
    }
    // Cleared before scanning, so a deadline added later wakes the wait below.
    newDeadline_ = false;
    auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    std::vector<std::uint64_t> expired;
    for (auto& [id, e] : pending_) {
      if (e.deadline <= now)
        expired.push_back(id);
      else
        next = std::min(next, e.deadline);
    }
    // Withdrawal queues device and host jobs; continue runs them before the next scan.
    for (auto id : expired) withdrawLocked(id, TransferStatus::TimedOut);
    if (!expired.empty()) continue;
    auto runnable = [&] { return (!jobs_.empty() && !running_) || newDeadline_; };
    if (next == std::chrono::steady_clock::time_point::max())
      wake_.wait(lock, st, runnable);
    else
      wake_.wait_until(lock, st, next, runnable);
  }
}

SimBus::SimBus() = default;
// Every remaining device is unplugged, so the listener sees removed for each.
SimBus::~SimBus() {
  unplugAll();
}

void SimBus::setListener(Listener listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

// The listener is copied under the lock and called outside it, so it may call back into the bus.
SimBus::DeviceId SimBus::plug(std::shared_ptr<SimulatedDevice> device) {
  std::shared_ptr<SimPort> port;
  DeviceId id;
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    port = std::make_shared<SimPort>(std::move(device), id);
    port->start();
    ports_.emplace_back(id, port);
    listener = listener_;
  }
  // plugged() is already queued, so the device may see it before arrived runs.
  if (listener.arrived) listener.arrived(id, port);
  return id;
}

bool SimBus::unplug(DeviceId id) {
  std::shared_ptr<SimPort> port;
  Listener listener;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(ports_.begin(), ports_.end(), [&](auto& p) { return p.first == id; });
    if (it == ports_.end()) return false;
    port = it->second;
    ports_.erase(it);
    listener = listener_;
  }
  // Returns only after every withdrawn transfer's callback has run and the port's thread has
  // ended; removed comes after that.
  port->unplug();
  if (listener.removed) listener.removed(id, port);
  return true;
}

void SimBus::unplugAll() {
  // Works on a snapshot of the ids. An id unplugged meanwhile just makes unplug return false.
  for (auto id : devices()) unplug(id);
}

std::vector<SimBus::DeviceId> SimBus::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<DeviceId> ids;
  for (auto& [id, p] : ports_) ids.push_back(id);
  return ids;
}

// nullptr for an unknown or already unplugged id.
std::shared_ptr<UsbDevice> SimBus::hostDevice(DeviceId id) const {
  std::lock_guard lock(mutex_);
  for (auto& [i, p] : ports_)
    if (i == id) return p;
  return nullptr;
}

} // namespace quenbar::usb
