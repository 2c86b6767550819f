// Taking the cross-process token by creating its name until this handle is the one that created it.
#include "storage/kestrom/api_token.h"

#include <thread>

namespace quenbar::kestrom {

TokenResult ApiToken::take(const TokenOptions& options) {
  giveBack();
  for (int attempt = 0; attempt < options.maxAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options.retryInterval);
    std::uint32_t error = sync::kErrorSuccess;
    sync::NamedMutex mutex = sync::NamedMutex::create(kApiTokenName, false, &error);
    if (mutex.valid() && error == sync::kErrorSuccess) {
      mutex_ = std::move(mutex);
      return TokenResult::Taken;
    }
    // Only contention is worth waiting out; a name that cannot be created at all will not start
    // working 100 ms later.
    if (!mutex.valid() && error != sync::kErrorAlreadyExists) return TokenResult::SystemError;
  }
  return TokenResult::TimedOut;
}

} // namespace quenbar::kestrom
