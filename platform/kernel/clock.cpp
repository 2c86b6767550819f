// Timer bookkeeping and the two clocks.
#include "platform/kernel/clock.h"

namespace quenbar::kernel {

// Ids count up from 1, so 0 is never returned. Each timer is indexed twice: by (due, id) for
// firing order, where the id breaks ties so that equal due times fire in the order they were
// added, and by id alone so that cancel can rebuild the key.
Clock::TimerId TimerTable::add(Clock::TimePoint due, std::function<void()> callback) {
  const Clock::TimerId id = nextId_++;
  timers_.emplace(Key{due, id}, std::move(callback));
  dueById_.emplace(id, due);
  return id;
}

// An unknown id, or one that has already fired, is absent from dueById_ and gives false.
bool TimerTable::remove(Clock::TimerId id) {
  auto it = dueById_.find(id);
  if (it == dueById_.end()) return false;
  timers_.erase(Key{it->second, id});
  dueById_.erase(it);
  return true;
}

// Only the earliest timer is looked at, so callers loop to take every due timer.
bool TimerTable::popDue(Clock::TimePoint limit, std::function<void()>& callback) {
  if (timers_.empty() || timers_.begin()->first.due > limit) return false;
  auto node = timers_.extract(timers_.begin());
  dueById_.erase(node.key().id);
  callback = std::move(node.mapped());
  return true;
}

bool TimerTable::nextDue(Clock::TimePoint& due) const {
  if (timers_.empty()) return false;
  due = timers_.begin()->first.due;
  return true;
}

// thread_ is declared last, so the thread starts only after the mutex, condition variable and
// table exist, and it is joined before they are destroyed.
RealClock::RealClock() : thread_([this](std::stop_token stop) { run(stop); }) {}

RealClock::~RealClock() {
  thread_.request_stop();
  wake_.notify_all();
}

Clock::TimePoint RealClock::now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

// Example: the thread sleeps until t0+20000 and a timer is scheduled for t0+20, so earlier is true
// and the thread wakes to wait for the new time. While the thread is awake, sleepingUntil_ is
// min(), so no wake-up is sent.
Clock::TimerId RealClock::schedule(TimePoint due, std::function<void()> callback) {
  TimerId id;
  bool earlier;
  {
    std::lock_guard lock(mutex_);
    id = table_.add(due, std::move(callback));
    earlier = due < sleepingUntil_;
    // rescan_ is set under the lock so that the wait's predicate catches it even if the notify
    // arrives before the thread starts waiting.
    if (earlier) rescan_ = true;
  }
  if (earlier) wake_.notify_all();
  return id;
}

bool RealClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  return table_.remove(id);
}

void RealClock::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    std::function<void()> callback;
    if (table_.popDue(now(), callback)) {
      // The lock is dropped while the callback runs, so the callback may schedule or cancel
      // timers.
      lock.unlock();
      callback();
      lock.lock();
      continue;
    }
    TimePoint due;
    if (table_.nextDue(due)) {
      sleepingUntil_ = due;
      wake_.wait_until(lock, stop, std::chrono::steady_clock::time_point(due.time_since_epoch()),
                       [this] { return rescan_; });
    } else {
      sleepingUntil_ = TimePoint::max();
      wake_.wait(lock, stop, [this] { return rescan_; });
    }
    // After any wake-up (deadline, stop or rescan) the loop goes back to pop due timers; a
    // cancelled timer is simply no longer in the table.
    sleepingUntil_ = TimePoint::min();
    rescan_ = false;
  }
}

Clock::TimePoint ManualClock::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

Clock::TimerId ManualClock::schedule(TimePoint due, std::function<void()> callback) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = table_.add(due, std::move(callback));
    ++count_;
  }
  changed_.notify_all();
  return id;
}

bool ManualClock::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  if (!table_.remove(id)) return false;
  --count_;
  return true;
}

// Example: at t0 a timer due at t0+10 schedules another for now()+10 = t0+20; advance(25) fires
// both, the second seeing now()==t0+20, and ends at t0+25.
void ManualClock::advance(Duration by) {
  std::unique_lock lock(mutex_);
  const TimePoint target = now_ + by;
  std::function<void()> callback;
  for (;;) {
    TimePoint due;
    if (!table_.nextDue(due) || due > target) break;
    // This pop cannot fail, because nextDue has just reported a due time no later than target and
    // the lock was held in between.
    table_.popDue(target, callback);
    --count_;
    // A timer scheduled in the past does not move now_ back; time only goes forward.
    if (due > now_) now_ = due;
    lock.unlock();
    callback();
    lock.lock();
  }
  now_ = target;
}

std::size_t ManualClock::pending() {
  std::lock_guard lock(mutex_);
  return count_;
}

// Returns false when the wall-clock timeout passes first; schedule's notify is what wakes this
// wait.
bool ManualClock::waitPending(std::size_t count, std::chrono::milliseconds realTimeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, realTimeout, [&] { return count_ >= count; });
}

} // namespace quenbar::kernel
