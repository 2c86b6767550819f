// One thread per device that stands in for dispatch level: StartIo, transfer completions and timer
// routines of a device run here one at a time, in the order they were posted, and never block.
//
// Threading: post() may be called from any thread, including from a task. The destructor runs what
// is still queued, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quenbar::kernel {

class Executor {
public:
  Executor();
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void post(std::function<void()> task);
  bool runningHere() const { return std::this_thread::get_id() == thread_.get_id(); }
  // Returns once every task posted before the call has run (not from a task).
  void drain();

private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  std::jthread thread_;
};

} // namespace quenbar::kernel
