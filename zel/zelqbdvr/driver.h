// One recorder driver instance: the driver entry's dispatch, the open, close and command front
// ends, and its threads (the event thread standing for the hidden window, the device-change
// thread, the worker, the close thread and the one-shot flush and mode-change threads).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "platform/os/device_events.h"
#include "platform/os/event_source.h"
#include "platform/os/session_events.h"
#include "platform/os/session_monitor.h"
#include "platform/os/volume_watcher.h"
#include "zel/zelqbdvr/driver_context.h"
#include "zel/zelqbdvr/hidraw_watcher.h"

namespace quenbar::zel {

// A queue a thread takes its work from; close() makes take() return nullopt once it is empty.
template <typename T> class WorkQueue {
public:
  // False once the queue is closed.
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }
  // The next item; nullopt after close() once the queue is empty, or at the deadline.
  std::optional<T> take(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !items_.empty() || closed_; };
    if (deadline) {
      if (!ready_.wait_until(lock, *deadline, ready)) return std::nullopt;
    } else {
      ready_.wait(lock, ready);
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }
  void reopen() {
    std::lock_guard lock(mutex_);
    closed_ = false;
    items_.clear();
  }

private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

class Driver {
public:
  explicit Driver(DriverServices services = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // The driver entry (ZelDriverProc).
  std::uint32_t proc(std::uint32_t deviceId, std::uintptr_t driverHandle, std::uint32_t message, std::uintptr_t param1,
                     std::uintptr_t param2);

  DriverContext& context() { return ctx_; }
  bool isOpen() const { return state_ == State::Open; }
  // Waits until a close in progress has ended (tests, and a new open).
  void waitForClose();

private:
  enum class State { Closed, Open, Closing };
  struct Job {
    CommandCall call;
    std::shared_ptr<std::promise<std::uint32_t>> done; // set when the front end waits
    std::string openTexts[3];
  };
  using EventItem = std::variant<os::DeviceEvent, os::SessionEvent>;

  std::uint32_t dispatch(std::uint32_t deviceId, std::uintptr_t driverHandle, std::uint32_t message,
                         std::uint32_t flags, std::uintptr_t* block);
  std::uint32_t openFront(std::uint32_t deviceId, std::uint32_t flags, std::uintptr_t* block);
  std::uint32_t closeFront(std::uint32_t deviceId, std::uint32_t flags, std::uintptr_t* block);
  std::uint32_t commandFront(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags, std::uintptr_t* block);
  std::uint32_t frontFailure(std::uint32_t deviceId, std::uint32_t message, std::uint32_t flags, std::uintptr_t* block,
                             std::uint32_t code);
  std::uint32_t queue(Job job);

  void eventLoop(std::stop_token stop);
  void routeEvent(const EventItem& item);
  void deviceChangeLoop();
  void workerLoop();
  void runJob(Job& job);
  void completeOpen(Job& job);
  void closeSequence(std::uint32_t deviceId, bool notify, win::WindowHandle callback);

  DriverContext ctx_;
  std::atomic<State> state_{State::Closed};

  WorkQueue<EventItem> events_;
  std::mutex timerMutex_;
  std::optional<std::chrono::steady_clock::time_point> rescanAt_;
  std::jthread eventThread_;
  os::Subscription deviceSubscription_;
  os::Subscription sessionSubscription_;
  std::unique_ptr<os::SessionMonitor> sessionMonitor_;

  WorkQueue<os::DeviceEvent> deviceChanges_;
  WorkQueue<Job> jobs_;
  std::jthread deviceChangeThread_;
  // This library's own copy of the platform hears only the watchers it starts itself.
  std::unique_ptr<os::VolumeWatcher> volumeWatcher_;
  std::unique_ptr<HidrawWatcher> hidrawWatcher_;
  std::unique_ptr<HidrawWatcher> simulatedHidWatcher_;
  std::jthread workerThread_;
  std::mutex closeMutex_;
  std::jthread closeThread_;

  std::unique_ptr<class Handlers> handlers_;
};

} // namespace quenbar::zel
