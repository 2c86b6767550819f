// The cross-process token "RT5_API_MUTEX", so every process of the user runs one recorder
// exchange at a time. It is tried for, 100 ms apart, until this process gets it; a holder is never
// waited on, and giving it back (or ending, or dying) frees it. Threads of one process exclude
// each other the same way; a token is given back by the thread that took it.
//
// The token is a robust mutex shared through one small file of the runtime folder, which the
// process opens and maps once and keeps: taking and giving it back need no folder checks, no
// create, no unlink and no unmapping.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace quenbar::kestrom {

inline constexpr char kApiTokenName[] = "RT5_API_MUTEX";

struct TokenOptions {
  std::chrono::milliseconds retryInterval{100};
  // A holder that never gives the token back must not hang every other caller: after this many
  // attempts the take fails. The library sets it from its slowest command (library.h).
  int maxAttempts = 300;
};

enum class TokenResult {
  Taken,
  TimedOut,    // another holder kept it through every attempt
  SystemError, // the token's file could not be opened or mapped at all (not contention)
};

class ApiToken {
public:
  ApiToken() = default;
  ~ApiToken() { giveBack(); }
  ApiToken(const ApiToken&) = delete;
  ApiToken& operator=(const ApiToken&) = delete;

  ApiToken(ApiToken&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
  ApiToken& operator=(ApiToken&& other) noexcept {
    if (this != &other) {
      giveBack();
      mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
  }

  TokenResult take(const TokenOptions& options = {});
  bool held() const { return mutex_ != nullptr; }
  void giveBack();

  // Whether anyone, this process or another, holds the token now.
  static bool taken();

private:
  pthread_mutex_t* mutex_ = nullptr; // the shared mutex this token holds
};

} // namespace quenbar::kestrom
