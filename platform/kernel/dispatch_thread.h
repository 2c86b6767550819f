// The mark of a host thread that hands requests to a driver: it holds no lock and may wait, so work
// that a request starts on an idle device may run on it (Executor::runOrPost) rather than on the
// executor's thread, as a request's start routine runs on its caller's thread.
//
// A host that loads driver modules exports quenbar_kernel_dispatch_depth from its executable
// (linker option --export-dynamic-symbol) so that its modules see the mark it sets; without that,
// modules see none and post every start.
#pragma once

#include "platform/base/export.h"

QUENBAR_EXPORT int* quenbar_kernel_dispatch_depth();

namespace quenbar::kernel {

class DispatchThread {
public:
  DispatchThread();
  ~DispatchThread();
  DispatchThread(const DispatchThread&) = delete;
  DispatchThread& operator=(const DispatchThread&) = delete;
  // True while a DispatchThread lives on the calling thread.
  static bool here();
};

} // namespace quenbar::kernel
