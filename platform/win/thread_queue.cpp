// The per-thread message queue behind message_loop.h and the windows created on a thread.
#include "platform/win/thread_queue.h"

#include <algorithm>

#include "platform/win/messages.h"
#include "platform/win/window.h"

namespace quenbar::win::detail {
namespace {

// The shortest timer period, as the platform's own timers have.
constexpr auto kMinimumPeriod = std::chrono::milliseconds(10);

// Each thread's holder closes its queue when the thread ends, while windows holding the shared
// pointer keep the object alive; after that, their pushes fail.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    if (queue) queue->close();
  }
};

} // namespace

std::shared_ptr<ThreadQueue> ThreadQueue::current() {
  thread_local QueueHolder holder;
  // Made on first use by the calling thread, so owner_ is that thread.
  if (!holder.queue) holder.queue = std::make_shared<ThreadQueue>();
  return holder.queue;
}

bool ThreadQueue::push(const Message& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    posted_.push_back(message);
  }
  // Notifying after the lock is released lets a woken owner take the lock at once.
  wakeUp_.notify_all();
  return true;
}

bool ThreadQueue::pushSent(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    sent_.push_back(std::move(task));
  }
  wakeUp_.notify_all();
  return true;
}

void ThreadQueue::postQuit(int exitCode) {
  {
    std::lock_guard lock(mutex_);
    // Quit is a flag rather than a queued message: a second postQuit only replaces the code, and
    // it is accepted even after close.
    quit_ = true;
    quitCode_ = exitCode;
  }
  wakeUp_.notify_all();
}

bool ThreadQueue::quitPending() {
  std::lock_guard lock(mutex_);
  return quit_;
}

bool ThreadQueue::setTimer(WindowHandle window, std::uintptr_t id, unsigned milliseconds) {
  // Periods are clamped: 0 ms becomes 10 ms, while 25 ms stays 25 ms.
  Clock::duration period = std::max<Clock::duration>(std::chrono::milliseconds(milliseconds), kMinimumPeriod);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    auto it =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    Clock::time_point due = Clock::now() + period;
    // The same window and id restarts the timer from now with the new period instead of adding a
    // second entry.
    if (it != timers_.end()) {
      it->period = period;
      it->due = due;
    } else {
      timers_.push_back(Timer{window, id, period, due});
    }
  }
  wakeUp_.notify_all();
  return true;
}

bool ThreadQueue::killTimer(WindowHandle window, std::uintptr_t id) {
  std::lock_guard lock(mutex_);
  auto it =
      std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void ThreadQueue::addWindow(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.insert(window);
}

void ThreadQueue::dropWindow(WindowHandle window) {
  std::lock_guard lock(mutex_);
  windows_.erase(window);
  // Queued messages and timers of the window are dropped here, so none is delivered after it is
  // destroyed.
  std::erase_if(posted_, [&](const Message& m) { return m.window == window; });
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
}

void ThreadQueue::wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakeCount_;
  }
  wakeUp_.notify_all();
}

void ThreadQueue::runOldestSent(std::unique_lock<std::mutex>& lock) {
  auto task = std::move(sent_.front());
  sent_.pop_front();
  lock.unlock();
  task();
  task = nullptr; // a task's captures go while no lock is held
  lock.lock();
}

// Priority: sent tasks run first, then posted messages in order, then quit, then the earliest due
// timer; with remove false the item stays for the next call.
ThreadQueue::Take ThreadQueue::take(Message& out, bool remove, bool wait, std::optional<Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!sent_.empty()) {
      runOldestSent(lock);
      continue;
    }
    if (!posted_.empty()) {
      out = posted_.front();
      if (remove) posted_.pop_front();
      return Take::kMessage;
    }
    if (quit_) {
      out = Message{kNoWindow, WM_QUIT, static_cast<std::uintptr_t>(quitCode_), 0, 0};
      if (remove) quit_ = false;
      return Take::kQuit;
    }
    Clock::time_point now = Clock::now();
    Timer* next = nullptr;
    for (auto& t : timers_) {
      if (!next || t.due < next->due) next = &t;
    }
    if (next && next->due <= now) {
      out = Message{next->window, WM_TIMER, next->id, 0, 0};
      // The next due time counts from now, not from the old due time, so missed periods merge into
      // one message: with a period of 10 and due at 100, taking at 135 sets due to 145.
      if (remove) next->due = now + next->period;
      return Take::kMessage;
    }
    if (!wait) return Take::kNone;
    std::optional<Clock::time_point> until = deadline;
    // Sleeps until the earlier of the deadline and the next timer; spurious or stale wakeups just
    // loop and check again.
    if (next && (!until || next->due < *until)) until = next->due;
    // A deadline already past still gets one full check before returning kNone.
    if (deadline && now >= *deadline) return Take::kNone;
    if (until) {
      wakeUp_.wait_until(lock, *until);
    } else {
      wakeUp_.wait(lock);
    }
  }
}

void ThreadQueue::waitRunningSent(const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (!sent_.empty()) {
      runOldestSent(lock);
      continue;
    }
    // The count is read before done() is checked, so a wake() that follows a change of done()
    // is never missed.
    std::uint64_t seen = wakeCount_;
    lock.unlock();
    if (done()) return;
    lock.lock();
    // Wakes for a wake() call or a newly sent task.
    wakeUp_.wait(lock, [&] { return wakeCount_ != seen || !sent_.empty(); });
  }
}

void ThreadQueue::close() {
  // Tasks and windows are moved out under the lock but released after it, because destroyWindow
  // reaches dropWindow, which takes mutex_ again.
  std::deque<std::function<void()>> dropped;
  std::unordered_set<WindowHandle> windows;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(sent_);
    windows.swap(windows_);
    posted_.clear();
    timers_.clear();
  }
  // The dropped tasks are destroyed without ever running.
  dropped.clear();
  for (WindowHandle w : windows) destroyWindow(w);
}

} // namespace quenbar::win::detail
