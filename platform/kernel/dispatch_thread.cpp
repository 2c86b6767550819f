// The dispatch-thread mark, one per thread.
#include "platform/kernel/dispatch_thread.h"

namespace quenbar::kernel {
namespace {

thread_local int depth = 0;

} // namespace

DispatchThread::DispatchThread() {
  ++depth;
}

DispatchThread::~DispatchThread() {
  --depth;
}

bool DispatchThread::here() {
  return depth > 0;
}

} // namespace quenbar::kernel
