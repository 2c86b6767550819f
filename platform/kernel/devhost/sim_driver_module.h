// The C entries of a simulated driver module: a library that devhost loads from the suite's lib
// folder and that serves its device objects itself through platform/device's server side (the
// DSS family's driver simulator). devhost calls start once after loading and stop once before
// unloading, from its main thread.
#pragma once

#include "platform/base/export.h"

// `options`: "key=value;key=value" from devhost's command line (e.g. "recorders=1;content=generated"),
// never null (empty when none were given). 0 on success; any other value: the module did not start
// and devhost unloads it.
using QuenbarSimDriverStartFn = int (*)(const char* options);
// Stops serving; every device object is gone when it returns.
using QuenbarSimDriverStopFn = void (*)(void);

inline constexpr const char* kQuenbarSimDriverStartName = "quenbar_sim_driver_start";
inline constexpr const char* kQuenbarSimDriverStopName = "quenbar_sim_driver_stop";

// A module declares its two entries with these exports:
//   QUENBAR_EXPORT int quenbar_sim_driver_start(const char* options);
//   QUENBAR_EXPORT void quenbar_sim_driver_stop(void);
