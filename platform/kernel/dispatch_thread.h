// The mark of a host thread that hands requests to a driver: it holds no lock and may wait, so work
// that a request starts on an idle device may run on it (Executor::runOrPost) rather than on the
// executor's thread, as a request's start routine runs on its caller's thread. The mark lives in the
// kernel library, which the host and the modules it loads share, so a module sees the host's mark.
#pragma once

#pragma GCC visibility push(default)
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
#pragma GCC visibility pop
