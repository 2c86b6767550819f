// Event-log lines go to the host's sink or, without one, to stderr.
#include "platform/kernel/event_log.h"

#include <cstdio>

namespace quenbar::kernel {

void EventLog::write(const std::string& text) const {
  if (sink_) {
    sink_(text);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
}

} // namespace quenbar::kernel
