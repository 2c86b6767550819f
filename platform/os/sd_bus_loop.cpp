// The logind monitors' wait loop: see sd_bus_loop.h.
#include "platform/os/sd_bus_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace quenbar::os::detail {

// Each round dispatches one message; a positive result means more may be queued, so it loops
// before waiting. Only an idle bus is polled, together with `wake`.
void runBusLoop(sd_bus* bus, int wake, const std::function<bool()>& stopRequested) {
  while (!stopRequested()) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) return; // the bus went away: nothing more to follow
    if (r > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wake, POLLIN, 0}};
    int timeout = -1;
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowUs =
          static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
      // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds; the remainder is rounded up
      // to whole milliseconds and capped at 60 s, so 1500 µs left waits (1500 + 999) / 1000 = 2
      // ms.
      timeout = until <= nowUs ? 0 : static_cast<int>(std::min<std::uint64_t>((until - nowUs + 999) / 1000, 60000));
    }
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) return;
  }
}

} // namespace quenbar::os::detail
