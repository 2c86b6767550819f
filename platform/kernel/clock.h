// The clock that drives driver timers: a real steady clock for hosts and a manual virtual clock for
// tests, behind one interface so that a 40 s time-out runs instantly under test.
//
// Threading: every member is thread-safe. Callbacks run on the clock's own thread (RealClock) or on
// the thread that calls ManualClock::advance(), never with the clock's lock held, so a callback may
// schedule or cancel other timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class Clock {
public:
  using Duration = std::chrono::milliseconds;
  using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
  using TimerId = std::uint64_t;

  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Runs `callback` once at `due` (at once, on the clock's thread, if `due` has passed). Never 0.
  virtual TimerId schedule(TimePoint due, std::function<void()> callback) = 0;
  // True when the timer was still pending and will now never run.
  virtual bool cancel(TimerId id) = 0;
};

// Shared timer bookkeeping of both clocks.
class TimerTable {
public:
  Clock::TimerId add(Clock::TimePoint due, std::function<void()> callback);
  bool remove(Clock::TimerId id);
  // Takes the earliest timer due at or before `limit`, if any.
  bool popDue(Clock::TimePoint limit, std::function<void()>& callback);
  bool nextDue(Clock::TimePoint& due) const;

private:
  struct Key {
    Clock::TimePoint due;
    Clock::TimerId id;
    bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
  };
  std::map<Key, std::function<void()>> timers_;
  std::map<Clock::TimerId, Clock::TimePoint> dueById_;
  Clock::TimerId nextId_ = 1;
};

// Steady clock with one thread that fires due timers.
class RealClock final : public Clock {
public:
  RealClock();
  ~RealClock() override;
  TimePoint now() override;
  TimerId schedule(TimePoint due, std::function<void()> callback) override;
  bool cancel(TimerId id) override;

private:
  void run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  TimerTable table_;
  // What the thread sleeps until (min() while it is awake and will look at the table anyway); a
  // timer due later needs no wake-up, and a cancelled one is found gone when the thread wakes.
  TimePoint sleepingUntil_ = TimePoint::min();
  bool rescan_ = false;
  std::jthread thread_;
};

// Virtual time that moves only when a test calls advance(); starts at an arbitrary fixed point.
class ManualClock final : public Clock {
public:
  TimePoint now() override;
  TimerId schedule(TimePoint due, std::function<void()> callback) override;
  bool cancel(TimerId id) override;

  // Moves time forward by `by`, firing every timer that falls due on the way, in order.
  void advance(Duration by);
  // Number of timers still pending (tests wait for a timer to be armed before they advance).
  std::size_t pending();
  // Blocks until at least `count` timers are pending or `realTimeout` of wall time passed.
  bool waitPending(std::size_t count, std::chrono::milliseconds realTimeout = std::chrono::seconds(5));

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TimerTable table_;
  std::size_t count_ = 0;
  TimePoint now_{Duration(1'000'000)};
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
