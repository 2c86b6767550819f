// The per-device dispatch-level executor.
#include "platform/kernel/executor.h"

namespace quenbar::kernel {

Executor::Executor() : thread_([this](std::stop_token stop) { run(stop); }) {}

Executor::~Executor() {
  thread_.request_stop();
  wake_.notify_all();
  thread_.join();
}

void Executor::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_all();
}

void Executor::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return tasks_.empty() && !busy_; });
}

void Executor::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, stop, [this] { return !tasks_.empty(); });
    if (tasks_.empty()) {
      if (stop.stop_requested()) return;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    busy_ = false;
    if (tasks_.empty()) idle_.notify_all();
  }
}

} // namespace quenbar::kernel
