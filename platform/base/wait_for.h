// For tests: waits for a condition another process or thread makes true, up to a limit.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::base {

// Asks `done` every `every` until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

} // namespace quenbar::base
#pragma GCC visibility pop
