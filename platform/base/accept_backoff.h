// How a listening loop rides out accept() failing for want of descriptors or memory: the
// listening socket stays out of poll() for a while that grows as failures go on, and comes back at
// once when the loop has closed a connection of its own (a descriptor is free again).
//
// Threading: one object per listening loop, used by that loop's thread only.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>

#pragma GCC visibility push(default)
namespace quenbar::base {

class AcceptBackoff {
public:
  using Clock = std::chrono::steady_clock;

  // accept() failed with `error`. Errors about the one connection being accepted (it was reset,
  // a signal came) are retried at once; anything else pauses the listening socket.
  void failed(int error, Clock::time_point now = Clock::now()) {
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO) return;
    pause_ = pause_.count() == 0 ? kFirstPause : std::min(pause_ * 2, kLongestPause);
    resumeAt_ = now + pause_;
  }
  void succeeded() { pause_ = {}; }
  // A descriptor of ours was closed: the next accept may work.
  void descriptorFreed() { resumeAt_ = {}; }

  // Whether the listening socket belongs in the next poll.
  bool listening(Clock::time_point now = Clock::now()) const { return now >= resumeAt_; }
  // The poll time-out that ends the pause (-1: no pause, wait for events only).
  int pollTimeoutMs(Clock::time_point now = Clock::now()) const {
    if (listening(now)) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(resumeAt_ - now).count();
    return static_cast<int>(std::max<long long>(left, 1));
  }

private:
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kLongestPause{1000};
  std::chrono::milliseconds pause_{};
  Clock::time_point resumeAt_{};
};

} // namespace quenbar::base
#pragma GCC visibility pop
