// The per-device dispatch-level executor.
#include "platform/kernel/executor.h"

#include "platform/kernel/dispatch_thread.h"

namespace quenbar::kernel {

Executor::Executor() : thread_([this](std::stop_token stop) { run(stop); }) {}

// The destructor first waits until no dispatch thread is inside runQueued, which still uses the
// members, and only then stops and joins the thread.
Executor::~Executor() {
  {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !busy_; }); // a dispatch thread may still be running tasks
  }
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void Executor::post(std::function<void()> task) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // When busy_ is set, the running thread's runQueued loop picks up this task, so no wake-up is
    // needed.
    wake = !busy_; // whoever runs the tasks now takes this one before giving the executor up
  }
  if (wake) wake_.notify_all();
}

void Executor::runOrPost(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  // A task runs inline only on a dispatch thread with nothing running or queued; otherwise it
  // would overtake earlier tasks.
  if (busy_ || !tasks_.empty() || !DispatchThread::here()) {
    tasks_.push_back(std::move(task));
    if (!busy_) wake_.notify_all();
    return;
  }
  busy_ = true;
  runner_ = std::this_thread::get_id();
  lock.unlock();
  task();
  // The task is destroyed before the lock is taken again, so its captured state is released
  // without holding the lock.
  task = nullptr;
  lock.lock();
  runQueued(lock);
}

void Executor::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void Executor::runQueued(std::unique_lock<std::mutex>& lock) {
  while (!tasks_.empty()) {
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
  runner_ = std::thread::id();
  busy_ = false;
  idle_.notify_all();
}

void Executor::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A task posted while a dispatch thread holds busy_ is left to that thread. Queued tasks still
    // run after a stop request, and the loop returns once the queue is empty.
    wake_.wait(lock, stop, [this] { return !tasks_.empty() && !busy_; });
    if (tasks_.empty() || busy_) {
      if (stop.stop_requested() && !busy_) return;
      continue;
    }
    busy_ = true;
    runner_ = std::this_thread::get_id();
    runQueued(lock);
  }
}

} // namespace quenbar::kernel
