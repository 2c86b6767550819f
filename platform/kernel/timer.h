// A one-shot relative timer with its deferred routine (the kit's CTimer with a DPC): the routine
// runs on the device's executor, and a cancel made on the executor before the routine got there wins.
//
// Threading: set() and cancel() are called on the device's executor (completion routines, StartIo);
// the routine also runs there, so a routine never races the cancel of the completion it guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/kernel/clock.h"
#include "platform/kernel/executor.h"

#pragma GCC visibility push(default)
namespace quenbar::kernel {

class Timer {
public:
  Timer(Clock& clock, Executor& executor, std::function<void()> routine);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Arms the timer `ms` from now, replacing an earlier arming.
  void set(std::uint32_t ms);
  // True when the timer was armed and its routine will now not run.
  bool cancel();
  bool armed() const { return state_->armed.load(); }

private:
  struct State {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<bool> armed{false};
  };
  Clock& clock_;
  Executor& executor_;
  std::function<void()> routine_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  Clock::TimerId pending_ = 0;
};

} // namespace quenbar::kernel
#pragma GCC visibility pop
