// Power events (suspend and resume) as the programs' power broadcast handlers see them.
#pragma once

#include "platform/os/event_source.h"

#pragma GCC visibility push(default)
namespace quenbar::os {

// The power broadcast codes, Win32 values.
enum class PowerEvent : unsigned {
  QuerySuspend = 0,       // PBT_APMQUERYSUSPEND
  QuerySuspendFailed = 2, // PBT_APMQUERYSUSPENDFAILED
  Suspend = 4,            // PBT_APMSUSPEND
  ResumeCritical = 6,     // PBT_APMRESUMECRITICAL
  ResumeSuspend = 7,      // PBT_APMRESUMESUSPEND
  ResumeAutomatic = 18,   // PBT_APMRESUMEAUTOMATIC
};

// The process-wide power event source. The login manager's sleep reaches it through a running
// power monitor (power_monitor.h); tests inject with raise().
EventSource<PowerEvent>& powerEvents();

} // namespace quenbar::os
#pragma GCC visibility pop
