// For tests: waits for a condition another process or thread makes true, up to a limit.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#pragma GCC visibility push(default)
namespace quenbar::base {

// Long on purpose: a condition that is going to hold does so well within it even on a loaded
// machine, so a passing test never waits this long; the limit only ends a test that fails.
inline constexpr std::chrono::milliseconds kWaitLimit{60'000};

// Asks `done`, running `pause` between two asks, until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
                    const std::function<void()>& pause) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pause();
  }
  return true;
}

// Asks `done` every `every` until it holds (true) or `limit` has passed (false).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit,
                    std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  return waitFor(done, limit, [every] { std::this_thread::sleep_for(every); });
}

// The same; when it gives up it says on stderr what it waited for and, when `seen` is given,
// what it saw last.
inline bool waitFor(std::string_view what, const std::function<bool()>& done,
                    const std::function<std::string()>& seen = {}, std::chrono::milliseconds limit = kWaitLimit) {
  if (waitFor(done, limit)) return true;
  std::fprintf(stderr, "gave up after %lld ms waiting for %.*s%s%s\n", static_cast<long long>(limit.count()),
               static_cast<int>(what.size()), what.data(), seen ? "; saw: " : "", seen ? seen().c_str() : "");
  return false;
}

} // namespace quenbar::base
#pragma GCC visibility pop
