// One thread per device that stands in for dispatch level: StartIo, transfer completions and timer
// routines of a device run here one at a time, in the order they were posted, and never block.
//
// A host's dispatch thread (DispatchThread) that finds the executor idle runs a task it starts
// itself (runOrPost), and then whatever is posted meanwhile, until none is left: tasks still run one
// at a time and in order, and a task posted from a running task runs after it.
//
// Threading: post() and runOrPost() may be called from any thread, including from a task (where
// runOrPost() queues as post() does). The destructor runs what is still queued, then joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class Executor {
public:
  Executor();
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  void post(std::function<void()> task);
  // On a dispatch thread with the executor idle: runs the task there, saving the switch to the
  // executor's thread. Otherwise queues it as post() does.
  void runOrPost(std::function<void()> task);
  // True on the thread that is running this executor's tasks.
  bool runningHere() const { return runner_.load() == std::this_thread::get_id(); }
  // Returns once every task posted before the call has run (not from a task).
  void drain();

private:
  void run(std::stop_token stop);
  // With the lock held and the executor taken by this thread: runs tasks until none is left, then
  // gives the executor up.
  void runQueued(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool busy_ = false;
  std::atomic<std::thread::id> runner_{};
  std::jthread thread_;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
