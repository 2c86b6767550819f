// The cross-process token "RT5_API_MUTEX": holding the only handle of the named mutex is the
// token, so every process of the user runs one recorder exchange at a time. It is taken by
// creating the name until this process is the one that created it, 100 ms apart; the mutex is
// never waited on, and closing the handle gives the token back.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/sync/named_mutex.h"

namespace quenbar::kestrom {

inline constexpr char kApiTokenName[] = "RT5_API_MUTEX";

struct TokenOptions {
  std::chrono::milliseconds retryInterval{100};
  // A holder that never gives the token back must not hang every other caller: after this many
  // attempts the take fails. 300 x 100 ms = 30 s, far longer than any one exchange.
  int maxAttempts = 300;
};

enum class TokenResult {
  Taken,
  TimedOut,    // another holder kept it through every attempt
  SystemError, // the name could not be created at all (not contention)
};

class ApiToken {
public:
  ApiToken() = default;
  ~ApiToken() { giveBack(); }
  ApiToken(ApiToken&&) noexcept = default;
  ApiToken& operator=(ApiToken&&) noexcept = default;
  ApiToken(const ApiToken&) = delete;
  ApiToken& operator=(const ApiToken&) = delete;

  TokenResult take(const TokenOptions& options = {});
  bool held() const { return mutex_.valid(); }
  void giveBack() { mutex_.close(); }

private:
  sync::NamedMutex mutex_;
};

} // namespace quenbar::kestrom
