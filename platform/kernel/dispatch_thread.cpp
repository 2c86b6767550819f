// The dispatch-thread mark, one per thread, shared by a host and the modules it loads.
#include "platform/kernel/dispatch_thread.h"

#include <dlfcn.h>

int* quenbar_kernel_dispatch_depth() {
  static thread_local int depth = 0;
  return &depth;
}

namespace quenbar::kernel {
namespace {

// The host's mark when this code runs in a module it loaded, else this copy's own.
int* depth() {
  static int* (*const shared)() = [] {
    auto host = reinterpret_cast<int* (*)()>(::dlsym(RTLD_DEFAULT, "quenbar_kernel_dispatch_depth"));
    return host ? host : &quenbar_kernel_dispatch_depth;
  }();
  return shared();
}

} // namespace

DispatchThread::DispatchThread() {
  ++*depth();
}

DispatchThread::~DispatchThread() {
  --*depth();
}

bool DispatchThread::here() {
  return *depth() > 0;
}

} // namespace quenbar::kernel
