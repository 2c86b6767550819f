// A thread's message queue (internal): posted messages, tasks sent from other threads, timers of
// its windows and the quit request. The owner thread takes from it; any thread pushes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/win/message.h"

#pragma GCC visibility push(default)
namespace quenbar::win::detail {

class ThreadQueue {
public:
  using Clock = std::chrono::steady_clock;
  enum class Take { kMessage, kQuit, kNone };

  ThreadQueue() : owner_(std::this_thread::get_id()) {}

  // The calling thread's queue, created on first use; it closes when the thread ends.
  static std::shared_ptr<ThreadQueue> current();

  bool isOwner() const { return owner_ == std::this_thread::get_id(); }

  bool push(const Message& message);
  bool pushSent(std::function<void()> task);
  void postQuit(int exitCode);
  bool quitPending();
  bool setTimer(WindowHandle window, std::uintptr_t id, unsigned milliseconds);
  bool killTimer(WindowHandle window, std::uintptr_t id);
  void addWindow(WindowHandle window);
  void dropWindow(WindowHandle window);
  void wake();

  // Owner thread only. Runs sent tasks as they come and returns the next posted message, the
  // quit, or a due timer; waits until the deadline when wait is set (forever without one).
  Take take(Message& out, bool remove, bool wait, std::optional<Clock::time_point> deadline);

  // Owner thread only: handles sent tasks until done() holds.
  void waitRunningSent(const std::function<bool()>& done);

  // Ends the queue: later pushes fail, queued tasks are dropped (their senders stop waiting),
  // and the queue's windows are destroyed.
  void close();

private:
  struct Timer {
    WindowHandle window;
    std::uintptr_t id;
    Clock::duration period;
    Clock::time_point due;
  };

  // Runs the oldest sent task with the lock released; the lock is held again on return.
  void runOldestSent(std::unique_lock<std::mutex>& lock);

  const std::thread::id owner_;
  std::mutex mutex_;
  std::condition_variable wakeUp_;
  std::deque<Message> posted_;
  std::deque<std::function<void()>> sent_;
  std::vector<Timer> timers_;
  std::unordered_set<WindowHandle> windows_;
  bool quit_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
  std::uint64_t wakeCount_ = 0;
};

} // namespace quenbar::win::detail
#pragma GCC visibility pop
