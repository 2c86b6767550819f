// The cross-process token "RT5_API_MUTEX", so every process of the user runs one recorder
// exchange at a time. It is tried for, 100 ms apart, until this process gets it; a holder is never
// waited on, and giving it back (or ending, or dying) frees it.
//
// The token is an exclusive lock on the first byte of one file in the runtime folder, opened
// once for the process and kept open, so taking and giving it back cost one system call each:
// no folder checks, no create, no unlink. Threads of one process exclude each other by a flag
// beside the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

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
  SystemError, // the token's file could not be opened or locked at all (not contention)
};

class ApiToken {
public:
  ApiToken() = default;
  ~ApiToken() { giveBack(); }
  ApiToken(const ApiToken&) = delete;
  ApiToken& operator=(const ApiToken&) = delete;

  ApiToken(ApiToken&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  ApiToken& operator=(ApiToken&& other) noexcept {
    if (this != &other) {
      giveBack();
      held_ = std::exchange(other.held_, false);
    }
    return *this;
  }

  TokenResult take(const TokenOptions& options = {});
  bool held() const { return held_; }
  void giveBack();

  // Whether anyone, this process or another, holds the token now.
  static bool taken();

private:
  bool held_ = false;
};

} // namespace quenbar::kestrom
