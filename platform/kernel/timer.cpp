// One-shot timers whose routines run on the device executor.
#include "platform/kernel/timer.h"

namespace quenbar::kernel {

Timer::Timer(Clock& clock, Executor& executor, std::function<void()> routine)
    : clock_(clock), executor_(executor), routine_(std::move(routine)) {}

Timer::~Timer() {
  cancel();
}

void Timer::set(std::uint32_t ms) {
  cancel();
  const std::uint64_t generation = ++state_->generation;
  state_->armed = true;
  // The clock's callback only posts; the check of the generation on the executor decides whether
  // a completion that came first has cancelled this arming meanwhile.
  std::weak_ptr<State> weak = state_;
  Executor* executor = &executor_;
  std::function<void()>* routine = &routine_;
  pending_ = clock_.schedule(clock_.now() + Clock::Duration(ms), [weak, executor, routine, generation] {
    auto state = weak.lock();
    if (!state || state->generation.load() != generation) return;
    executor->post([weak, routine, generation] {
      auto s = weak.lock();
      if (!s || s->generation.load() != generation || !s->armed.exchange(false)) return;
      (*routine)();
    });
  });
}

bool Timer::cancel() {
  ++state_->generation;
  if (pending_ != 0) {
    clock_.cancel(pending_);
    pending_ = 0;
  }
  return state_->armed.exchange(false);
}

} // namespace quenbar::kernel
