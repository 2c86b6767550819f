// The wait loop the logind monitors share: each follows its own sd-bus connection on a thread of
// its own.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>

#pragma GCC visibility push(default)
namespace quenbar::os::detail {

// Dispatches what arrives on `bus` until `stopRequested` answers true or the bus goes away. `wake`
// is a descriptor that turns readable to cut a wait short (for a stop request).
void runBusLoop(sd_bus* bus, int wake, const std::function<bool()>& stopRequested);

} // namespace quenbar::os::detail
#pragma GCC visibility pop
